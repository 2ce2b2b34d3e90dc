// Channel music through the real SignalR client, with a recording stand-in for the media sender:
// who may command it, which track plays, where the events and offers go, and the mirrored state.
import { EventEmitter } from 'node:events';
import { describe, expect, it } from 'vitest';
import { settled, useService } from '../test/helpers.mjs';

/**
 * Records what the service asks of each source; a test makes a source emit with `emit`, refuse the
 * commands named in `media.refused`, or take `media.loadMs` to load (a source stopped meanwhile
 * then fails to load, as the media process does).
 */
const senders = [];
const media = { refused: new Set(), loadMs: 0 };
function fakeSender(options) {
  // Like the real sender, only `on` for events: its removeListener is the command.
  const events = new EventEmitter();
  const sender = { options, calls: [], on: (name, fn) => events.on(name, fn), emit: (name, ...args) => events.emit(name, ...args) };
  const record = (name) => async (...args) => {
    sender.calls.push([name, ...args]);
    if (media.refused.has(name)) throw new Error(`${name}: refused by the media process`);
    if (name === 'load' && media.loadMs > 0) {
      await new Promise((resolve) => setTimeout(resolve, media.loadMs));
      if (sender.calls.some(([called]) => called === 'stop')) throw new Error('load: no such channel');
    }
    return name === 'addListener' ? { type: 'offer', sdp: `v=0 offer for ${args[0]}` } : undefined;
  };
  for (const name of ['load', 'addListener', 'answer', 'candidate', 'removeListener', 'play', 'pause', 'seek', 'stop']) sender[name] = record(name);
  senders.push(sender);
  return sender;
}

const svc = useService({ musicSender: fakeSender, mediaAddress: '127.0.0.1' });
const { call, newUser } = svc;
const EVENTS = ['ChannelMusicPlaying', 'ChannelMusicStopped', 'ChannelMusicPaused', 'ChannelMusicResumed', 'ChannelMusicSeeked', 'ServerMusicOffer', 'ServerMusicIceCandidate'];
const candidate = { candidate: 'candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host', sdpMid: '0', sdpMLineIndex: 0, usernameFragment: 'abcd' };

/** A server whose two members sit in the voice channel, a third in another voice channel, a fourth in none. */
async function channelWithListeners() {
  const [owner, member, elsewhere, idle] = [await newUser(), await newUser(), await newUser(), await newUser()];
  const created = (await call('POST', '/api/servers', { token: owner.token, body: { name: 'Клуб' } })).json;
  const server = (await call('GET', `/api/servers/${created.id}`, { token: owner.token })).json;
  for (const u of [member, elsewhere, idle]) expect((await call('POST', `/api/servers/join/${server.inviteCode}`, { token: u.token })).status).toBe(200);
  const voice = server.channels.find((c) => c.type === 'voice');
  const other = (await call('POST', `/api/servers/${server.id}/channels`, { token: owner.token, body: { name: 'Второй', type: 'voice' } })).json;
  const s = { owner, member, elsewhere, idle, server, voice, other, text: server.channels.find((c) => c.type === 'text') };
  for (const who of ['owner', 'member', 'elsewhere', 'idle']) s[who].hub = await svc.connect(s[who].token, ...EVENTS);
  await owner.hub.invoke('JoinVoiceChannel', voice.id);
  await member.hub.invoke('JoinVoiceChannel', voice.id);
  await elsewhere.hub.invoke('JoinVoiceChannel', other.id);
  s.tracks = (await call('GET', '/api/music/home', { token: owner.token })).json.find((section) => section.id === 'library').tracks;
  s.everyone = [owner, member, elsewhere, idle];
  return s;
}

const request = (track, extra = {}) => ({ trackId: track.id, title: 'x', artist: 'y', audioUrl: track.audioUrl, coverUrl: '', duration: '0:01', startedByUserId: 0, startedByNickname: '', quality: 'medium', ...extra });
const close = (s) => Promise.all(s.everyone.map((u) => u.hub.stop()));
const namesOf = (user) => user.hub.events.map(([name]) => name);
async function settleAll(s) {
  for (const u of s.everyone) await settled(u.hub);
}
const channelMusic = async (s) => (await call('GET', `/api/servers/${s.server.id}`, { token: s.idle.token })).json.channelMusic;

describe('who may play what', { timeout: 30000 }, () => {
  // Each row: who plays, in which channel, with which request, and the hub error.
  const cases = [
    ['a server member outside the channel', 'idle', (s) => s.voice.id, (s) => request(s.tracks[0]), 'Вы не в этом голосовом канале'],
    ['a participant of another channel', 'elsewhere', (s) => s.voice.id, (s) => request(s.tracks[0]), 'Вы не в этом голосовом канале'],
    ['channel 0 (a personal call)', 'owner', () => 0, (s) => request(s.tracks[0]), 'Музыка играет только в голосовых каналах серверов'],
    ['a text channel', 'owner', (s) => s.text.id, (s) => request(s.tracks[0]), 'Музыка играет только в голосовых каналах серверов'],
    ['an unknown track', 'owner', (s) => s.voice.id, (s) => request(s.tracks[0], { trackId: 'ffffffffffffffff' }), 'Трек не найден'],
    ['a track given only by its address', 'owner', (s) => s.voice.id, (s) => request(s.tracks[0], { trackId: undefined, audioUrl: 'http://127.0.0.1:9/secret.mp3' }), 'Трек не найден'],
    ['an unknown quality', 'owner', (s) => s.voice.id, (s) => request(s.tracks[0], { quality: 'lossless' }), 'Неверное качество звука'],
  ];
  it.each(cases)('refuses %s', async (_label, who, channelOf, requestOf, error) => {
    const s = await channelWithListeners();
    const before = senders.length;
    await expect(s[who].hub.invoke('PlayMusicInChannel', channelOf(s), requestOf(s))).rejects.toThrow(error);
    await settleAll(s);
    expect(senders.length).toBe(before);
    for (const u of s.everyone) expect(u.hub.events).toEqual([]);
    await close(s);
  });

  it.each([
    ['pause', 'PauseMusicInChannel', [3]],
    ['resume', 'ResumeMusicInChannel', []],
    ['seek', 'SeekMusicInChannel', [1]],
    ['stop', 'StopMusicInChannel', []],
  ])('refuses to %s when nothing plays, and to outsiders when something does', async (_label, method, args) => {
    const s = await channelWithListeners();
    await expect(s.owner.hub.invoke(method, s.voice.id, ...args)).rejects.toThrow('В канале не играет музыка');
    await s.owner.hub.invoke('PlayMusicInChannel', s.voice.id, request(s.tracks[0]));
    await expect(s.idle.hub.invoke(method, s.voice.id, ...args)).rejects.toThrow('Вы не в этом голосовом канале');
    await close(s);
  });
});

describe('playing in a channel', { timeout: 30000 }, () => {
  it('plays the catalogue file, tells and offers to that channel only, and relays the negotiation per listener', async () => {
    const s = await channelWithListeners();
    const [track] = s.tracks;
    const { id, ...names } = track;
    const before = Date.now();
    await s.member.hub.invoke('PlayMusicInChannel', s.voice.id, request(track, { title: 'Подмена', audioUrl: 'file:///etc/passwd' }));
    await settleAll(s);
    const sender = senders.at(-1);
    expect(sender.options.address).toBe('127.0.0.1');
    const [load] = sender.calls;
    expect(load[0]).toBe('load');
    expect(load[1]).toMatch(/music-tiny/);
    expect(load[2]).toEqual({ quality: 'medium', positionSec: 0 });

    for (const listener of [s.owner, s.member]) {
      expect(namesOf(listener)).toEqual(['ChannelMusicPlaying', 'ServerMusicOffer']);
      const [[, playing], [, offer]] = listener.hub.events;
      expect(playing).toMatchObject({ channelId: s.voice.id, startedBy: s.member.nickname, track: { ...names, trackId: id, quality: 'medium' } });
      expect(playing.track.startedAtMs).toBeGreaterThanOrEqual(before);
      expect(offer.channelId).toBe(s.voice.id);
      expect(offer.sdp.type).toBe('offer');
    }
    expect(s.elsewhere.hub.events).toEqual([]);
    expect(s.idle.hub.events).toEqual([]);

    // Each listener answers for itself; the source's candidates go back to their own listener.
    const ownerListener = s.owner.hub.events[1][1].sdp.sdp.replace('v=0 offer for ', '');
    await s.owner.hub.invoke('ServerMusicAnswer', s.voice.id, { type: 'answer', sdp: 'v=0 answer' });
    await s.owner.hub.invoke('ServerMusicIceCandidate', s.voice.id, { ...candidate, extra: 1 });
    await s.owner.hub.invoke('ServerMusicIceCandidate', s.voice.id, { candidate: '', sdpMid: '0', sdpMLineIndex: 0 });
    expect(sender.calls.filter(([name]) => name === 'answer' || name === 'candidate')).toEqual([
      ['answer', ownerListener, { type: 'answer', sdp: 'v=0 answer' }],
      ['candidate', ownerListener, candidate],
    ]);
    await expect(s.idle.hub.invoke('ServerMusicAnswer', s.voice.id, { type: 'answer', sdp: 'v=0' })).rejects.toThrow('Вы не слушаете музыку этого канала');
    await expect(s.owner.hub.invoke('ServerMusicAnswer', s.voice.id, { type: 'offer', sdp: 'v=0' })).rejects.toThrow('Неверное описание сеанса');
    sender.emit('candidate', ownerListener, candidate);
    await settleAll(s);
    expect(s.owner.hub.events.at(-1)).toEqual(['ServerMusicIceCandidate', { channelId: s.voice.id, candidate }]);
    expect(namesOf(s.member)).not.toContain('ServerMusicIceCandidate');

    // A newcomer is offered the music; a leaver's listener is removed.
    await s.idle.hub.invoke('JoinVoiceChannel', s.voice.id);
    await settleAll(s);
    expect(namesOf(s.idle)).toEqual(['ServerMusicOffer']);
    expect((await channelMusic(s))[String(s.voice.id)]).toMatchObject({ trackId: track.id, startedByNickname: s.member.nickname, paused: false });
    await s.idle.hub.invoke('LeaveVoiceChannel', s.voice.id);
    await settleAll(s);
    expect(sender.calls.at(-1)[0]).toBe('removeListener');
    await close(s);
  });

  it('pause, resume and a clamped seek are mirrored on the service clock; the track end stops it for everyone there', async () => {
    const s = await channelWithListeners();
    await s.owner.hub.invoke('PlayMusicInChannel', s.voice.id, request(s.tracks[0]));
    const sender = senders.at(-1);
    // The one-second track: seeks land inside 0..1.
    const cases = [
      [5000, 1],
      [-3, 0],
      [0.25, 0.25],
    ];
    for (const [asked, landed] of cases) {
      await s.member.hub.invoke('SeekMusicInChannel', s.voice.id, asked);
      expect(sender.calls.at(-1)).toEqual(['seek', landed]);
      await settled(s.owner.hub);
      const [, seeked] = s.owner.hub.events.at(-1);
      expect(seeked).toMatchObject({ channelId: s.voice.id, seekToSec: landed });
      expect(Date.now() - seeked.startedAtMs).toBeGreaterThanOrEqual(landed * 1000);
    }
    await expect(s.member.hub.invoke('SeekMusicInChannel', s.voice.id, 'end')).rejects.toThrow('Неверная позиция');

    await s.member.hub.invoke('PauseMusicInChannel', s.voice.id, 999);
    await settled(s.owner.hub);
    const [name, paused] = s.owner.hub.events.at(-1);
    expect(name).toBe('ChannelMusicPaused');
    // The position is the service's own, not the page's number.
    expect(paused.pausedAtSec).toBeGreaterThanOrEqual(0.25);
    expect(paused.pausedAtSec).toBeLessThanOrEqual(1);
    expect((await channelMusic(s))[String(s.voice.id)]).toMatchObject({ paused: true, pausedAtSec: paused.pausedAtSec });

    await s.owner.hub.invoke('ResumeMusicInChannel', s.voice.id);
    await settled(s.member.hub);
    const [, resumed] = s.member.hub.events.at(-1);
    expect(resumed.channelId).toBe(s.voice.id);
    expect(Math.abs(Date.now() - resumed.startedAtMs - paused.pausedAtSec * 1000)).toBeLessThan(1000);
    expect(sender.calls.map(([n]) => n).filter((n) => ['pause', 'play'].includes(n))).toEqual(['play', 'pause', 'play']);

    sender.emit('ended');
    await settleAll(s);
    for (const listener of [s.owner, s.member]) expect(listener.hub.events.at(-1)).toEqual(['ChannelMusicStopped', { channelId: s.voice.id }]);
    expect(s.elsewhere.hub.events).toEqual([]);
    expect(sender.calls.at(-1)).toEqual(['stop']);
    expect(await channelMusic(s)).toEqual({});
    await close(s);
  });

  it('a new track replaces the source; the last participant leaving stops it', async () => {
    const s = await channelWithListeners();
    await s.owner.hub.invoke('PlayMusicInChannel', s.voice.id, request(s.tracks[0]));
    const first = senders.at(-1);
    await s.owner.hub.invoke('PlayMusicInChannel', s.voice.id, request(s.tracks[1]));
    const second = senders.at(-1);
    expect(first.calls.at(-1)).toEqual(['stop']);
    await settled(s.member.hub);
    expect(namesOf(s.member)).toEqual(['ChannelMusicPlaying', 'ServerMusicOffer', 'ChannelMusicPlaying', 'ServerMusicOffer']);
    await s.owner.hub.invoke('LeaveVoiceChannel', s.voice.id);
    expect(second.calls.at(-1)[0]).not.toBe('stop');
    await s.member.hub.invoke('LeaveVoiceChannel', s.voice.id);
    expect(second.calls.at(-1)).toEqual(['stop']);
    expect(await channelMusic(s)).toEqual({});
    await close(s);
  });
});

describe('the source refusing, and bursts of plays', { timeout: 30000 }, () => {
  // Each row: the command, its arguments after the channel id, the source's command that refuses, the error.
  const refusals = [
    ['an answer', 'ServerMusicAnswer', [{ type: 'answer', sdp: 'v=0 broken' }], 'answer', 'Неверное описание сеанса'],
    ['a candidate', 'ServerMusicIceCandidate', [candidate], 'candidate', 'Неверный ICE-кандидат'],
    ['a pause', 'PauseMusicInChannel', [1], 'pause', 'Источник музыки не ответил, попробуйте ещё раз'],
    ['a seek', 'SeekMusicInChannel', [0.5], 'seek', 'Источник музыки не ответил, попробуйте ещё раз'],
  ];
  it.each(refusals)('the source refusing %s is a clear refusal, not a logged failure', async (_what, method, args, refusing, error) => {
    const s = await channelWithListeners();
    await s.owner.hub.invoke('PlayMusicInChannel', s.voice.id, request(s.tracks[0]));
    const logged = svc.logged.length;
    media.refused.add(refusing);
    try {
      await expect(s.owner.hub.invoke(method, s.voice.id, ...args)).rejects.toThrow(error);
    } finally {
      media.refused.clear();
    }
    expect(svc.logged.slice(logged)).toEqual([]);
    await close(s);
  });

  it('a burst of plays from two members: every play is answered, the last one asked for plays', async () => {
    const s = await channelWithListeners();
    const logged = svc.logged.length;
    const before = senders.length;
    media.loadMs = 150;
    let results;
    try {
      const plays = Array.from({ length: 8 }, (_, i) => [i % 2 ? s.member : s.owner, s.tracks[i % 2]]);
      results = await Promise.allSettled(plays.map(([who, track]) => who.hub.invoke('PlayMusicInChannel', s.voice.id, request(track))));
    } finally {
      media.loadMs = 0;
    }
    expect(results.filter((r) => r.status === 'rejected').map((r) => r.reason.message)).toEqual([]);
    expect((await channelMusic(s))[String(s.voice.id)]).toMatchObject({ trackId: s.tracks[1].id, startedByNickname: s.member.nickname });
    // Plays replaced while they waited never started a source of their own.
    expect(senders.length - before).toBeLessThanOrEqual(2);
    expect(svc.logged.slice(logged)).toEqual([]);
    await close(s);
  });
});
