// The card of a music message in a chat. It is not handed the player: it reads the page's global
// player and re-renders only when the playing track or its state changes (the page-wide event).
import { useMemo, useSyncExternalStore } from 'react';
import { Cover } from './Cover';
import { PauseIcon, PlayIcon } from './icons';
import { chatCardTrack, parseMeta } from './model';
import { GLOBAL_MUSIC_EVENT, globalPlayer } from './player';
import './music.css';
import './card.css';

const subscribe = (onChange: () => void) => {
  window.addEventListener(GLOBAL_MUSIC_EVENT, onChange);
  return () => window.removeEventListener(GLOBAL_MUSIC_EVENT, onChange);
};

const pagePlayer = () => window.zorvaneMusicPlayer ?? globalPlayer();

/** "id|playing" of the global player: a text, so that equal states compare equal. */
const playingKey = () => {
  const state = pagePlayer().getSnapshot();
  return `${state.currentTrack?.id ?? ''}|${state.isPlaying ? 1 : 0}`;
};

export interface MusicCardProps {
  /** Service path of the audio file. */
  attachmentUrl: string;
  /** JSON text (or object) of {title, artist, cover, duration, trackId}. */
  attachmentMeta?: unknown;
  attachmentName?: string;
}

export function MusicCard({ attachmentUrl, attachmentMeta, attachmentName = '' }: MusicCardProps) {
  const track = useMemo(() => chatCardTrack(attachmentUrl, parseMeta(attachmentMeta), attachmentName), [attachmentUrl, attachmentMeta, attachmentName]);
  const key = useSyncExternalStore(subscribe, playingKey);
  const current = key.slice(0, key.lastIndexOf('|')) === track.id;
  const playing = current && key.endsWith('|1');
  const toggle = () => {
    const player = pagePlayer();
    if (current) player.togglePlay();
    else player.playTrack(track, [track]);
  };
  return (
    <div className={`mp-card${playing ? ' playing' : ''}`} data-track={track.id}>
      <Cover track={track} size={48} />
      <div className="mp-card-names">
        <span className="mp-card-title">{track.title}</span>
        {track.artist && <span className="mp-card-artist">{track.artist}</span>}
      </div>
      {track.duration && <span className="mp-card-duration mp-mono">{track.duration}</span>}
      <button type="button" className="mp-card-play" title={playing ? 'Пауза' : 'Воспроизвести'} aria-label={playing ? 'Пауза' : 'Воспроизвести'} onClick={toggle}>
        {playing ? <PauseIcon size={16} /> : <PlayIcon size={16} />}
      </button>
    </div>
  );
}
