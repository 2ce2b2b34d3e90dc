// Pure rules of rooms, voice channels and the call view, so the room connection and the views
// only apply them.

export const VOICE_ROOM_PREFIX = 'rtc-voice-';
export const voiceRoomId = (channelId: number) => `${VOICE_ROOM_PREFIX}${channelId}`;

/** Mean analyser level above which a stream counts as speaking. */
export const SPEAKING_LEVEL = 15;
export const isSpeakingLevel = (bins: ArrayLike<number>) => {
  if (bins.length === 0) return false;
  let sum = 0;
  for (let i = 0; i < bins.length; i++) sum += bins[i];
  return sum / bins.length > SPEAKING_LEVEL;
};

/** The key of a remote audio track: its first stream's id, or one made from the track id. */
export const streamKey = (trackId: string, streamId: string | null) => streamId ?? `__no-stream-${trackId}`;

export type RemoteAudioRole = 'voice' | 'screen' | 'music';

/** What a remote audio track is: the room's voice, the audio of a shared screen, or channel music. */
export function remoteAudioRole(input: { voiceStreamId: string | null; streamId: string | null; streamHasVideo: boolean; videoStreamIds: ReadonlySet<string> }): RemoteAudioRole {
  const { voiceStreamId, streamId } = input;
  if (voiceStreamId === null || (streamId !== null && streamId === voiceStreamId)) return 'voice';
  if (input.streamHasVideo || (streamId !== null && input.videoStreamIds.has(streamId))) return 'screen';
  return 'music';
}

/**
 * Which side of a pair yields when both offer at once. Both sides must reach the same answer: the
 * lower user id is polite when both ids are known; otherwise the side that was offered to (it built
 * its connection from the other's offer) is polite.
 */
export function isPolite(ownId: number, partnerId: number | null, builtFromOffer: boolean): boolean {
  if (partnerId !== null && partnerId !== ownId) return ownId < partnerId;
  return builtFromOffer;
}

/**
 * The mid of a description's first video section: the camera's place in both directions (the
 * builder of a connection puts its camera first, and the answerer's camera joins that section);
 * shared screens come in later sections.
 */
export function firstVideoMid(sdp: string | undefined): string | null {
  const section = (sdp ?? '').split(/\r?\n(?=m=)/).find((part) => part.startsWith('m=video'));
  return section?.match(/^a=mid:(\S+)/m)?.[1] ?? null;
}

export const clampVolume = (value: number) => (Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : 1);

/** ICE servers from a configuration value (JSON list); anything unreadable gives none. */
export function parseIceServers(value: unknown): RTCIceServer[] {
  let list = value;
  if (typeof value === 'string') {
    try {
      list = JSON.parse(value);
    } catch {
      return [];
    }
  }
  if (!Array.isArray(list)) return [];
  return list.filter(
    (entry): entry is RTCIceServer =>
      entry !== null &&
      typeof entry === 'object' &&
      (typeof entry.urls === 'string' || (Array.isArray(entry.urls) && entry.urls.every((u: unknown) => typeof u === 'string'))),
  );
}

/**
 * The configured list with its TURN entries replaced by the service's time-limited user: STUN
 * entries stay, the service's relay URLs come with the offered user name and credential.
 */
export function withServiceTurn(configured: RTCIceServer[], offer: { urls: string[]; username: string; credential: string }): RTCIceServer[] {
  const isTurn = (url: string) => /^turns?:/i.test(url);
  const urlsOf = (server: RTCIceServer) => (Array.isArray(server.urls) ? server.urls : [server.urls]);
  const kept = configured.filter((server) => !urlsOf(server).some(isTurn));
  const relay = offer.urls.filter(isTurn);
  return relay.length ? [...kept, { urls: relay, username: offer.username, credential: offer.credential }] : configured;
}

/** Remote video as the room connection publishes it: the partner's camera and shared screens. */
export interface RemoteVideo {
  stream: MediaStream;
  kind: 'camera' | 'screen';
  /** Whose it is, where the media server says so (a voice channel); a two-member room has only the partner. */
  userId?: number;
}

export interface CallParticipant {
  userId: number;
  nickname: string;
  avatar?: string;
  isMuted: boolean;
  isCameraOff: boolean;
  isSpeaking: boolean;
}

export interface Tile {
  key: string;
  label: string;
  stream: MediaStream;
  screen: boolean;
}

/** The name on the partner's videos: the first participant who is not the user, else "Участник". */
export function remoteName(participants: readonly CallParticipant[], ownId: number): string {
  return participants.find((p) => p.userId !== ownId)?.nickname || 'Участник';
}

/** The call view's tiles in order: own camera, own screen, remote videos, remote native screen. */
export function callTiles(input: {
  localStream: MediaStream | null;
  isCameraOff: boolean;
  screenStream: MediaStream | null;
  remoteVideos: readonly RemoteVideo[];
  remoteNativeScreenStream: MediaStream | null;
  remoteName: string;
  /** The name of a member whose video the media server says it is. */
  nameOf?: (userId: number) => string | undefined;
}): Tile[] {
  const tiles: Tile[] = [];
  if (input.localStream && !input.isCameraOff && input.localStream.getVideoTracks().length > 0) {
    tiles.push({ key: 'local-cam', label: 'Моя камера', stream: input.localStream, screen: false });
  }
  if (input.screenStream) tiles.push({ key: 'local-screen', label: 'Моя демонстрация', stream: input.screenStream, screen: true });
  input.remoteVideos.forEach((video, index) => {
    const screen = video.kind === 'screen';
    const name = (video.userId !== undefined && input.nameOf?.(video.userId)) || input.remoteName;
    tiles.push({ key: `remote-${index}-${video.stream.id}`, label: screen ? `${name} (демонстрация)` : name, stream: video.stream, screen });
  });
  if (input.remoteNativeScreenStream) {
    tiles.push({ key: `native-screen-${input.remoteNativeScreenStream.id}`, label: `${input.remoteName} · экран`, stream: input.remoteNativeScreenStream, screen: true });
  }
  return tiles;
}

/** The tile on the stage: the selected one while it exists, else the first. */
export const stageTile = (tiles: readonly Tile[], selectedKey: string | null) => tiles.find((t) => t.key === selectedKey) ?? tiles[0] ?? null;

/** A personal call's participants: the user, and the partner while the room is connected. */
export function personalCallParticipants(input: {
  me: { id: number; nickname: string; avatar?: string };
  partner: { id: number; nickname: string; avatar?: string } | null;
  partnerName: string;
  connected: boolean;
  isMuted: boolean;
  isCameraOff: boolean;
  isSpeakingLocal: boolean;
  isSpeakingRemote: boolean;
  partnerCameraOn: boolean;
}): CallParticipant[] {
  const list: CallParticipant[] = [
    { userId: input.me.id, nickname: input.me.nickname, avatar: input.me.avatar, isMuted: input.isMuted, isCameraOff: input.isCameraOff, isSpeaking: input.isSpeakingLocal },
  ];
  if (input.connected) {
    list.push({
      userId: input.partner?.id ?? -1,
      nickname: input.partner?.nickname || input.partnerName || 'Собеседник',
      avatar: input.partner?.avatar,
      isMuted: false,
      isCameraOff: !input.partnerCameraOn,
      isSpeaking: input.isSpeakingRemote,
    });
  }
  return list;
}

/**
 * A voice channel's participants for the call view: own flags for the user, the room's for the
 * others. Through the media server each member is heard and seen on its own, so speaking and
 * camera are each member's; in a two-member room they are the one partner's.
 */
export function voiceChannelParticipants(
  list: readonly { userId: number; nickname: string; avatar?: string | null }[],
  ownId: number,
  own: {
    isMuted: boolean;
    isCameraOff: boolean;
    isSpeakingLocal: boolean;
    isSpeakingRemote: boolean;
    avatar?: string;
    mediaServer?: boolean;
    speakingUserIds?: readonly number[];
    remoteVideos?: readonly RemoteVideo[];
  },
  avatarOf: (userId: number) => string | undefined,
): CallParticipant[] {
  const cameraOn = (userId: number) => own.remoteVideos?.some((v) => v.kind === 'camera' && v.userId === userId) ?? false;
  return list.map((p) =>
    p.userId === ownId
      ? { userId: p.userId, nickname: p.nickname, avatar: own.avatar ?? p.avatar ?? undefined, isMuted: own.isMuted, isCameraOff: own.isCameraOff, isSpeaking: own.isSpeakingLocal }
      : {
          userId: p.userId,
          nickname: p.nickname,
          avatar: avatarOf(p.userId) ?? p.avatar ?? undefined,
          isMuted: false,
          isCameraOff: own.mediaServer ? !cameraOn(p.userId) : true,
          isSpeaking: own.mediaServer ? (own.speakingUserIds?.includes(p.userId) ?? false) : own.isSpeakingRemote,
        },
  );
}
