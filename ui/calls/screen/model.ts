// Pure rules of screen sharing, so the capture feed and the picker only apply them.

/** The host capture feed paints into a canvas of this size. */
export const FEED_WIDTH = 1280;
export const FEED_HEIGHT = 720;

export interface Placement {
  x: number;
  y: number;
  width: number;
  height: number;
  /** The picture leaves black bars around it. */
  bars: boolean;
}

/** Where a picture of this size goes in the canvas: fitted whole, centred, aspect kept. */
export function fitPicture(width: number, height: number, canvasWidth = FEED_WIDTH, canvasHeight = FEED_HEIGHT): Placement {
  const ratio = width / height;
  const canvasRatio = canvasWidth / canvasHeight;
  if (!Number.isFinite(ratio) || ratio <= 0 || ratio === canvasRatio) return { x: 0, y: 0, width: canvasWidth, height: canvasHeight, bars: false };
  if (ratio > canvasRatio) {
    const drawn = canvasWidth / ratio;
    return { x: 0, y: (canvasHeight - drawn) / 2, width: canvasWidth, height: drawn, bars: true };
  }
  const drawn = canvasHeight * ratio;
  return { x: (canvasWidth - drawn) / 2, y: 0, width: drawn, height: canvasHeight, bars: true };
}

/** What the page asks its own display capture for. */
export function displayMediaConstraints(audio: boolean): DisplayMediaStreamOptions {
  if (!audio) return { video: true, audio: false };
  return {
    video: { displaySurface: 'monitor' } as MediaTrackConstraints,
    audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false },
    systemAudio: 'include',
  } as DisplayMediaStreamOptions;
}

export type SourceKind = 'screen' | 'window';

/** A capture source as the host lists it; the thumbnail arrives later. */
export interface ScreenSource {
  id: string;
  name: string;
  source_type: SourceKind;
  thumbnail?: string;
}

/** The host's source list, keeping only well-formed records. */
export function readSources(value: unknown): ScreenSource[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter(
      (s): s is ScreenSource =>
        s !== null && typeof s === 'object' && typeof s.id === 'string' && typeof s.name === 'string' && (s.source_type === 'screen' || s.source_type === 'window'),
    )
    .map((s) => ({ id: s.id, name: s.name, source_type: s.source_type }));
}

/** The source chosen first: the first screen. */
export const firstScreen = (sources: readonly ScreenSource[]) => sources.find((s) => s.source_type === 'screen')?.id ?? null;

/** A tab's label with its count. */
export const tabLabel = (kind: SourceKind, sources: readonly ScreenSource[]) =>
  `${kind === 'screen' ? 'Экраны' : 'Окна'} (${sources.filter((s) => s.source_type === kind).length})`;

/**
 * What confirming the picker does: the host's own sender, or a local stream (optionally falling
 * back). The host's sender needs a receiver of its own: the partner of a personal call, or the media
 * server carrying a voice channel.
 */
export function sharePath(input: { inHost: boolean; sourceId: string | null; personalCall: boolean; mediaServer: boolean }): 'native' | 'stream' {
  return input.inHost && input.sourceId !== null && (input.personalCall || input.mediaServer) ? 'native' : 'stream';
}
