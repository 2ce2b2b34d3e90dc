// Voice channels through a media server (Janus VideoRoom, a selective forwarding unit).
//
// With media servers configured (`--janus` once or more), each voice channel with participants has
// one VideoRoom on one of them, placed on the server with the fewest participants when the first
// one arrives. Each participant's page keeps two peer connections with it, both brokered here over
// the hub (our own methods and events; the media server is never reached by a page directly):
//
//   VoiceMediaJoin(channelId) → { server: true } | { server: false }   enters the channel's room
//       (false: no media server here, the page keeps the two-member room of JoinRoom instead)
//   VoiceMediaPublish(channelId, offer) → answer     the page's sending connection (its offers)
//   VoiceMediaAnswer(channelId, answer)              answers the receiving connection's offer
//   VoiceMediaCandidate(channelId, 'publisher' | 'subscriber', candidate)
//   VoiceMediaLeave(channelId)
//   VoiceMediaScreenPublish(channelId, offer) → answer   the host's own screen sender, a publisher
//       of its own in the room (its offer carries every candidate; so does the answer)
//   VoiceMediaScreenStop(channelId)                      ends that sender's publisher
//   event VoiceMediaOffer { channelId, description, streams: [{ mid, userId, kind }] }
//       the receiving connection: one offer that grows and shrinks as others publish and leave;
//       `kind` is 'voice', 'camera', 'screen' or 'screen-audio'; `userId` is the stream's owner,
//       also for the host's screen sender, whose feed in the room is screenFeedId(userId).
//
// Only the connection that holds the user's place in the channel is brokered (JoinVoiceChannel
// comes first), so nobody listens in without being on the channel's participant list; losing the
// place (leaving, the grace period after a dropped connection, a deleted channel, another page
// taking it) ends the media too.
import { HubError } from '../core/errors.js';
import { argument, integer } from '../core/validate.js';
import { checkedCandidate, checkedDescription, ROOM_ERRORS } from './rooms.js';
import { connectJanus } from '../media/janusClient.js';

const MEDIA_ERRORS = {
  notJoined: 'Вы не подключены к медиасерверу этого канала',
  unavailable: 'Медиасервер недоступен',
};

/** The published streams of an offer: each sending section's mid and what it carries. */
export function publishedStreams(sdp) {
  const streams = [];
  let audio = 0;
  let video = 0;
  for (const section of sdp.split(/\r?\n(?=m=)/).filter((part) => part.startsWith('m='))) {
    const [, kind, port] = /^m=(\w+) (\d+)/.exec(section) ?? [];
    const mid = /^a=mid:(\S+)/m.exec(section)?.[1];
    if (!mid || (kind !== 'audio' && kind !== 'video')) continue;
    const index = kind === 'audio' ? audio++ : video++;
    const sending = port !== '0' && /^a=(sendrecv|sendonly)\s*$/m.test(section);
    if (!sending) continue;
    // The page's first audio section is its microphone and its first video section its camera;
    // later ones belong to a shared screen.
    streams.push({ mid, kind: kind === 'audio' ? (index === 0 ? 'voice' : 'screen-audio') : index === 0 ? 'camera' : 'screen' });
  }
  return streams;
}

// A member's native screen sender publishes as a feed of its own beside the member's feed (whose id
// is the user id); user ids stay far below this.
const SCREEN_FEED_BASE = 2 ** 32;
export const screenFeedId = (userId) => SCREEN_FEED_BASE + userId;
const feedOwner = (feedId) => (feedId >= SCREEN_FEED_BASE ? feedId - SCREEN_FEED_BASE : feedId);

export const feature = { name: 'voiceMedia', needs: ['users', 'voice'], offers: ['voiceMedia'], setup };

export function setup({ hub, services, log, mediaServers = [], onClose, offer }) {
  /** url → { url, connection: Promise<janus client> } */
  const servers = mediaServers.map((url) => ({ url, connection: null }));
  /** channelId → { server, ready: Promise, participants: Map<userId, Participant> } */
  const rooms = new Map();

  function connection(server) {
    server.connection ??= connectJanus(server.url, { log }).catch((error) => {
      server.connection = null;
      throw error;
    });
    return server.connection;
  }
  const load = (server) => [...rooms.values()].filter((room) => room.server === server).reduce((sum, room) => sum + room.participants.size, 0);
  /** The server with the fewest participants now (the first of equals). */
  const leastLoaded = () => servers.reduce((best, server) => (load(server) < load(best) ? server : best));

  function roomFor(channelId) {
    let room = rooms.get(channelId);
    if (room) return room;
    const server = leastLoaded();
    room = { server, participants: new Map(), ready: null };
    room.ready = (async () => {
      const janus = await connection(server);
      const handle = await janus.attach();
      try {
        const exists = await handle.request({ request: 'exists', room: channelId });
        if (!exists.exists) {
          await handle.request({ request: 'create', room: channelId, publishers: 100, audiocodec: 'opus', videocodec: 'vp8,h264', notify_joining: false, audiolevel_event: false });
        }
      } finally {
        await handle.detach();
      }
    })();
    room.ready.catch(() => {});
    rooms.set(channelId, room);
    log(`[devservice] voice channel ${channelId}: media room on ${server.url}`);
    return room;
  }

  async function closeRoomIfEmpty(channelId, room) {
    if (room.participants.size > 0 || rooms.get(channelId) !== room) return;
    rooms.delete(channelId);
    try {
      const janus = await connection(room.server);
      const handle = await janus.attach();
      await handle.request({ request: 'destroy', room: channelId }).catch(() => {});
      await handle.detach();
    } catch (error) {
      log(`[devservice] voice channel ${channelId}: media room not destroyed: ${error.message}`);
    }
  }

  /** Runs media-server steps of one participant one after another. */
  const serially = (part, step) => {
    part.queue = part.queue.then(step).catch((error) => log(`[devservice] voice media of user ${part.userId}: ${error.message}`));
    return part.queue;
  };

  /** What a participant's receiving connection should carry: every stream the others publish. */
  function wanted(room, part) {
    const list = [];
    for (const other of room.participants.values()) {
      if (other === part) continue;
      if (other.live) for (const stream of other.streams) list.push({ feed: other.userId, mid: stream.mid });
      if (other.screen?.live) for (const stream of other.screen.streams) list.push({ feed: screenFeedId(other.userId), mid: stream.mid });
    }
    return list;
  }
  const streamKey = (s) => `${s.feed}/${s.mid}`;

  /** What a feed publishes: a member's own streams, or those of the member's native screen sender. */
  function feedStreams(room, feedId) {
    const owner = room.participants.get(feedOwner(feedId));
    return (feedId === owner?.userId ? owner.streams : owner?.screen?.streams) ?? [];
  }

  function streamsForPage(room, janusStreams = []) {
    return janusStreams
      .filter((s) => s.feed_id !== undefined && s.active !== false)
      .map((s) => ({ mid: s.mid, userId: feedOwner(s.feed_id), kind: feedStreams(room, s.feed_id).find((p) => p.mid === s.feed_mid)?.kind ?? (s.type === 'audio' ? 'voice' : 'camera') }));
  }

  /** Brings a participant's receiving connection to what it should carry (one change at a time). */
  function resubscribe(channelId, room, part) {
    if (part.subscribing) {
      part.resubscribeLater = true;
      return;
    }
    void serially(part, async () => {
      if (part.gone) return;
      // An offer of ours is still out: this change follows its answer.
      if (part.subscribing) {
        part.resubscribeLater = true;
        return;
      }
      const want = wanted(room, part);
      const wantKeys = new Set(want.map(streamKey));
      const subscribe = want.filter((s) => !part.subscribed.has(streamKey(s)));
      const unsubscribe = [...part.subscribed.values()].filter((s) => !wantKeys.has(streamKey(s)));
      if (subscribe.length === 0 && unsubscribe.length === 0) return;
      const janus = await connection(room.server);
      let answer;
      if (!part.subscriber) {
        if (subscribe.length === 0) return;
        part.subscriber = await janus.attach((event) => offerToPage(channelId, room, part, event.jsep, event.plugindata?.data?.streams));
        answer = await part.subscriber.message({ request: 'join', ptype: 'subscriber', room: channelId, streams: subscribe });
      } else {
        answer = await part.subscriber.message({ request: 'update', ...(subscribe.length ? { subscribe } : {}), ...(unsubscribe.length ? { unsubscribe } : {}) });
      }
      part.subscribed = new Map(want.map((s) => [streamKey(s), s]));
      offerToPage(channelId, room, part, answer.jsep, answer.data.streams);
    });
  }

  /** The media server's offer for the receiving connection (asked for, or its own after a publisher left). */
  function offerToPage(channelId, room, part, jsep, streams) {
    if (!jsep || part.gone) return;
    part.subscribing = true;
    hub.sendToConnection(part.connectionId, 'VoiceMediaOffer', { channelId, description: { type: jsep.type, sdp: jsep.sdp }, streams: streamsForPage(room, streams) });
  }

  function resubscribeOthers(channelId, room, part) {
    for (const other of room.participants.values()) if (other !== part) resubscribe(channelId, room, other);
  }

  /** The media server drops the streams of a publisher that left from every subscription itself. */
  function forgetFeed(room, feedId) {
    for (const other of room.participants.values()) {
      for (const [key, stream] of other.subscribed) if (stream.feed === feedId) other.subscribed.delete(key);
    }
  }

  /** `${channelId}:${userId}` → a departure still under way (its feeds are still on the media server). */
  const departures = new Map();

  /**
   * Ends the user's media participant in the channel. A caller that comes while another caller's
   * departure is still under way waits for it: the media server refuses a publisher whose id it
   * still holds ("User ID … already exists").
   */
  async function leaveMedia(channelId, userId) {
    const key = `${channelId}:${userId}`;
    const room = rooms.get(channelId);
    const part = room?.participants.get(userId);
    if (!part) {
      await departures.get(key)?.catch(() => {});
      return;
    }
    part.gone = true;
    room.participants.delete(userId);
    const departure = (async () => {
      await part.queue;
      await Promise.all([part.publisher?.detach(), part.subscriber?.detach(), part.screen?.handle?.detach()]);
      part.screen = null;
      forgetFeed(room, userId);
      forgetFeed(room, screenFeedId(userId));
      resubscribeOthers(channelId, room, part);
      await closeRoomIfEmpty(channelId, room);
    })();
    departures.set(key, departure);
    try {
      await departure;
    } finally {
      if (departures.get(key) === departure) departures.delete(key);
    }
  }

  /** Ends the participant's native screen feed (run in the participant's queue); true when there was one. */
  async function dropScreen(room, part) {
    const screen = part.screen;
    if (!screen) return false;
    part.screen = null;
    await screen.handle?.detach();
    forgetFeed(room, screenFeedId(part.userId));
    return true;
  }

  /** The caller's media participant in the channel, when the caller's connection holds its place. */
  function participantOf(caller, channelId) {
    const place = services.voice.placeOf(caller.userId);
    const part = rooms.get(channelId)?.participants.get(caller.userId);
    if (!place || place.channelId !== channelId || place.connectionId !== caller.connectionId || part?.connectionId !== caller.connectionId) {
      throw new HubError(MEDIA_ERRORS.notJoined);
    }
    return part;
  }

  hub.method('VoiceMediaJoin', async (caller, channelId) => {
    if (servers.length === 0) return { server: false };
    // The channel's one gate, and the place must be this connection's (another page of the user holds it otherwise).
    if (!services.voice.mayEnterVoiceRoom(caller.userId, channelId) || services.voice.placeOf(caller.userId).connectionId !== caller.connectionId) {
      throw new HubError(ROOM_ERRORS.notInChannel);
    }
    // A page that comes back (reload, new hub connection) starts over: its old connections go.
    await leaveMedia(channelId, caller.userId);
    const room = roomFor(channelId);
    const user = services.users.byId(caller.userId);
    const part = { userId: caller.userId, connectionId: caller.connectionId, publisher: null, subscriber: null, screen: null, streams: [], subscribed: new Map(), published: false, live: false, subscribing: false, resubscribeLater: false, gone: false, queue: Promise.resolve() };
    room.participants.set(caller.userId, part);
    try {
      await room.ready;
      const janus = await connection(room.server);
      // Others can subscribe to a publisher only once its connection is up.
      part.publisher = await janus.attach((event) => {
        if (event.janus !== 'webrtcup' || part.gone) return;
        part.live = true;
        resubscribeOthers(channelId, room, part);
      });
      await part.publisher.message({ request: 'join', ptype: 'publisher', room: channelId, id: caller.userId, display: user?.nickname ?? '' });
    } catch (error) {
      log(`[devservice] voice channel ${channelId}: media join of user ${caller.userId} failed: ${error.message}`);
      await leaveMedia(channelId, caller.userId);
      throw new HubError(MEDIA_ERRORS.unavailable);
    }
    if (part.gone) throw new HubError(MEDIA_ERRORS.notJoined);
    resubscribe(channelId, room, part);
    return { server: true };
  });

  const joinedChannelArgument = argument(integer, { refusal: MEDIA_ERRORS.notJoined });

  hub.method('VoiceMediaPublish', [joinedChannelArgument], async (caller, channelId, description) => {
    const part = participantOf(caller, channelId);
    const offer = checkedDescription(description);
    if (offer.type !== 'offer') throw new HubError(ROOM_ERRORS.badDescription);
    let answer = null;
    await serially(part, async () => {
      const result = await part.publisher.message({ request: part.published ? 'configure' : 'publish', audio: true, video: true }, offer);
      part.published = true;
      part.streams = publishedStreams(offer.sdp);
      answer = result.jsep;
    });
    if (!answer || part.gone) throw new HubError(MEDIA_ERRORS.unavailable);
    resubscribeOthers(channelId, rooms.get(channelId), part);
    return { type: answer.type, sdp: answer.sdp };
  });

  hub.method('VoiceMediaAnswer', [joinedChannelArgument], async (caller, channelId, description) => {
    const part = participantOf(caller, channelId);
    const answer = checkedDescription(description);
    if (answer.type !== 'answer' || !part.subscribing) throw new HubError(ROOM_ERRORS.badDescription);
    await serially(part, () => part.subscriber.message({ request: 'start' }, answer));
    part.subscribing = false;
    const room = rooms.get(channelId);
    if (room && part.resubscribeLater) {
      part.resubscribeLater = false;
      resubscribe(channelId, room, part);
    }
  });

  hub.method('VoiceMediaCandidate', [joinedChannelArgument], async (caller, channelId, target, candidate) => {
    const part = participantOf(caller, channelId);
    const handle = target === 'publisher' ? part.publisher : target === 'subscriber' ? part.subscriber : undefined;
    if (handle === undefined) throw new HubError(ROOM_ERRORS.badCandidate);
    const checked = candidate === null ? null : checkedCandidate(candidate);
    await handle?.trickle(checked?.candidate ? checked : null).catch(() => {});
  });

  // The host's own screen sender: a second publisher of the same member, its offer complete with
  // candidates (the sender does not trickle). A new share replaces the member's previous one.
  hub.method('VoiceMediaScreenPublish', async (caller, channelId, description) => {
    const part = participantOf(caller, channelId);
    const offer = checkedDescription(description);
    if (offer.type !== 'offer') throw new HubError(ROOM_ERRORS.badDescription);
    const room = rooms.get(channelId);
    let answer = null;
    await serially(part, async () => {
      if (part.gone) return;
      await dropScreen(room, part);
      const screen = { handle: null, live: false, streams: [] };
      part.screen = screen;
      const janus = await connection(room.server);
      try {
        screen.handle = await janus.attach((event) => {
          if (part.screen !== screen || part.gone) return;
          if (event.janus === 'webrtcup') {
            screen.live = true;
            resubscribeOthers(channelId, room, part);
          }
          // The sender went away without a word (its connection failed): its feed is gone.
          if (event.janus === 'hangup') void serially(part, () => dropScreen(room, part)).then((dropped) => dropped && resubscribeOthers(channelId, room, part));
        });
        const user = services.users.byId(caller.userId);
        await screen.handle.message({ request: 'join', ptype: 'publisher', room: channelId, id: screenFeedId(part.userId), display: user?.nickname ?? '' });
        const result = await screen.handle.message({ request: 'publish' }, { ...offer, trickle: false });
        screen.streams = publishedStreams(offer.sdp).filter((s) => s.kind === 'camera' || s.kind === 'screen').map((s) => ({ mid: s.mid, kind: 'screen' }));
        answer = result.jsep;
      } catch (error) {
        await dropScreen(room, part);
        throw error;
      }
    });
    if (!answer || part.gone || !part.screen) throw new HubError(MEDIA_ERRORS.unavailable);
    return { type: answer.type, sdp: answer.sdp };
  });

  hub.method('VoiceMediaScreenStop', async (caller, channelId) => {
    const part = participantOf(caller, channelId);
    const room = rooms.get(channelId);
    if (await serially(part, () => dropScreen(room, part))) resubscribeOthers(channelId, room, part);
  });

  hub.method('VoiceMediaLeave', async (caller, channelId) => {
    if (rooms.get(channelId)?.participants.get(caller.userId)?.connectionId === caller.connectionId) await leaveMedia(channelId, caller.userId);
  });

  services.voice.watch({
    // A place taken over by another connection of the user: the old connection's media ends.
    joined: (userId, channelId, connectionId) => {
      const part = rooms.get(channelId)?.participants.get(userId);
      if (part && part.connectionId !== connectionId) void leaveMedia(channelId, userId);
    },
    left: (userId, channelId) => void leaveMedia(channelId, userId),
  });

  offer('voiceMedia', {
    /** Where each channel's room is and who is in it (for tests and diagnostics). */
    rooms: () => [...rooms].map(([channelId, room]) => ({ channelId, server: room.server.url, userIds: [...room.participants.keys()] })),
  });

  onClose(async () => {
    for (const [channelId, room] of [...rooms]) for (const userId of [...room.participants.keys()]) await leaveMedia(channelId, userId);
    for (const server of servers) if (server.connection) (await server.connection.catch(() => null))?.close();
  });
}
