// Music played by the service into a voice channel.
//
// A participant of a voice channel asks the hub to play a catalogue track there; the service plays it
// from one source per channel (a media sender) and offers every participant a receive-only WebRTC
// connection to it: on play, and to anyone who joins while the music is set. Pause, resume, seek,
// stop and the end of the track are told to the channel's participants only. The position is kept
// on the service's clock: `startedAtMs` is when position 0 would have played.
//
// Only catalogue tracks play: the service takes the track id from the request and reads everything
// else (file, names, length) from its own catalogue; an address a client sends is never used.
// Personal calls have no channel music: channel ids are those of server voice channels.
import { HubError } from '../core/errors.js';
import { argument, integer } from '../core/validate.js';
import { trackRecord } from './music.js';
import { ROOM_ERRORS, checkedCandidate, checkedDescription } from './rooms.js';

export const MUSIC_ERRORS = {
  noChannel: 'Музыка играет только в голосовых каналах серверов',
  notParticipant: 'Вы не в этом голосовом канале',
  unknownTrack: 'Трек не найден',
  badQuality: 'Неверное качество звука',
  badPosition: 'Неверная позиция',
  noMusic: 'В канале не играет музыка',
  notListener: 'Вы не слушаете музыку этого канала',
  startFailed: 'Не удалось запустить музыку',
  sourceFailed: 'Источник музыки не ответил, попробуйте ещё раз',
};

/**
 * A command to the channel's source; its refusal (a description or candidate it cannot use, a
 * source that has gone) reaches the caller as `refusal`, an ordinary error rather than a failure.
 */
async function sourceCommand(command, refusal) {
  try {
    return await command();
  } catch {
    throw new HubError(refusal);
  }
}

export const QUALITIES = ['low', 'medium', 'high', 'ultra'];

/** The sender of the native media process, loaded on first use so the service starts without it. */
async function nativeSender(options) {
  const { createMediaSender } = await import('../music/mediaSender.js');
  return createMediaSender(options);
}

export const feature = { name: 'channelMusic', needs: ['users', 'music', 'servers', 'voice'], offers: [], setup };

export function setup({ hub, services, log, mediaAddress, musicSender = nativeSender, onClose }) {
  /** voice channel id → the music set there */
  const playing = new Map();
  let listenerCounter = 0;

  const positionOf = (music, now = Date.now()) =>
    music.paused ? music.pausedAtSec : Math.min(music.seconds, Math.max(0, (now - music.entry.startedAtMs) / 1000));

  /** The voice channel the caller sits in, checked against the channel id asked for. */
  function callersChannel(caller, channelId) {
    const channel = services.servers.channel(channelId);
    if (!channel || channel.type !== 'voice') throw new HubError(MUSIC_ERRORS.noChannel);
    if (!services.voice.participantsIn(channelId).some((p) => p.userId === caller.userId)) throw new HubError(MUSIC_ERRORS.notParticipant);
    return channel;
  }

  function musicIn(caller, channelId) {
    callersChannel(caller, channelId);
    const music = playing.get(channelId);
    if (!music?.started) throw new HubError(MUSIC_ERRORS.noMusic);
    return music;
  }

  const tellChannel = (channelId, target, payload) => {
    for (const { connectionId } of services.voice.participantsIn(channelId)) hub.sendToConnection(connectionId, target, payload);
  };

  const stopSender = (sender) =>
    Promise.resolve()
      .then(() => sender.stop())
      .catch((error) => log(`[devservice] channel music: stopping a source failed: ${error?.message ?? error}`));

  /** Ends the channel's music; its participants are told unless `quiet` (a new track replaces it). */
  function endMusic(channelId, { quiet = false } = {}) {
    const music = playing.get(channelId);
    if (!music) return;
    playing.delete(channelId);
    void stopSender(music.sender);
    if (!quiet) tellChannel(channelId, 'ChannelMusicStopped', { channelId });
  }

  /** Offers the channel's source to one participant's connection (replacing an earlier offer to them). */
  async function offerTo(music, userId, connectionId) {
    const previous = music.listeners.get(userId);
    const listenerId = `${userId}-${++listenerCounter}`;
    music.listeners.set(userId, { listenerId, connectionId });
    try {
      if (previous) await music.sender.removeListener(previous.listenerId);
      const offer = await music.sender.addListener(listenerId);
      if (playing.get(music.channelId) !== music || music.listeners.get(userId)?.listenerId !== listenerId) return;
      hub.sendToConnection(connectionId, 'ServerMusicOffer', { channelId: music.channelId, sdp: { type: offer.type, sdp: offer.sdp } });
    } catch (error) {
      log(`[devservice] channel music: offer to user ${userId} failed: ${error?.message ?? error}`);
    }
  }

  async function dropListener(music, userId) {
    const listener = music.listeners.get(userId);
    if (!listener) return;
    music.listeners.delete(userId);
    await Promise.resolve(music.sender.removeListener(listener.listenerId)).catch(() => {});
  }

  async function catalogueTrack(request) {
    const trackId = request && typeof request === 'object' ? request.trackId : undefined;
    if (typeof trackId !== 'string' || trackId.length > 64) throw new HubError(MUSIC_ERRORS.unknownTrack);
    try {
      return await services.music.track(trackId);
    } catch {
      throw new HubError(MUSIC_ERRORS.unknownTrack);
    }
  }

  // Plays in one channel start one after another, each after the previous has settled; a play that
  // a later one replaced while it waited gives way without starting (its caller hears the later one).
  const starting = new Map(); // voice channel id → { latest, queue }

  const channelArgument = argument(integer, { refusal: MUSIC_ERRORS.noChannel });
  const listenedChannelArgument = argument(integer, { refusal: MUSIC_ERRORS.notListener });

  hub.method('PlayMusicInChannel', [channelArgument], async (caller, channelId, request) => {
    const channel = callersChannel(caller, channelId);
    const track = await catalogueTrack(request);
    const quality = request.quality ?? 'high';
    if (!QUALITIES.includes(quality)) throw new HubError(MUSIC_ERRORS.badQuality);
    const line = starting.get(channelId) ?? { latest: null, queue: Promise.resolve() };
    const turn = {};
    line.latest = turn;
    const start = line.queue.then(() => line.latest === turn && startTrack(caller, channel, track, quality));
    line.queue = start.catch(() => {});
    starting.set(channelId, line);
    try {
      await start;
    } finally {
      if (line.latest === turn) starting.delete(channelId);
    }
  });

  async function startTrack(caller, channel, track, quality) {
    const channelId = channel.id;
    // The caller may have left while earlier plays started.
    callersChannel(caller, channelId);
    const record = trackRecord(track);
    const music = {
      channelId,
      started: false,
      serverId: channel.server_id,
      seconds: track.seconds,
      paused: false,
      pausedAtSec: 0,
      listeners: new Map(),
      sender: null,
      entry: {
        trackId: record.id,
        title: record.title,
        artist: record.artist,
        audioUrl: record.audioUrl,
        coverUrl: record.coverUrl,
        duration: record.duration,
        startedByNickname: services.users.byId(caller.userId)?.nickname ?? '',
        startedAtMs: 0,
        quality,
      },
    };
    endMusic(channelId, { quiet: true });
    playing.set(channelId, music);
    try {
      music.sender = await musicSender({ address: mediaAddress, log });
      music.sender.on('candidate', (listenerId, candidate) => {
        const listener = [...music.listeners.values()].find((l) => l.listenerId === listenerId);
        if (listener && playing.get(channelId) === music) hub.sendToConnection(listener.connectionId, 'ServerMusicIceCandidate', { channelId, candidate });
      });
      music.sender.on('ended', () => playing.get(channelId) === music && endMusic(channelId));
      music.sender.on('error', (error) => {
        log(`[devservice] channel music: the source of channel ${channelId} failed: ${error?.message ?? error}`);
        if (playing.get(channelId) === music) endMusic(channelId);
      });
      await music.sender.load(track.file, { quality, positionSec: 0 });
      await music.sender.play();
    } catch (error) {
      if (music.sender) void stopSender(music.sender);
      // Stopped while the source was starting: what the channel asked for happened.
      if (playing.get(channelId) !== music) return;
      log(`[devservice] channel music: starting ${track.id} failed: ${error?.message ?? error}`);
      // Whatever played before was already replaced.
      playing.delete(channelId);
      tellChannel(channelId, 'ChannelMusicStopped', { channelId });
      throw new HubError(MUSIC_ERRORS.startFailed);
    }
    // Stopped while the source was starting.
    if (playing.get(channelId) !== music) return void stopSender(music.sender);
    music.entry.startedAtMs = Date.now();
    music.started = true;
    const { startedByNickname, ...fields } = music.entry;
    tellChannel(channelId, 'ChannelMusicPlaying', { channelId, track: fields, startedBy: startedByNickname });
    await Promise.all(services.voice.participantsIn(channelId).map((p) => offerTo(music, p.userId, p.connectionId)));
  }

  hub.method('PauseMusicInChannel', [channelArgument], async (caller, channelId) => {
    const music = musicIn(caller, channelId);
    if (music.paused) return;
    // The service's clock decides where it stopped, not the page's last tick.
    const at = positionOf(music);
    await sourceCommand(() => music.sender.pause(), MUSIC_ERRORS.sourceFailed);
    music.pausedAtSec = at;
    music.paused = true;
    tellChannel(channelId, 'ChannelMusicPaused', { channelId, pausedAtSec: music.pausedAtSec });
  });

  hub.method('ResumeMusicInChannel', [channelArgument], async (caller, channelId) => {
    const music = musicIn(caller, channelId);
    if (!music.paused) return;
    await sourceCommand(() => music.sender.play(), MUSIC_ERRORS.sourceFailed);
    music.paused = false;
    music.entry.startedAtMs = Date.now() - music.pausedAtSec * 1000;
    tellChannel(channelId, 'ChannelMusicResumed', { channelId, startedAtMs: music.entry.startedAtMs });
  });

  hub.method('SeekMusicInChannel', [channelArgument], async (caller, channelId, position) => {
    const music = musicIn(caller, channelId);
    if (typeof position !== 'number' || !Number.isFinite(position)) throw new HubError(MUSIC_ERRORS.badPosition);
    const seekToSec = Math.min(music.seconds, Math.max(0, position));
    await sourceCommand(() => music.sender.seek(seekToSec), MUSIC_ERRORS.sourceFailed);
    music.entry.startedAtMs = Date.now() - seekToSec * 1000;
    if (music.paused) music.pausedAtSec = seekToSec;
    tellChannel(channelId, 'ChannelMusicSeeked', { channelId, seekToSec, startedAtMs: music.entry.startedAtMs });
  });

  hub.method('StopMusicInChannel', [channelArgument], (caller, channelId) => {
    musicIn(caller, channelId);
    endMusic(channelId);
  });

  /** The caller's listener record in the channel, from the connection it was offered to. */
  function listenerOf(caller, channelId) {
    const listener = playing.get(channelId)?.listeners.get(caller.userId);
    if (!listener || listener.connectionId !== caller.connectionId) throw new HubError(MUSIC_ERRORS.notListener);
    return listener;
  }

  hub.method('ServerMusicAnswer', [listenedChannelArgument], async (caller, channelId, description) => {
    const listener = listenerOf(caller, channelId);
    const answer = checkedDescription(description);
    if (answer.type !== 'answer') throw new HubError(ROOM_ERRORS.badDescription);
    const { sender } = playing.get(channelId);
    await sourceCommand(() => sender.answer(listener.listenerId, answer), ROOM_ERRORS.badDescription);
  });

  hub.method('ServerMusicIceCandidate', [listenedChannelArgument], async (caller, channelId, candidate) => {
    const listener = listenerOf(caller, channelId);
    const checked = checkedCandidate(candidate);
    // The end of candidates (an empty candidate) needs nothing from the source.
    const { sender } = playing.get(channelId);
    if (checked.candidate) await sourceCommand(() => sender.candidate(listener.listenerId, checked), ROOM_ERRORS.badCandidate);
  });

  services.voice.watch({
    joined(userId, channelId, connectionId) {
      const music = playing.get(channelId);
      if (music?.started) void offerTo(music, userId, connectionId);
    },
    left(userId, channelId) {
      const music = playing.get(channelId);
      if (!music) return;
      void dropListener(music, userId);
      // Nobody left to hear it: the source stops.
      if (services.voice.participantsIn(channelId).length === 0) endMusic(channelId);
    },
  });

  // `channelMusic` of a server: channel id (decimal) → what plays there, for channels with music.
  services.servers.addRecordField('channelMusic', (serverChannels) => {
    const result = {};
    for (const channel of serverChannels) {
      const music = playing.get(channel.id);
      if (music?.started) result[String(channel.id)] = { ...music.entry, paused: music.paused, pausedAtSec: music.pausedAtSec };
    }
    return result;
  });

  onClose(async () => {
    const all = [...playing.values()];
    playing.clear();
    await Promise.all(all.map((music) => music.sender && stopSender(music.sender)));
  });
}
