// Servers: who may read and manage a server, invitations with their greeting line, and channel
// messages over the hub and REST, with the events each member gets, through the real SignalR client.
import { describe, expect, it } from 'vitest';
import { settled, useService } from '../test/helpers.mjs';
import { png } from '../test/pictures.mjs';

const svc = useService();
const { call, newUser } = svc;

/** An owner's server with a category, and a member who joined by invitation. */
async function community() {
  const [owner, member, outsider] = [await newUser(), await newUser(), await newUser()];
  const created = (await call('POST', '/api/servers', { token: owner.token, body: { name: 'Клуб' } })).json;
  const server = (await call('GET', `/api/servers/${created.id}`, { token: owner.token })).json;
  expect((await call('POST', `/api/servers/join/${server.inviteCode}`, { token: member.token })).status).toBe(200);
  const category = (await call('POST', `/api/servers/${server.id}/categories`, { token: owner.token, body: { name: 'Разное' } })).json;
  const text = server.channels.find((c) => c.type === 'text');
  const voice = server.channels.find((c) => c.type === 'voice');
  return { owner, member, outsider, server, category, text, voice };
}

describe('reading and managing a server', () => {
  // Each row: who asks (owner, member, outsider), the request, and the status.
  const cases = [
    ['member reads the server', 'member', (s) => ['GET', `/api/servers/${s.server.id}`], 200],
    ['outsider cannot read it', 'outsider', (s) => ['GET', `/api/servers/${s.server.id}`], 404],
    ['outsider cannot read a channel', 'outsider', (s) => ['GET', `/api/servers/${s.server.id}/channels/${s.text.id}/messages`], 404],
    ['a voice channel has no messages', 'member', (s) => ['GET', `/api/servers/${s.server.id}/channels/${s.voice.id}/messages`], 400],
    ['a channel of another server', 'member', (s) => ['GET', `/api/servers/${s.server.id}/channels/1/messages`], 404],
    ['owner renames', 'owner', (s) => ['PUT', `/api/servers/${s.server.id}`, { name: 'Новый клуб' }], 200],
    ['member cannot rename', 'member', (s) => ['PUT', `/api/servers/${s.server.id}`, { name: 'Захват' }], 403],
    ['welcome channel must be a text channel', 'owner', (s) => ['PUT', `/api/servers/${s.server.id}`, { welcomeChannelId: s.voice.id }], 400],
    ['welcome channel cleared with 0', 'owner', (s) => ['PUT', `/api/servers/${s.server.id}`, { welcomeChannelId: 0 }], 200],
    ['owner creates a channel in a category', 'owner', (s) => ['POST', `/api/servers/${s.server.id}/channels`, { name: 'музыка', type: 'voice', categoryId: s.category.id }], 201],
    ['a channel of an unknown type', 'owner', (s) => ['POST', `/api/servers/${s.server.id}/channels`, { name: 'x', type: 'video', categoryId: null }], 400],
    ['member cannot create channels', 'member', (s) => ['POST', `/api/servers/${s.server.id}/channels`, { name: 'x', type: 'text', categoryId: null }], 403],
    ['member cannot delete a channel', 'member', (s) => ['DELETE', `/api/servers/${s.server.id}/channels/${s.text.id}`], 403],
    ['owner deletes a category, its channels stay', 'owner', (s) => ['DELETE', `/api/servers/${s.server.id}/categories/${s.category.id}`], 200],
    ['member sees the invite code', 'member', (s) => ['GET', `/api/servers/${s.server.id}/invite`], 200],
    ['member cannot delete the server', 'member', (s) => ['DELETE', `/api/servers/${s.server.id}`], 403],
    ['owner deletes the server', 'owner', (s) => ['DELETE', `/api/servers/${s.server.id}`], 200],
  ];
  it.each(cases)('%s', async (_name, who, request, status) => {
    const s = await community();
    const [method, path, body] = request(s);
    const answer = await call(method, path, { token: s[who].token, body });
    expect(answer.status).toBe(status);
    if (status >= 400) expect(answer.json.error).toMatch(/[А-Яа-я]/);
  });

  it('the server record lists channels, categories and members; the owner uploads an avatar', async () => {
    const s = await community();
    await call('POST', `/api/servers/${s.server.id}/channels`, { token: s.owner.token, body: { name: 'идеи', type: 'text', categoryId: s.category.id } });
    const form = new FormData();
    form.append('avatar', new Blob([png(4, 4)]), 'a.png');
    expect((await call('POST', `/api/servers/${s.server.id}/avatar`, { token: s.member.token, raw: form })).status).toBe(403);
    const form2 = new FormData();
    form2.append('avatar', new Blob([png(4, 4)]), 'a.png');
    expect((await call('POST', `/api/servers/${s.server.id}/avatar`, { token: s.owner.token, raw: form2 })).status).toBe(200);
    const record = (await call('GET', `/api/servers/${s.server.id}`, { token: s.member.token })).json;
    expect(record).toMatchObject({ name: 'Клуб', ownerId: s.owner.id, categories: [{ id: s.category.id, name: 'Разное' }], voiceParticipants: {}, channelMusic: {} });
    expect(record.avatar).toMatch(/^\/uploads\/avatars\//);
    expect(record.channels.map((c) => [c.name, c.type, c.categoryId])).toEqual([['общий', 'text', null], ['Голосовой', 'voice', null], ['идеи', 'text', s.category.id]]);
    expect(record.members.map((m) => [m.id, m.role])).toEqual([[s.owner.id, 'owner'], [s.member.id, 'member']]);
  });
});

describe('invitations', () => {
  // Each row: the code as the page would pass it, the preview status.
  const codes = [
    ['the real code', (s) => s.server.inviteCode, 200],
    ['an unknown code', () => 'nosuchcode', 404],
    ['a path in place of a code', () => '..%2F..%2Fgroups%2F7%2Fjoin', 404],
  ];
  it.each(codes)('preview of %s', async (_name, code, status) => {
    const s = await community();
    const answer = await call('GET', `/api/servers/preview/${code(s)}`, { token: s.outsider.token });
    expect(answer.status).toBe(status);
    if (status === 200) expect(answer.json).toEqual({ name: 'Клуб', memberCount: 2 });
  });

  it('joining greets the newcomer once in the welcome channel, and every member sees the line', async () => {
    const s = await community();
    const co = await svc.connect(s.owner.token, 'ChannelMessage');
    try {
      expect((await call('POST', `/api/servers/join/${s.server.inviteCode}`, { token: s.outsider.token })).status).toBe(200);
      await call('POST', `/api/servers/join/${s.server.inviteCode}`, { token: s.outsider.token });
      await settled(co);
      expect(co.events).toEqual([['ChannelMessage', expect.objectContaining({ channelId: s.text.id, sender_id: s.outsider.id, isSystem: true, systemEvent: 'member_joined', nickname: s.outsider.nickname })]]);
      const lines = (await call('GET', `/api/servers/${s.server.id}/channels/${s.text.id}/messages`, { token: s.owner.token })).json;
      expect(lines.filter((m) => m.isSystem).map((m) => m.sender_id)).toEqual([s.member.id, s.outsider.id]);
    } finally {
      await co.stop();
    }
  });
});

describe('changes of the server', () => {
  it('every change reaches each member once as ServerUpdated; a repeated join and outsiders get nothing', async () => {
    const s = await community();
    const [co, cm, cx] = await Promise.all([s.owner, s.member, s.outsider].map((u) => svc.connect(u.token, 'ServerUpdated')));
    try {
      const path = `/api/servers/${s.server.id}`;
      const form = new FormData();
      form.append('avatar', new Blob([png(4, 4)]), 'a.png');
      const changes = [
        ['PUT', path, { name: 'Новый клуб' }],
        ['POST', `${path}/avatar`, form],
        ['POST', `${path}/channels`, { name: 'новости', type: 'text', categoryId: s.category.id }],
        ['DELETE', `${path}/channels/${s.voice.id}`],
        ['POST', `${path}/categories`, { name: 'Ещё' }],
        ['DELETE', `${path}/categories/${s.category.id}`],
      ];
      for (const [method, url, body] of changes) {
        const answer = await call(method, url, { token: s.owner.token, ...(body instanceof FormData ? { raw: body } : { body }) });
        expect(answer.status, `${method} ${url}`).toBeLessThan(300);
      }
      // A refused change tells no one.
      expect((await call('PUT', path, { token: s.member.token, body: { name: 'Захват' } })).status).toBe(403);
      await call('POST', `/api/servers/join/${s.server.inviteCode}`, { token: s.member.token });
      await Promise.all([co, cm, cx].map(settled));
      const expected = changes.map(() => ['ServerUpdated', { serverId: s.server.id }]);
      expect(co.events).toEqual(expected);
      expect(cm.events).toEqual(expected);
      expect(cx.events).toEqual([]);
      // A newcomer is a change for those already there.
      expect((await call('POST', `/api/servers/join/${s.server.inviteCode}`, { token: s.outsider.token })).status).toBe(200);
      await Promise.all([co, cx].map(settled));
      expect(co.events).toHaveLength(changes.length + 1);
      expect(cx.events).toEqual([['ServerUpdated', { serverId: s.server.id }]]);
    } finally {
      await Promise.all([co, cm, cx].map((x) => x.stop()));
    }
  });
});

describe('channel messages', () => {
  it('SendChannelMessage stores the text and every member, the sender included, gets it once with its id', async () => {
    const s = await community();
    const [co, cm, cx] = await Promise.all([s.owner, s.member, s.outsider].map((u) => svc.connect(u.token, 'ChannelMessage', 'UserTyping')));
    try {
      const stored = await cm.invoke('SendChannelMessage', s.text.id, '  всем привет  ');
      expect(stored).toMatchObject({ channelId: s.text.id, sender_id: s.member.id, text: 'всем привет', isSystem: false });
      await cm.invoke('Typing', 'channel', s.text.id);
      await Promise.all([co, cm, cx].map(settled));
      expect(co.events).toEqual([['ChannelMessage', stored], ['UserTyping', expect.objectContaining({ userId: s.member.id, targetType: 'channel' })]]);
      expect(cm.events).toEqual([['ChannelMessage', stored]]);
      expect(cx.events).toEqual([]);
    } finally {
      await Promise.all([co, cm, cx].map((c) => c.stop()));
    }
  });

  it('a reply keeps the id of the message replied to; one to a message of another channel, or not an id, is refused', async () => {
    const s = await community();
    const other = (await call('POST', `/api/servers/${s.server.id}/channels`, { token: s.owner.token, body: { name: 'другой', type: 'text' } })).json;
    const co = await svc.connect(s.owner.token, 'ChannelMessage');
    const cm = await svc.connect(s.member.token);
    try {
      const first = await co.invoke('SendChannelMessage', s.text.id, 'вопрос');
      const elsewhere = await co.invoke('SendChannelMessage', other.id, 'в другом');
      const reply = await cm.invoke('SendChannelMessage', s.text.id, 'ответ', { replyToId: first.id });
      expect(reply).toMatchObject({ text: 'ответ', replyToId: first.id });
      await settled(co);
      expect(co.events.at(-1)).toEqual(['ChannelMessage', reply]);
      const history = (await call('GET', `/api/servers/${s.server.id}/channels/${s.text.id}/messages`, { token: s.owner.token })).json;
      expect(history.at(-1)).toMatchObject({ id: reply.id, replyToId: first.id });
      for (const bad of [elsewhere.id, 999999, '1', 1.5]) {
        await expect(cm.invoke('SendChannelMessage', s.text.id, 'мимо', { replyToId: bad })).rejects.toThrow(/Сообщение для ответа не найдено/);
      }
      expect(await cm.invoke('SendChannelMessage', s.text.id, 'без ответа', { replyToId: null })).toMatchObject({ replyToId: null });
    } finally {
      await Promise.all([co.stop(), cm.stop()]);
    }
  });

  // Each row: who sends, to which channel, the text, and the hub's error.
  const refusals = [
    ['an outsider', 'outsider', (s) => s.text.id, 'hi', /Канал не найден/],
    ['into a voice channel', 'member', (s) => s.voice.id, 'hi', /голосовой/],
    ['an empty text', 'member', (s) => s.text.id, '   ', /Текст/],
    ['a text that is not text', 'member', (s) => s.text.id, { a: 1 }, /строкой/],
    ['a channel id that is not a number', 'member', () => '1', 'hi', /идентификатор/],
  ];
  it.each(refusals)('SendChannelMessage refuses %s', async (_name, who, channel, text, error) => {
    const s = await community();
    const co = await svc.connect(s.owner.token, 'ChannelMessage');
    const caller = await svc.connect(s[who].token);
    try {
      await expect(caller.invoke('SendChannelMessage', channel(s), text)).rejects.toThrow(error);
      await settled(co);
      expect(co.events).toEqual([]);
    } finally {
      await Promise.all([co.stop(), caller.stop()]);
    }
  });

  it('a member who blocked the sender does not get the sender\'s channel messages', async () => {
    const s = await community();
    await call('POST', '/api/block', { token: s.owner.token, body: { user_id: s.member.id } });
    const co = await svc.connect(s.owner.token, 'ChannelMessage');
    const cm = await svc.connect(s.member.token);
    try {
      await cm.invoke('SendChannelMessage', s.text.id, 'hi');
      await settled(co);
      expect(co.events).toEqual([]);
    } finally {
      await Promise.all([co.stop(), cm.stop()]);
    }
  });

  it('uploads and catalogue music reach the members; an outsider cannot upload', async () => {
    const s = await community();
    const co = await svc.connect(s.owner.token, 'ChannelMessage');
    const form = () => {
      const f = new FormData();
      f.append('file', new Blob([Buffer.from('ID3 music')]), 'Группа — Песня.mp3');
      f.append('attachmentType', 'music');
      f.append('attachmentMeta', JSON.stringify({ title: 'Песня', artist: 'Группа' }));
      return f;
    };
    const path = `/api/servers/${s.server.id}/channels/${s.text.id}/messages`;
    try {
      expect((await call('POST', `${path}/upload`, { token: s.outsider.token, raw: form() })).status).toBe(404);
      const uploaded = await call('POST', `${path}/upload`, { token: s.member.token, raw: form() });
      expect(uploaded.status).toBe(201);
      expect(uploaded.json).toMatchObject({ attachmentType: 'music', attachmentName: 'Группа — Песня.mp3' });
      const [track] = (await call('GET', '/api/music/home', { token: s.member.token })).json[0].tracks;
      const music = await call('POST', `${path}/send-music`, { token: s.member.token, body: { trackId: track.id, audioUrl: 'http://evil/' } });
      expect(music.json).toMatchObject({ attachmentType: 'music', attachmentUrl: track.audioUrl });
      await settled(co);
      expect(co.events.map(([, m]) => m.id)).toEqual([uploaded.json.id, music.json.id]);
    } finally {
      await co.stop();
    }
  });
});
