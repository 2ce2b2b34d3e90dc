// A user's, group's, channel's or server's picture, or its first letter when it has none.
import { servicePathUrl } from '../api';

export interface AvatarProps {
  path?: string | null;
  name?: string | null;
  /** Shown when the name is empty too. */
  fallback: string;
  size?: number;
  /** Circular for people, rounded squares for groups, channels and servers. */
  shape?: 'circle' | 'rounded';
  /** A presence dot at the lower right: true online, false offline, undefined none. */
  online?: boolean;
  /** Colour of the dot, when not the plain online/offline colours (own status). */
  dotColor?: string;
  border?: string;
}

export function Avatar({ path, name, fallback, size = 44, shape = 'circle', online, dotColor, border }: AvatarProps) {
  const url = servicePathUrl(path);
  const letter = (typeof name === 'string' ? name.trim()[0] ?? '' : '').toUpperCase() || fallback;
  const radius = shape === 'circle' ? '50%' : Math.round(size * 0.3);
  return (
    <span className="avatar" style={{ width: size, height: size }}>
      {url ? (
        <img src={url} alt="" className="avatar-image" style={{ borderRadius: radius, border }} draggable={false} />
      ) : (
        <span
          className="avatar-letter"
          style={{ borderRadius: radius, fontSize: size * 0.4, border }}
        >
          {letter}
        </span>
      )}
      {(dotColor || online !== undefined) && (
        <span className="avatar-dot" data-online={online ? 'true' : 'false'} style={dotColor ? { background: dotColor } : undefined} />
      )}
    </span>
  );
}
