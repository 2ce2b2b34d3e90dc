// Voice channels on top of the room connection: join, leave, and the rejoin after a restart from the
// stored voice state. The server view and the shell call these; the call store holds the state.
import type { HubHandle } from '../core/hub';
import { readJson, removeItem, STORAGE_KEYS, type StoredVoice } from '../core/storage';
import type { CallStore } from './callState';
import type { RoomConnection, RoomState } from './roomConnection';

export interface VoiceDeps {
  hub: Pick<HubHandle, 'invoke'>;
  room: RoomConnection;
  call: CallStore;
}

/** Ends a personal call that is on, so its state and connection do not stay behind. */
function endPersonalCall({ hub, room, call }: VoiceDeps) {
  const { activeSessionId } = call.getSnapshot();
  if (!activeSessionId) return;
  hub.invoke('CallEnd', activeSessionId).catch(() => {});
  room.leaveRoom();
  call.update({ activeSessionId: null, callPartner: null, outgoingCall: null });
}

/** Leaves the joined voice channel, if any: the hub, the room and the stored state. */
export function leaveVoiceChannel({ hub, room, call }: VoiceDeps) {
  const joined = call.getSnapshot().voiceChannel;
  if (!joined) return;
  hub.invoke('LeaveVoiceChannel', joined.channelId).catch(() => {});
  room.leaveRoom();
  call.setVoiceChannel(null);
}

/**
 * Joins a voice channel with media; a channel already joined only stays joined. The channel is
 * stored and shown as joined only once the service has given the place: a refusal (a full room,
 * a channel gone) releases the microphone and the room and is raised to the caller.
 */
export async function joinVoiceChannel(deps: VoiceDeps, voice: StoredVoice) {
  const { hub, room, call } = deps;
  if (call.getSnapshot().voiceChannel?.channelId === voice.channelId && room.getSnapshot().roomId) return;
  endPersonalCall(deps);
  leaveVoiceChannel(deps);
  let placed = false;
  try {
    await room.acquireMedia();
    // The room (and the media server) admits only the channel's participants: the place comes first.
    await hub.invoke('JoinVoiceChannel', voice.channelId);
    placed = true;
    await room.joinVoiceRoom(voice.channelId);
  } catch (error) {
    // A refused room gives the place back: nobody may list a member who hears nothing.
    if (placed) hub.invoke('LeaveVoiceChannel', voice.channelId).catch(() => {});
    room.leaveRoom();
    throw error;
  }
  call.setVoiceChannel(voice);
}

const PLACE_ENDED = {
  closed: 'Голосовой канал удалён',
  taken: 'Голосовой канал открыт на другом устройстве',
  lost: 'Вы больше не в голосовом канале',
};

/**
 * The service ended this page's place in a voice channel: the channel was deleted (our
 * VoiceChannelClosed), another page of the account took the place (our VoicePlaceTaken, sent to
 * this page's connection only) or a block parted this user from another participant (our
 * VoicePlaceLost). When it is the joined channel, the page leaves its room and says so.
 * A deleted or lost place is forgotten; a taken place stays stored, since the page that took it may be
 * another tab of this browser, which shares the stored place.
 */
export function voicePlaceEnded(
  { room, call }: { room: Pick<RoomConnection, 'leaveRoom'>; call: CallStore },
  channelId: unknown,
  reason: keyof typeof PLACE_ENDED,
  tell: (text: string) => void,
) {
  if (call.getSnapshot().voiceChannel?.channelId !== channelId) return;
  room.leaveRoom();
  if (reason === 'taken') call.update({ voiceChannel: null });
  else call.setVoiceChannel(null);
  tell(PLACE_ENDED[reason]);
}

/**
 * Once per page, when the hub first connects: rejoins the stored voice channel and opens its
 * server. Unreadable or failing state is removed.
 */
export async function rejoinStoredVoice(deps: VoiceDeps, openServer: (serverId: number) => void) {
  const stored = readJson<StoredVoice>(STORAGE_KEYS.voice);
  if (!stored || typeof stored !== 'object' || typeof stored.channelId !== 'number') {
    removeItem(STORAGE_KEYS.voice);
    return;
  }
  console.log('[APP] Rejoining voice channel:', stored.channelId);
  try {
    await deps.room.acquireMedia();
    await deps.hub.invoke('JoinVoiceChannel', stored.channelId);
    await deps.room.joinVoiceRoom(stored.channelId);
    deps.call.setVoiceChannel(stored);
    if (stored.serverId) openServer(stored.serverId);
  } catch (error) {
    console.error('[APP] Voice rejoin failed:', error);
    removeItem(STORAGE_KEYS.voice);
    deps.call.setVoiceChannel(null);
    deps.room.leaveRoom();
  }
}

/**
 * After the hub connection was lost and is back: the voice place is taken back for the new
 * connection (the service keeps it for the old one only for a grace period, then tells everyone the
 * user left). Taking it back ends the old connection's screen-share announcement, so a share that
 * is still running is announced again, and a room on the media server is entered again.
 */
export async function retakeVoicePlace({
  hub,
  call,
  room,
}: Pick<VoiceDeps, 'hub' | 'call'> & { room: { getSnapshot(): Pick<RoomState, 'isScreenSharing'>; rejoinMedia?: () => Promise<void> } }) {
  const voice = call.getSnapshot().voiceChannel;
  if (!voice) return;
  try {
    await hub.invoke('JoinVoiceChannel', voice.channelId);
    // A room on the media server is entered again only now that the place is ours again.
    await room.rejoinMedia?.();
    if (room.getSnapshot().isScreenSharing) await hub.invoke('StartScreenShare', voice.channelId);
  } catch (error) {
    console.error('[APP] Voice place not taken back:', error);
  }
}
