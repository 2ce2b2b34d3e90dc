// Media rooms and voice channels over the hub.
//
// A room is where two members exchange WebRTC offers, answers and candidates: the service relays
// each only to the other member, and only from a member's own connection. Voice channels map to the
// room `rtc-voice-<channel id>`, open only to the channel's participants (the place is taken with
// JoinVoiceChannel first; losing the place leaves the room), so nobody is in the room without being
// listed in the channel. Personal-call rooms (`call-…`) are open only to the two users their call
// granted them to. A room holds two members (the page keeps one peer connection per room); a third
// is refused. Two users of whom one blocked the other never share a voice channel, so never its
// room: the later one is refused, and a block between two participants ends the blocked one's place.
//
// A screen shared by the host's own sender is negotiated on a connection of its own: its offer,
// answer and candidates (SendScreenOffer / SendScreenAnswer / SendScreenIceCandidate) follow the same
// rules, as do SendScreenStop (the sharer ended it, so the viewer lets go of the picture at once).
//
// Voice-channel membership (JoinVoiceChannel / LeaveVoiceChannel) is one channel per user, told to
// the server's members as VoiceJoined / VoiceLeft, and feeds `voiceParticipants` of the server.
//
// A member whose last hub connection drops keeps its room place and channel for a grace period, so
// a reloaded page rejoins without the other side tearing its connection down.
import { HubError } from '../core/errors.js';
import { argument, integer, text } from '../core/validate.js';

export const ROOM_ID = /^(?:rtc-voice-[1-9][0-9]{0,11}|call-[0-9]{1,16}-[a-z0-9]{4,12})$/;
const MEMBERS_PER_ROOM = 2;
const MAX_SDP_CHARS = 100_000;
const MAX_CANDIDATE_CHARS = 2048;
const MAX_MID_CHARS = 64;
const MAX_UFRAG_CHARS = 256;

export const ROOM_ERRORS = {
  badRoom: 'Неверный идентификатор комнаты',
  noAccess: 'Нет доступа к комнате',
  full: 'Комната заполнена: в ней уже два участника',
  notMember: 'Вы не в этой комнате',
  badDescription: 'Неверное описание сеанса',
  badCandidate: 'Неверный ICE-кандидат',
  noChannel: 'Голосовой канал не найден',
  blocked: 'В канале собеседник, с которым вы не можете разговаривать',
  notInChannel: 'Вы не в этом голосовом канале',
  channelFull: (size) => `Голосовой канал заполнен: в нём уже ${size} участников`,
};

const isText = (value, max) => typeof value === 'string' && value.length <= max;
const optionalText = (value, max) => value === null || value === undefined || isText(value, max);

/** A session description cut down to what a peer needs, or a HubError. */
export function checkedDescription(value) {
  if (!value || typeof value !== 'object' || !['offer', 'answer'].includes(value.type) || !isText(value.sdp, MAX_SDP_CHARS) || !value.sdp) {
    throw new HubError(ROOM_ERRORS.badDescription);
  }
  return { type: value.type, sdp: value.sdp };
}

/** A candidate in the browser's JSON form cut down to its four fields, or a HubError. */
export function checkedCandidate(value) {
  const ok =
    value &&
    typeof value === 'object' &&
    isText(value.candidate, MAX_CANDIDATE_CHARS) &&
    optionalText(value.sdpMid, MAX_MID_CHARS) &&
    optionalText(value.usernameFragment, MAX_UFRAG_CHARS) &&
    (value.sdpMLineIndex === null || value.sdpMLineIndex === undefined || (Number.isInteger(value.sdpMLineIndex) && value.sdpMLineIndex >= 0 && value.sdpMLineIndex < 1024));
  if (!ok) throw new HubError(ROOM_ERRORS.badCandidate);
  return {
    candidate: value.candidate,
    sdpMid: value.sdpMid ?? null,
    sdpMLineIndex: value.sdpMLineIndex ?? null,
    usernameFragment: value.usernameFragment ?? null,
  };
}

export const feature = { name: 'rooms', needs: ['users', 'relations', 'servers'], offers: ['rooms', 'voice'], setup };

export function setup({ hub, services, limits, offer }) {
  const graceMs = limits.roomGraceMs;
  /** roomId → Map<userId, { connectionId, graceTimer }> */
  const rooms = new Map();
  /** call room id → the two user ids it admits (granted by the call feature) */
  const callGrants = new Map();
  /** voice channel id → Map<userId, participant> */
  const channels = new Map();
  /** userId → { channelId, serverId, connectionId, graceTimer } */
  const voiceOf = new Map();
  /** Told of every voice-channel entry (also a page taking its own place over) and exit. */
  const voiceWatchers = [];
  const tellWatchers = (what, ...args) => {
    for (const watcher of voiceWatchers) watcher[what]?.(...args);
  };

  const voiceChannelOfRoom = (roomId) => (roomId.startsWith('rtc-voice-') ? Number(roomId.slice('rtc-voice-'.length)) : null);

  function voiceChannel(channelId, userId) {
    const channel = Number.isSafeInteger(channelId) ? services.servers.channel(channelId) : null;
    if (!channel || channel.type !== 'voice' || !services.servers.isMember(channel.server_id, userId)) return null;
    return channel;
  }

  /**
   * The one gate of a voice channel's media: the user holds a place in that channel (from any of
   * their pages: a reloaded page takes the place back). Whatever carries the channel's media asks it.
   */
  const mayEnterVoiceRoom = (userId, channelId) => voiceOf.get(userId)?.channelId === channelId && voiceChannel(channelId, userId) !== null;

  function mayEnter(roomId, userId) {
    const channelId = voiceChannelOfRoom(roomId);
    if (channelId !== null) return mayEnterVoiceRoom(userId, channelId);
    return callGrants.get(roomId)?.includes(userId) ?? false;
  }

  const roomIdArgument = argument(text, { pattern: ROOM_ID, trim: false, refusal: ROOM_ERRORS.badRoom });

  const others = (room, userId) => [...room.entries()].filter(([id]) => id !== userId);

  function removeFromRoom(roomId, userId) {
    const room = rooms.get(roomId);
    const member = room?.get(userId);
    if (!member) return;
    clearTimeout(member.graceTimer);
    room.delete(userId);
    for (const [, other] of others(room, userId)) hub.sendToConnection(other.connectionId, 'UserLeft', roomId);
    if (room.size === 0) rooms.delete(roomId);
  }

  /**
   * The caller's connection leaves a room; a voice room takes the channel place with it when this
   * connection holds it (another page of the user that took the place over keeps it).
   */
  function leaveRoomOf(roomId, caller) {
    const place = voiceOf.get(caller.userId);
    if (place?.connectionId === caller.connectionId && voiceChannelOfRoom(roomId) === place.channelId) leaveVoice(caller.userId);
    else removeFromRoom(roomId, caller.userId);
  }

  /** The room member record of the calling connection, or a HubError. */
  function memberOf(roomId, caller) {
    const member = rooms.get(roomId)?.get(caller.userId);
    if (!member || member.connectionId !== caller.connectionId) throw new HubError(ROOM_ERRORS.notMember);
    return rooms.get(roomId);
  }

  // Relayed events and UserJoined carry the other member's user id last, so both sides agree on who
  // yields in an offer collision.
  function relay(target, check) {
    // What is relayed is checked once the sender is known to be in the room.
    return (caller, roomId, payload) => {
      const room = memberOf(roomId, caller);
      const checked = check(payload);
      for (const [, other] of others(room, caller.userId)) {
        if (other.graceTimer === null) hub.sendToConnection(other.connectionId, target, roomId, checked, caller.userId);
      }
    };
  }

  hub.method('JoinRoom', [roomIdArgument], (caller, roomId) => {
    if (!mayEnter(roomId, caller.userId)) throw new HubError(ROOM_ERRORS.noAccess);
    const room = rooms.get(roomId) ?? new Map();
    const existing = room.get(caller.userId);
    if (!existing && room.size >= MEMBERS_PER_ROOM) throw new HubError(ROOM_ERRORS.full);
    // The page has one room connection: entering a room leaves any other (and a voice room's place with it).
    for (const [otherId, other] of [...rooms]) if (otherId !== roomId && other.has(caller.userId)) leaveRoomOf(otherId, caller);
    clearTimeout(existing?.graceTimer);
    room.set(caller.userId, { connectionId: caller.connectionId, graceTimer: null });
    rooms.set(roomId, room);
    // The member already there offers to the newcomer (or to the reloaded page that took its place).
    for (const [, other] of others(room, caller.userId)) hub.sendToConnection(other.connectionId, 'UserJoined', roomId, caller.userId);
  });

  hub.method('LeaveRoom', [roomIdArgument], (caller, roomId) => {
    if (rooms.get(roomId)?.get(caller.userId)?.connectionId === caller.connectionId) leaveRoomOf(roomId, caller);
  });

  const relays = {
    SendOffer: ['ReceiveOffer', checkedDescription],
    SendAnswer: ['ReceiveAnswer', checkedDescription],
    SendIceCandidate: ['ReceiveIceCandidate', checkedCandidate],
    SendScreenOffer: ['ReceiveScreenOffer', checkedDescription],
    SendScreenAnswer: ['ReceiveScreenAnswer', checkedDescription],
    SendScreenIceCandidate: ['ReceiveScreenIceCandidate', checkedCandidate],
    SendScreenStop: ['ReceiveScreenStop', () => null],
  };
  for (const [method, [target, check]] of Object.entries(relays)) hub.method(method, [roomIdArgument], relay(target, check));

  function participant(channelId, userId) {
    const user = services.users.byId(userId);
    return { channelId, userId, nickname: user?.nickname ?? '', avatar: user?.avatar || '' };
  }

  /** Tells the channel's other participants that a participant's screen share started or stopped. */
  function tellScreenShare(entry, userId, event) {
    for (const otherId of channels.get(entry.channelId)?.keys() ?? []) {
      if (otherId !== userId) hub.sendToUser(otherId, event, { channelId: entry.channelId, userId });
    }
  }

  /** Ends a user's voice place; `memberIds` are told (the server's members unless given). */
  function leaveVoice(userId, memberIds = null) {
    const entry = voiceOf.get(userId);
    if (!entry) return;
    clearTimeout(entry.graceTimer);
    if (entry.sharing) tellScreenShare(entry, userId, 'ScreenShareStopped');
    voiceOf.delete(userId);
    removeFromRoom(`rtc-voice-${entry.channelId}`, userId);
    const list = channels.get(entry.channelId);
    list?.delete(userId);
    if (list?.size === 0) channels.delete(entry.channelId);
    for (const memberId of memberIds ?? services.servers.memberIds(entry.serverId)) {
      hub.sendToUser(memberId, 'VoiceLeft', { channelId: entry.channelId, userId });
    }
    tellWatchers('left', userId, entry.channelId);
  }

  hub.method('JoinVoiceChannel', [argument(integer, { refusal: ROOM_ERRORS.noChannel })], (caller, channelId) => {
    const channel = voiceChannel(channelId, caller.userId);
    if (!channel) throw new HubError(ROOM_ERRORS.noChannel);
    const current = voiceOf.get(caller.userId);
    // Another live page of the same user held the place: it is told it has lost it (a reloaded or
    // reconnected page's old connection is gone, and nothing is sent).
    if (current && current.connectionId !== caller.connectionId) {
      hub.sendToConnection(current.connectionId, 'VoicePlaceTaken', { channelId: current.channelId });
    }
    if (current?.channelId === channelId) {
      // A second device or a reloaded page takes the place over; the others already list the user.
      clearTimeout(current.graceTimer);
      // The page that takes over starts without a screen share of its own.
      if (current.sharing) tellScreenShare(current, caller.userId, 'ScreenShareStopped');
      voiceOf.set(caller.userId, { ...current, connectionId: caller.connectionId, graceTimer: null, sharing: false });
      tellWatchers('joined', caller.userId, channelId, caller.connectionId);
      return;
    }
    if ((channels.get(channelId)?.size ?? 0) >= limits.voiceChannelSize) throw new HubError(ROOM_ERRORS.channelFull(limits.voiceChannelSize));
    // A block keeps the two apart (a call between them is refused the same way).
    const present = [...(channels.get(channelId)?.keys() ?? [])];
    if (present.some((otherId) => !services.relations.mayShareRoom(caller.userId, otherId))) throw new HubError(ROOM_ERRORS.blocked);
    leaveVoice(caller.userId);
    const record = participant(channelId, caller.userId);
    voiceOf.set(caller.userId, { channelId, serverId: channel.server_id, connectionId: caller.connectionId, graceTimer: null });
    if (!channels.has(channelId)) channels.set(channelId, new Map());
    channels.get(channelId).set(caller.userId, record);
    for (const memberId of services.servers.memberIds(channel.server_id)) hub.sendToUser(memberId, 'VoiceJoined', record);
    tellWatchers('joined', caller.userId, channelId, caller.connectionId);
  });

  // Only a participant of the channel announces its own share; a repeated start or stop is not told twice.
  function screenShare(sharing) {
    return (caller, channelId) => {
      const entry = voiceOf.get(caller.userId);
      if (!entry || entry.channelId !== channelId || entry.connectionId !== caller.connectionId) throw new HubError(ROOM_ERRORS.notInChannel);
      if (Boolean(entry.sharing) === sharing) return;
      entry.sharing = sharing;
      tellScreenShare(entry, caller.userId, sharing ? 'ScreenShareStarted' : 'ScreenShareStopped');
    };
  }
  const sharedChannelArgument = argument(integer, { refusal: ROOM_ERRORS.notInChannel });
  hub.method('StartScreenShare', [sharedChannelArgument], screenShare(true));
  hub.method('StopScreenShare', [sharedChannelArgument], screenShare(false));

  hub.method('LeaveVoiceChannel', (caller, channelId) => {
    if (voiceOf.get(caller.userId)?.channelId === channelId) leaveVoice(caller.userId);
  });

  // A dropped connection keeps its places for the grace period; another live connection of the same
  // user that holds the place (checked by id) is not affected.
  hub.onDisconnect((conn) => {
    for (const [roomId, room] of rooms) {
      const member = room.get(conn.userId);
      if (member?.connectionId !== conn.id) continue;
      member.graceTimer = setTimeout(() => removeFromRoom(roomId, conn.userId), graceMs);
      member.graceTimer.unref?.();
    }
    const voice = voiceOf.get(conn.userId);
    if (voice?.connectionId === conn.id) {
      voice.graceTimer = setTimeout(() => leaveVoice(conn.userId), graceMs);
      voice.graceTimer.unref?.();
    }
  });

  // `voiceParticipants` of a server: channel id (decimal) → participants, for channels with any.
  services.servers.addRecordField('voiceParticipants', (serverChannels) => {
    const result = {};
    for (const channel of serverChannels) {
      const list = channels.get(channel.id);
      if (list?.size) result[String(channel.id)] = [...list.values()];
    }
    return result;
  });

  // A voice channel being deleted: its participants are told (our VoiceChannelClosed) and lose their
  // places, `memberIds` (taken before the server's records go) hear them leave, and its room closes,
  // so nobody goes on talking in a channel that no longer exists.
  services.servers.onVoiceChannelClosing((channelId, memberIds) => {
    for (const userId of [...(channels.get(channelId)?.keys() ?? [])]) {
      hub.sendToUser(userId, 'VoiceChannelClosed', { channelId });
      leaveVoice(userId, memberIds);
    }
    const roomId = `rtc-voice-${channelId}`;
    for (const userId of [...(rooms.get(roomId)?.keys() ?? [])]) removeFromRoom(roomId, userId);
  });

  offer('rooms', {
    /** Opens a personal-call room to exactly these two users (the call feature calls it on accept). */
    grantCall: (roomId, userIds) => callGrants.set(roomId, [...userIds]),
    /** Closes a call room: its members are told the other left. */
    endCall(roomId) {
      callGrants.delete(roomId);
      for (const userId of [...(rooms.get(roomId)?.keys() ?? [])]) removeFromRoom(roomId, userId);
    },
    membersOf: (roomId) => [...(rooms.get(roomId)?.keys() ?? [])],
  });

  offer('voice', {
    mayEnterVoiceRoom,
    /**
     * One of the two blocked the other: if they share a voice channel, `blockedId` loses the place
     * (told by our VoicePlaceLost) and everyone sees the user leave.
     */
    separate(blockerId, blockedId) {
      const entry = voiceOf.get(blockedId);
      if (!entry || voiceOf.get(blockerId)?.channelId !== entry.channelId) return;
      hub.sendToConnection(entry.connectionId, 'VoicePlaceLost', { channelId: entry.channelId });
      leaveVoice(blockedId);
    },
    /** The user's voice place: `{ channelId, connectionId }`, or null. */
    placeOf(userId) {
      const entry = voiceOf.get(userId);
      return entry ? { channelId: entry.channelId, connectionId: entry.connectionId } : null;
    },
    /** The participants of a voice channel with the hub connection each joined from. */
    participantsIn: (channelId) => [...(channels.get(channelId)?.keys() ?? [])].map((userId) => ({ userId, connectionId: voiceOf.get(userId).connectionId })),
    /** watcher.joined(userId, channelId, connectionId) and watcher.left(userId, channelId). */
    watch: (watcher) => voiceWatchers.push(watcher),
  });
}
