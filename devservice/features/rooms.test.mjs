// Rooms and voice channels: who may enter which room, relay to the other member only, size limits,
// the grace period after a dropped connection, and the events each user gets, through the real
// SignalR client.
import { describe, expect, it } from 'vitest';
import { nextEvent, settled, useService } from '../test/helpers.mjs';

const GRACE_MS = 300;
const svc = useService({ limits: { roomGraceMs: GRACE_MS } });
const { call, newUser } = svc;
const EVENTS = [
  'UserJoined', 'UserLeft', 'ReceiveOffer', 'ReceiveAnswer', 'ReceiveIceCandidate', 'VoiceJoined', 'VoiceLeft',
  'ReceiveScreenOffer', 'ReceiveScreenAnswer', 'ReceiveScreenIceCandidate', 'ReceiveScreenStop', 'ScreenShareStarted', 'ScreenShareStopped',
  'VoiceChannelClosed', 'VoicePlaceLost',
];

const offer = { type: 'offer', sdp: 'v=0\r\n' };
const candidate = { candidate: 'candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host', sdpMid: '0', sdpMLineIndex: 0, usernameFragment: 'abcd' };

/** A server with two members and an outsider, each connected to the hub. */
async function community() {
  const [owner, member, third, outsider] = [await newUser(), await newUser(), await newUser(), await newUser()];
  const created = (await call('POST', '/api/servers', { token: owner.token, body: { name: 'Клуб' } })).json;
  const server = (await call('GET', `/api/servers/${created.id}`, { token: owner.token })).json;
  for (const u of [member, third]) expect((await call('POST', `/api/servers/join/${server.inviteCode}`, { token: u.token })).status).toBe(200);
  const voice = server.channels.find((c) => c.type === 'voice');
  const s = { owner, member, third, outsider, server, voice, room: `rtc-voice-${voice.id}` };
  for (const who of ['owner', 'member', 'third', 'outsider']) s[who].hub = await svc.connect(s[who].token, ...EVENTS);
  return s;
}

const names = (connection) => connection.events.map(([name]) => name);
/** The room's own events (voice-channel membership left out). */
const roomNames = (connection) => names(connection).filter((name) => !name.startsWith('Voice'));
/** Takes a place in the community's voice channel, then enters its room, as a page does. */
const enter = async (u, s) => {
  await u.hub.invoke('JoinVoiceChannel', s.voice.id);
  await u.hub.invoke('JoinRoom', s.room);
};
const close = (...users) => Promise.all(users.map((u) => u.hub.stop()));

describe('entering rooms', { timeout: 20000 }, () => {
  // Each row: what the asker did first, the room id asked for, who asks, and the hub error (null:
  // admitted). A voice channel's room admits its participants only, whatever else they are.
  const secondVoice = (s) => call('POST', `/api/servers/${s.server.id}/channels`, { token: s.owner.token, body: { name: 'Второй', type: 'voice' } });
  const cases = [
    ['a participant of the channel', (s) => s[`member`].hub.invoke('JoinVoiceChannel', s.voice.id), (s) => s.room, 'member', null],
    ['a server member without a place', async () => {}, (s) => s.room, 'member', 'Нет доступа к комнате'],
    ['the owner without a place', async () => {}, (s) => s.room, 'owner', 'Нет доступа к комнате'],
    ['a participant of another voice channel', async (s) => s.member.hub.invoke('JoinVoiceChannel', (await secondVoice(s)).json.id), (s) => s.room, 'member', 'Нет доступа к комнате'],
    ['a place left before entering', async (s) => {
      await s.member.hub.invoke('JoinVoiceChannel', s.voice.id);
      await s.member.hub.invoke('LeaveVoiceChannel', s.voice.id);
    }, (s) => s.room, 'member', 'Нет доступа к комнате'],
    ['outsider in a voice room', async () => {}, (s) => s.room, 'outsider', 'Нет доступа к комнате'],
    ['text channel as a voice room', async () => {}, (s) => `rtc-voice-${s.server.channels.find((c) => c.type === 'text').id}`, 'member', 'Нет доступа к комнате'],
    ['unknown channel', async () => {}, () => 'rtc-voice-999999', 'member', 'Нет доступа к комнате'],
    ['call room never granted', async () => {}, () => 'call-1700000000000-ab12', 'member', 'Нет доступа к комнате'],
    ['malformed id', async () => {}, () => '../rtc-voice-1', 'member', 'Неверный идентификатор комнаты'],
    ['not text', async () => {}, () => 42, 'member', 'Неверный идентификатор комнаты'],
  ];
  it.each(cases)('%s', async (_label, before, roomOf, who, error) => {
    const s = await community();
    await before(s);
    const joined = s[who].hub.invoke('JoinRoom', roomOf(s));
    if (error) await expect(joined).rejects.toThrow(error);
    else await joined;
    await close(s.owner, s.member, s.third, s.outsider);
  });

  it('the room and the channel hold the same people: a member alone in the room hears nobody who has no place', async () => {
    const s = await community();
    await enter(s.member, s);
    // Losing the place in any way leaves the room: moving to another channel, leaving it, entering a call room.
    const second = (await secondVoice(s)).json;
    const leaves = [
      (u) => u.hub.invoke('JoinVoiceChannel', second.id),
      (u) => u.hub.invoke('LeaveVoiceChannel', s.voice.id),
      (u) => {
        svc.service.services.rooms.grantCall('call-1700000000000-ab34', [u.id, s.outsider.id]);
        return u.hub.invoke('JoinRoom', 'call-1700000000000-ab34');
      },
    ];
    for (const leave of leaves) {
      await enter(s.owner, s);
      const left = nextEvent(s.member.hub, 'UserLeft');
      await leave(s.owner);
      expect(await left).toBe(s.room);
      expect(svc.service.services.rooms.membersOf(s.room)).toEqual([s.member.id]);
      expect(svc.service.services.voice.participantsIn(s.voice.id).map((p) => p.userId)).toEqual([s.member.id]);
      await expect(s.owner.hub.invoke('SendOffer', s.room, offer)).rejects.toThrow('Вы не в этой комнате');
    }
    // And leaving the room leaves the channel.
    const voiceLeft = nextEvent(s.third.hub, 'VoiceLeft');
    await s.member.hub.invoke('LeaveRoom', s.room);
    expect(await voiceLeft).toEqual({ channelId: s.voice.id, userId: s.member.id });
    await close(s.owner, s.member, s.third, s.outsider);
  });

  it('a granted call room admits its two users only and holds two members; the third is refused', async () => {
    const s = await community();
    svc.service.services.rooms.grantCall('call-1700000000000-zz99', [s.owner.id, s.member.id]);
    await expect(s.outsider.hub.invoke('JoinRoom', 'call-1700000000000-zz99')).rejects.toThrow('Нет доступа к комнате');
    await enter(s.owner, s);
    await enter(s.member, s);
    await s.third.hub.invoke('JoinVoiceChannel', s.voice.id);
    await expect(s.third.hub.invoke('JoinRoom', s.room)).rejects.toThrow('Комната заполнена');
    // The one already there is told, and offers; the newcomer is not told of itself.
    await settled(s.member.hub);
    expect(roomNames(s.owner.hub)).toEqual(['UserJoined']);
    expect(roomNames(s.member.hub)).toEqual([]);
    await close(s.owner, s.member, s.third, s.outsider);
  });
});

describe('relaying signalling', () => {
  // Each row: method, payload, the event the other member gets (null: refused with the error).
  const cases = [
    ['offer', 'SendOffer', offer, 'ReceiveOffer', null],
    ['answer', 'SendAnswer', { type: 'answer', sdp: 'v=0' }, 'ReceiveAnswer', null],
    ['candidate', 'SendIceCandidate', candidate, 'ReceiveIceCandidate', null],
    ['end of candidates', 'SendIceCandidate', { candidate: '', sdpMid: '0', sdpMLineIndex: 0 }, 'ReceiveIceCandidate', null],
    ['oversized sdp', 'SendOffer', { type: 'offer', sdp: 'x'.repeat(100_001) }, null, 'Неверное описание сеанса'],
    ['rollback is not relayed', 'SendOffer', { type: 'rollback', sdp: '' }, null, 'Неверное описание сеанса'],
    ['oversized candidate', 'SendIceCandidate', { ...candidate, candidate: 'c'.repeat(3000) }, null, 'Неверный ICE-кандидат'],
    ['candidate as text', 'SendIceCandidate', 'candidate:1', null, 'Неверный ICE-кандидат'],
    ['screen offer', 'SendScreenOffer', offer, 'ReceiveScreenOffer', null],
    ['screen answer', 'SendScreenAnswer', { type: 'answer', sdp: 'v=0' }, 'ReceiveScreenAnswer', null],
    ['screen candidate', 'SendScreenIceCandidate', candidate, 'ReceiveScreenIceCandidate', null],
    ['screen stop', 'SendScreenStop', undefined, 'ReceiveScreenStop', null],
    ['oversized screen offer', 'SendScreenOffer', { type: 'offer', sdp: 'x'.repeat(100_001) }, null, 'Неверное описание сеанса'],
    ['screen offer without sdp', 'SendScreenOffer', { type: 'offer' }, null, 'Неверное описание сеанса'],
    ['oversized screen candidate', 'SendScreenIceCandidate', { ...candidate, sdpMid: 'm'.repeat(65) }, null, 'Неверный ICE-кандидат'],
  ];
  it.each(cases)('%s', async (_label, method, payload, event, error) => {
    const s = await community();
    await enter(s.owner, s);
    await enter(s.member, s);
    const sent = payload === undefined ? s.member.hub.invoke(method, s.room) : s.member.hub.invoke(method, s.room, payload);
    if (error) await expect(sent).rejects.toThrow(error);
    else await sent;
    await settled(s.owner.hub);
    await settled(s.member.hub);
    const got = s.owner.hub.events.filter(([name]) => name !== 'UserJoined' && !name.startsWith('Voice'));
    if (event) {
      expect(got).toHaveLength(1);
      expect(got[0][0]).toBe(event);
    } else expect(got).toEqual([]);
    // Never echoed to the sender.
    expect(s.member.hub.events.filter(([name]) => name.startsWith('Receive'))).toEqual([]);
    await close(s.owner, s.member, s.third, s.outsider);
  });

  it('relays with the room id first and only known fields; a non-member cannot send into the room', async () => {
    const s = await community();
    await enter(s.owner, s);
    await enter(s.member, s);
    const received = new Promise((resolve) => s.owner.hub.on('ReceiveIceCandidate', (...args) => resolve(args)));
    await s.member.hub.invoke('SendIceCandidate', s.room, { ...candidate, evil: '<script>' });
    expect(await received).toEqual([s.room, candidate, s.member.id]);
    for (const [method, payload] of [['SendOffer', offer], ['SendScreenOffer', offer], ['SendScreenIceCandidate', candidate]]) {
      await expect(s.third.hub.invoke(method, s.room, payload)).rejects.toThrow('Вы не в этой комнате');
      await expect(s.outsider.hub.invoke(method, s.room, payload)).rejects.toThrow('Вы не в этой комнате');
    }
    // Another connection of a member is not the member's room connection either.
    const secondDevice = await svc.connect(s.member.token);
    await expect(secondDevice.invoke('SendOffer', s.room, offer)).rejects.toThrow('Вы не в этой комнате');
    await secondDevice.stop();
    await close(s.owner, s.member, s.third, s.outsider);
  });

  it('leaving tells the other member; the room then admits a new one', async () => {
    const s = await community();
    await enter(s.owner, s);
    await enter(s.member, s);
    const left = nextEvent(s.owner.hub, 'UserLeft');
    await s.member.hub.invoke('LeaveRoom', s.room);
    expect(await left).toBe(s.room);
    await enter(s.third, s);
    await close(s.owner, s.member, s.third, s.outsider);
  });
});

describe('grace period after a dropped connection', () => {
  it('a reload within the grace period takes the place back without UserLeft; the other side is asked to offer again', async () => {
    const s = await community();
    await enter(s.owner, s);
    await enter(s.member, s);
    await s.member.hub.stop();
    const reloaded = await svc.connect(s.member.token, ...EVENTS);
    // Still in the room: the third is refused while the place is kept.
    await s.third.hub.invoke('JoinVoiceChannel', s.voice.id);
    await expect(s.third.hub.invoke('JoinRoom', s.room)).rejects.toThrow('Комната заполнена');
    s.owner.hub.events.length = 0;
    await reloaded.invoke('JoinVoiceChannel', s.voice.id);
    await reloaded.invoke('JoinRoom', s.room);
    await new Promise((resolve) => setTimeout(resolve, GRACE_MS * 2));
    await settled(s.owner.hub);
    expect(names(s.owner.hub)).toEqual(['UserJoined']);
    // The new connection is the member's room connection now.
    const got = nextEvent(s.owner.hub, 'ReceiveOffer');
    await reloaded.invoke('SendOffer', s.room, offer);
    await got;
    await reloaded.stop();
    await close(s.owner, s.third, s.outsider);
  });

  it('after the grace period the member is gone from the room and the channel', async () => {
    const s = await community();
    await enter(s.owner, s);
    await enter(s.member, s);
    const userLeft = nextEvent(s.owner.hub, 'UserLeft');
    const voiceLeft = nextEvent(s.owner.hub, 'VoiceLeft');
    await s.member.hub.stop();
    expect(await userLeft).toBe(s.room);
    expect(await voiceLeft).toEqual({ channelId: s.voice.id, userId: s.member.id });
    const server = (await call('GET', `/api/servers/${s.server.id}`, { token: s.owner.token })).json;
    expect(server.voiceParticipants[String(s.voice.id)].map((p) => p.userId)).toEqual([s.owner.id]);
    await close(s.owner, s.third, s.outsider);
  });
});

describe('voice channels', () => {
  it('members are told of joins and leaves; one channel per user; the server lists participants', async () => {
    const s = await community();
    const second = (await call('POST', `/api/servers/${s.server.id}/channels`, { token: s.owner.token, body: { name: 'Второй', type: 'voice' } })).json;
    await s.member.hub.invoke('JoinVoiceChannel', s.voice.id);
    await s.member.hub.invoke('JoinVoiceChannel', s.voice.id); // again: no second event
    await s.member.hub.invoke('JoinVoiceChannel', second.id); // moves
    for (const u of [s.owner, s.member, s.third, s.outsider]) await settled(u.hub);
    const participant = { channelId: s.voice.id, userId: s.member.id, nickname: s.member.nickname, avatar: '' };
    expect(s.owner.hub.events).toEqual([
      ['VoiceJoined', participant],
      ['VoiceLeft', { channelId: s.voice.id, userId: s.member.id }],
      ['VoiceJoined', { ...participant, channelId: second.id }],
    ]);
    expect(s.outsider.hub.events).toEqual([]);
    const server = (await call('GET', `/api/servers/${s.server.id}`, { token: s.third.token })).json;
    expect(server.voiceParticipants).toEqual({ [String(second.id)]: [{ ...participant, channelId: second.id }] });
    await s.member.hub.invoke('LeaveVoiceChannel', s.voice.id); // not in it: nothing
    await s.member.hub.invoke('LeaveVoiceChannel', second.id);
    await settled(s.third.hub);
    expect(s.third.hub.events.at(-1)).toEqual(['VoiceLeft', { channelId: second.id, userId: s.member.id }]);
    await close(s.owner, s.member, s.third, s.outsider);
  });

  it("another page of the same user taking the place tells the page that held it, and only that page", async () => {
    const s = await community();
    const second = (await call('POST', `/api/servers/${s.server.id}/channels`, { token: s.owner.token, body: { name: 'Второй', type: 'voice' } })).json;
    const laptop = await svc.connect(s.member.token, 'VoicePlaceTaken');
    const phone = await svc.connect(s.member.token, 'VoicePlaceTaken');
    try {
      await laptop.invoke('JoinVoiceChannel', s.voice.id);
      await laptop.invoke('JoinVoiceChannel', s.voice.id); // its own place again: nothing
      await phone.invoke('JoinVoiceChannel', s.voice.id); // takes it over
      await laptop.invoke('JoinVoiceChannel', second.id); // moves, taking it from the phone
      for (const c of [laptop, phone]) await settled(c);
      expect(laptop.events).toEqual([['VoicePlaceTaken', { channelId: s.voice.id }]]);
      expect(phone.events).toEqual([['VoicePlaceTaken', { channelId: s.voice.id }]]);
      // A page whose connection is gone (a reload) is told nothing, and the new one holds the place.
      await laptop.stop();
      const reloaded = await svc.connect(s.member.token, 'VoicePlaceTaken');
      await reloaded.invoke('JoinVoiceChannel', second.id);
      for (const c of [phone, reloaded]) await settled(c);
      expect([phone.events.length, reloaded.events]).toEqual([1, []]);
      await reloaded.stop();
    } finally {
      await phone.stop();
      await close(s.owner, s.member, s.third, s.outsider);
    }
  });

  it('a page whose place another page took leaves the room without taking the place from the new page', async () => {
    const s = await community();
    await enter(s.owner, s);
    await enter(s.member, s);
    const phone = await svc.connect(s.member.token);
    await phone.invoke('JoinVoiceChannel', s.voice.id);
    await s.member.hub.invoke('LeaveRoom', s.room); // the old page lets go before the new one enters
    await phone.invoke('JoinRoom', s.room);
    expect(svc.service.services.voice.participantsIn(s.voice.id)).toContainEqual({ userId: s.member.id, connectionId: expect.any(String) });
    expect(svc.service.services.rooms.membersOf(s.room).sort()).toEqual([s.owner.id, s.member.id].sort());
    await phone.stop();
    await close(s.owner, s.member, s.third, s.outsider);
  });

  it.each([
    ['the voice channel', (s) => `/api/servers/${s.server.id}/channels/${s.voice.id}`],
    ['the whole server', (s) => `/api/servers/${s.server.id}`],
  ])('deleting %s ends its voice places and closes its room', async (_label, pathOf) => {
    const s = await community();
    for (const u of [s.member, s.third]) {
      await u.hub.invoke('JoinVoiceChannel', s.voice.id);
      await u.hub.invoke('JoinRoom', s.room);
    }
    expect((await call('DELETE', pathOf(s), { token: s.owner.token })).status).toBe(200);
    for (const u of [s.owner, s.member, s.third, s.outsider]) await settled(u.hub);
    const closed = ['VoiceChannelClosed', { channelId: s.voice.id }];
    const left = (u) => ['VoiceLeft', { channelId: s.voice.id, userId: u.id }];
    for (const u of [s.member, s.third]) expect(u.hub.events).toContainEqual(closed);
    expect(s.owner.hub.events.filter(([name]) => name.startsWith('Voice'))).toEqual([
      ['VoiceJoined', expect.objectContaining({ userId: s.member.id })],
      ['VoiceJoined', expect.objectContaining({ userId: s.third.id })],
      left(s.member),
      left(s.third),
    ]);
    expect(s.outsider.hub.events).toEqual([]);
    // The room is gone: no signalling goes through it any more.
    await expect(s.third.hub.invoke('SendOffer', s.room, offer)).rejects.toThrow('Вы не в этой комнате');
    await close(s.owner, s.member, s.third, s.outsider);
  });

  it.each([
    ['outsider', 'outsider', (s) => s.voice.id],
    ['text channel', 'member', (s) => s.server.channels.find((c) => c.type === 'text').id],
    ['not a number', 'member', () => '1'],
  ])('refuses: %s', async (_label, who, channelOf) => {
    const s = await community();
    await expect(s[who].hub.invoke('JoinVoiceChannel', channelOf(s))).rejects.toThrow('Голосовой канал не найден');
    await settled(s.owner.hub);
    expect(s.owner.hub.events).toEqual([]);
    await close(s.owner, s.member, s.third, s.outsider);
  });

  it('screen shares are told to the channel\'s other participants, only by a participant, once per change', async () => {
    const s = await community();
    for (const u of [s.owner, s.member]) await u.hub.invoke('JoinVoiceChannel', s.voice.id);
    await expect(s.third.hub.invoke('StartScreenShare', s.voice.id)).rejects.toThrow('Вы не в этом голосовом канале');
    await expect(s.outsider.hub.invoke('StartScreenShare', s.voice.id)).rejects.toThrow('Вы не в этом голосовом канале');
    await expect(s.member.hub.invoke('StartScreenShare', String(s.voice.id))).rejects.toThrow('Вы не в этом голосовом канале');
    const secondDevice = await svc.connect(s.member.token);
    await expect(secondDevice.invoke('StartScreenShare', s.voice.id)).rejects.toThrow('Вы не в этом голосовом канале');
    await secondDevice.stop();
    for (const u of [s.owner, s.member, s.third]) u.hub.events.length = 0;
    await s.member.hub.invoke('StartScreenShare', s.voice.id);
    await s.member.hub.invoke('StartScreenShare', s.voice.id);
    await s.member.hub.invoke('StopScreenShare', s.voice.id);
    await s.member.hub.invoke('StartScreenShare', s.voice.id);
    // Leaving while sharing ends the share for the others.
    await s.member.hub.invoke('LeaveVoiceChannel', s.voice.id);
    for (const u of [s.owner, s.member, s.third, s.outsider]) await settled(u.hub);
    const share = { channelId: s.voice.id, userId: s.member.id };
    expect(s.owner.hub.events.filter(([name]) => name.startsWith('ScreenShare'))).toEqual([
      ['ScreenShareStarted', share],
      ['ScreenShareStopped', share],
      ['ScreenShareStarted', share],
      ['ScreenShareStopped', share],
    ]);
    // Neither the sharer nor anyone outside the channel hears of it.
    for (const u of [s.member, s.third, s.outsider]) expect(u.hub.events.filter(([name]) => name.startsWith('ScreenShare'))).toEqual([]);
    await close(s.owner, s.member, s.third, s.outsider);
  });
});

describe('blocks in voice channels', { timeout: 20000 }, () => {
  const block = (blocker, blocked) => call('POST', '/api/block', { token: blocker.token, body: { user_id: blocked.id } });

  // Each row: who blocks whom (of the owner O and the member V). Either way the two never meet in a
  // channel: whoever comes second is refused, and a block between two participants ends the place
  // of the one blocked, while the blocker stays.
  it.each([
    ['O blocked V', 'owner', 'member'],
    ['V blocked O', 'member', 'owner'],
  ])('%s', async (_label, blockerKey, blockedKey) => {
    const s = await community();
    const [blocker, blocked] = [s[blockerKey], s[blockedKey]];
    await enter(s.owner, s);
    await enter(s.member, s);
    expect((await block(blocker, blocked)).status).toBe(201);
    for (const u of [s.owner, s.member, s.third]) await settled(u.hub);
    expect(blocked.hub.events).toContainEqual(['VoicePlaceLost', { channelId: s.voice.id }]);
    expect(blocker.hub.events).toContainEqual(['UserLeft', s.room]);
    expect(s.third.hub.events.at(-1)).toEqual(['VoiceLeft', { channelId: s.voice.id, userId: blocked.id }]);
    expect(svc.service.services.rooms.membersOf(s.room)).toEqual([blocker.id]);
    await expect(blocked.hub.invoke('SendOffer', s.room, offer)).rejects.toThrow('Вы не в этой комнате');
    // Coming back is refused, in either order; a third user still joins.
    await expect(blocked.hub.invoke('JoinVoiceChannel', s.voice.id)).rejects.toThrow('В канале собеседник');
    await expect(blocked.hub.invoke('JoinRoom', s.room)).rejects.toThrow('Нет доступа к комнате');
    await blocker.hub.invoke('LeaveVoiceChannel', s.voice.id);
    await blocked.hub.invoke('JoinVoiceChannel', s.voice.id);
    await expect(blocker.hub.invoke('JoinVoiceChannel', s.voice.id)).rejects.toThrow('В канале собеседник');
    await enter(s.third, s);
    await close(s.owner, s.member, s.third, s.outsider);
  });
});
