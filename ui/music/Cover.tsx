// A track's cover: the image through the media address rule, or (missing or failing to load) a
// gradient from the track's red to black with the initials.
import { useState } from 'react';
import { mediaUrl, type Track } from '../core/api';
import { coverColour, coverInitials } from './model';

export function Cover({ track, size, className = '' }: { track: Pick<Track, 'id' | 'coverUrl' | 'artist' | 'title'>; size: number; className?: string }) {
  const [failedUrl, setFailedUrl] = useState<string | null>(null);
  const url = mediaUrl(track.coverUrl) || '';
  const style = { width: size, height: size };
  if (url && failedUrl !== url) {
    return <img className={`mp-cover ${className}`} src={url} alt="" style={style} draggable={false} onError={() => setFailedUrl(url)} />;
  }
  return (
    <span
      className={`mp-cover mp-cover-fallback ${className}`}
      style={{ ...style, background: `linear-gradient(135deg, ${coverColour(track.id)}, #0a0a0a)`, fontSize: Math.max(10, size * 0.34) }}
    >
      {coverInitials(track.artist ?? '', track.title ?? '')}
    </span>
  );
}
