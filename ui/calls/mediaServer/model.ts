// Pure rules of a voice channel carried by the media server: which received stream belongs to whom,
// and the call view's grid.

/** A stream the media server forwards: its section in our receiving connection, whose it is, what it carries. */
export interface ForwardedStream {
  mid: string;
  userId: number;
  kind: 'voice' | 'camera' | 'screen' | 'screen-audio';
}

/** The streams of an offer as the service describes them; anything malformed is left out. */
export function readForwardedStreams(value: unknown): ForwardedStream[] {
  if (!Array.isArray(value)) return [];
  return value.filter(
    (s): s is ForwardedStream =>
      s !== null &&
      typeof s === 'object' &&
      typeof s.mid === 'string' &&
      Number.isInteger(s.userId) &&
      ['voice', 'camera', 'screen', 'screen-audio'].includes(s.kind),
  );
}

/** The voice channel id of a room id, or null for any other room. */
export function voiceChannelOfRoom(roomId: string): number | null {
  const match = /^rtc-voice-([1-9][0-9]*)$/.exec(roomId);
  return match ? Number(match[1]) : null;
}

/**
 * Columns of the call view's grid for `count` tiles: as square as it gets, wider than tall
 * (2 → 2, 4 → 2, 9 → 3, 25 → 5), so every tile stays large enough to read.
 */
export function gridColumns(count: number): number {
  if (count <= 1) return 1;
  if (count === 2) return 2;
  return Math.ceil(Math.sqrt(count));
}

/** The set after switching `id` in or out. */
export function toggled(list: readonly number[], id: number): number[] {
  return list.includes(id) ? list.filter((x) => x !== id) : [...list, id];
}
