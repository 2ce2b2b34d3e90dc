// Pure rules of personal calls: the room id, the elapsed time, the tiles of the call panel in the
// chat, its status line, and the round-trip quality level of the sidebar footer.
import type { RoomStatus } from './roomConnection';

export const CALL_ROOM_PREFIX = 'call-';

/** `call-`, the time in ms, a hyphen and four base-36 characters of a random number. */
export const newCallRoomId = (now = Date.now(), random = Math.random()) =>
  `${CALL_ROOM_PREFIX}${now}-${random.toString(36).substring(2, 6).padEnd(4, '0')}`;

/** Minutes and seconds, each at least two digits; the minutes grow without limit. */
export function formatCallDuration(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  return `${String(Math.floor(whole / 60)).padStart(2, '0')}:${String(whole % 60).padStart(2, '0')}`;
}

/** The status line under the call panel's tiles, by room status (none while connected). */
export function callStatusLine(status: RoomStatus): { text: string; tone: 'warning' | 'muted' | 'error' } | null {
  if (status === 'connected') return null;
  if (status === 'connecting') return { text: 'Соединение…', tone: 'warning' };
  if (status === 'waiting') return { text: 'Ожидание собеседника…', tone: 'muted' };
  return { text: 'Нет соединения', tone: 'error' };
}

/** Colour of the round-trip time: below 60 ms good, below 150 ms fair, else poor; none yet muted. */
export function roundTripLevel(ms: number | null): 'success' | 'warning' | 'error' | 'muted' {
  if (ms === null) return 'muted';
  if (ms < 60) return 'success';
  return ms < 150 ? 'warning' : 'error';
}

const hasLiveVideo = (stream: MediaStream | null) => !!stream?.getVideoTracks().some((t) => t.readyState === 'live' && !t.muted);

export interface PanelTile {
  key: 'own-camera' | 'own-screen' | 'partner-camera' | 'partner-screen';
  label: string;
  /** Null for the placeholder of a screen shared through the host. */
  stream: MediaStream | null;
}

/** The call panel's tiles in order, each present only when its stream exists. */
export function chatCallTiles(input: {
  localStream: MediaStream | null;
  isCameraOff: boolean;
  screenStream: MediaStream | null;
  isNativeScreenSharing: boolean;
  remoteStream: MediaStream | null;
  remoteNativeScreenStream: MediaStream | null;
  remoteVideoStreams: readonly MediaStream[];
  partnerName: string;
}): PanelTile[] {
  const tiles: PanelTile[] = [];
  if (!input.isCameraOff && hasLiveVideo(input.localStream)) tiles.push({ key: 'own-camera', label: 'Вы', stream: input.localStream });
  if (input.screenStream || input.isNativeScreenSharing) tiles.push({ key: 'own-screen', label: 'Вы · экран', stream: input.screenStream });
  if (hasLiveVideo(input.remoteStream)) tiles.push({ key: 'partner-camera', label: input.partnerName, stream: input.remoteStream });
  const partnerScreen = input.remoteNativeScreenStream ?? input.remoteVideoStreams[1] ?? null;
  if (partnerScreen) tiles.push({ key: 'partner-screen', label: `${input.partnerName} · экран`, stream: partnerScreen });
  return tiles;
}
