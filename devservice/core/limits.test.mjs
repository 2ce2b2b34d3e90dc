// Flood limits through real HTTP and the official SignalR client: every way of sending something
// counts against one rate per user, registration and sign-in guesses are held per address and per
// login without locking out the others behind the same address, and a hub connection that floods
// anything, or calls with a list of arguments no method takes, is refused alone.
import { describe, expect, it } from 'vitest';
import WebSocket from 'ws';
import { useService } from '../test/helpers.mjs';
import { png } from '../test/pictures.mjs';

const SENDS = 3;

describe('sending rate per user', { timeout: 60000 }, () => {
  const svc = useService({ limits: { sendsPerUser: { burst: SENDS, perSecond: 0.001 } } });
  const { call, newUser } = svc;

  let counter = 0;
  /**
   * A fresh owner and member sharing a group, a server and a broadcast channel: the owner has sent
   * one post, the member one message, so each has one send fewer left.
   */
  async function fixture() {
    const [owner, member] = [await newUser(), await newUser()];
    const group = (await call('POST', '/api/groups', { token: owner.token, body: { name: 'Команда', memberIds: [member.id] } })).json;
    const created = (await call('POST', '/api/servers', { token: owner.token, body: { name: 'Клуб' } })).json;
    const server = (await call('GET', `/api/servers/${created.id}`, { token: owner.token })).json;
    await call('POST', `/api/servers/join/${server.inviteCode}`, { token: member.token });
    const channel = (await call('POST', '/api/channels', { token: owner.token, body: { name: 'Новости', slug: `rate-${++counter}`, description: '' } })).json;
    await call('POST', `/api/channels/${channel.id}/subscribe`, { token: member.token });
    const post = (await call('POST', `/api/channels/${channel.id}/posts`, { token: owner.token, body: { text: 'первая', asChannel: true } })).json;
    const tracks = (await call('GET', '/api/music/home', { token: owner.token })).json.find((s) => s.id === 'library').tracks;
    const message = (await call('POST', '/api/messages', { token: member.token, body: { receiverId: owner.id, text: 'привет' } })).json;
    const chat = `/api/servers/${server.id}/channels/${server.channels.find((c) => c.type === 'text').id}`;
    return { owner, member, group, server, chat, channel, post, track: tracks[0], message };
  }
  const file = (fields = {}) => {
    const form = new FormData();
    form.append('file', new Blob([Buffer.from('заметка')]), 'note.txt');
    for (const [key, value] of Object.entries(fields)) form.append(key, value);
    return form;
  };
  const avatar = () => {
    const form = new FormData();
    form.append('avatar', new Blob([png(64, 64)]), 'a.png');
    return form;
  };
  const music = (f) => ({ trackId: f.track.id, title: 't', artist: 'a', audioUrl: f.track.audioUrl, cover: '', duration: '0:01' });

  // Each row: what is sent, and by whom, as [method, path, { body | raw }] of a fixture.
  const rows = [
    ['a direct message', 'owner', (f) => ['POST', '/api/messages', { body: { receiverId: f.member.id, text: 'ещё' } }]],
    ['a direct file', 'owner', (f) => ['POST', '/api/messages/upload', { raw: file({ receiverId: String(f.member.id) }) }]],
    ['direct music', 'owner', (f) => ['POST', '/api/messages/send-music', { body: { receiverId: f.member.id, ...music(f) } }]],
    ['a forward', 'owner', (f) => ['POST', '/api/messages/forward', { body: { messageIds: [f.message.id], targetUserId: f.member.id } }]],
    ['a group message', 'owner', (f) => ['POST', `/api/groups/${f.group.id}/messages`, { body: { text: 'ещё' } }]],
    ['a group file', 'owner', (f) => ['POST', `/api/groups/${f.group.id}/messages/upload`, { raw: file() }]],
    ['group music', 'owner', (f) => ['POST', `/api/groups/${f.group.id}/messages/send-music`, { body: music(f) }]],
    ['a server channel file', 'owner', (f) => ['POST', `${f.chat}/messages/upload`, { raw: file() }]],
    ['server channel music', 'owner', (f) => ['POST', `${f.chat}/messages/send-music`, { body: music(f) }]],
    ['a comment', 'member', (f) => ['POST', `/api/posts/${f.post.id}/comments`, { body: { text: 'да' } }]],
    ['a profile avatar', 'member', () => ['POST', '/api/profile/avatar', { raw: avatar() }]],
    ['a group avatar', 'owner', (f) => ['POST', `/api/groups/${f.group.id}/avatar`, { raw: avatar() }]],
    ['a server avatar', 'owner', (f) => ['POST', `/api/servers/${f.server.id}/avatar`, { raw: avatar() }]],
    ['a channel avatar', 'owner', (f) => ['POST', `/api/channels/${f.channel.id}/avatar`, { raw: avatar() }]],
  ];

  it.each(rows)('%s counts against the sender only', async (_what, who, request) => {
    const f = await fixture();
    const answers = [];
    for (let i = 0; i < SENDS; i++) {
      const [method, path, options] = request(f);
      answers.push(await call(method, path, { token: f[who].token, ...options }));
    }
    for (const answer of answers.slice(0, -1)) expect(answer.status, answer.text).toBeLessThan(300);
    const refused = answers.at(-1);
    expect(refused.status).toBe(429);
    expect(refused.json.error).toMatch(/^Слишком много отправок подряд\. Попробуйте снова через \d+ с$/);
    expect(Number(refused.headers.get('retry-after'))).toBeGreaterThan(0);
    // Someone else sends on; reading is not sending.
    const other = await newUser();
    expect((await call('POST', '/api/messages', { token: other.token, body: { receiverId: f.owner.id, text: 'я тут' } })).status).toBe(201);
    expect((await call('GET', `/api/messages/${f.member.id}`, { token: f.owner.token })).status).toBe(200);
  });
});

describe('registration and sign-in per address and login', { timeout: 30000 }, () => {
  const svc = useService({
    limits: {
      registrationsPerAddress: { burst: 2, perSecond: 0.001 },
      loginsPerLoginAndAddress: { burst: 3, perSecond: 0.001 },
      loginsPerLogin: { burst: 6, perSecond: 0.001 },
    },
  });
  const register = (login, nickname, extra = {}) => svc.call('POST', '/api/register', { body: { login, nickname, password: 'secret1', ...extra } });
  const login = (loginValue, password) => svc.call('POST', '/api/login', { body: { login: loginValue, password } });

  it('refuses unknown keys and stops a burst of new accounts from one address', async () => {
    const unknown = await register('extra@test.local', 'Extra', { isAdmin: true });
    expect(unknown.status).toBe(400);
    expect(unknown.json.error).toBe('Неизвестное поле «isAdmin»');
    // Refused requests cost nothing; the third account in a row does.
    expect((await register('x', 'Short')).status).toBe(400);
    expect((await register('victim@test.local', 'Victim')).status).toBe(201);
    expect((await register('bystander@test.local', 'Bystander')).status).toBe(201);
    const third = await register('third@test.local', 'Third');
    expect(third.status).toBe(429);
    expect(third.json.error).toMatch(/^Слишком много регистраций\. Попробуйте снова через \d+ с$/);
    expect(Number(third.headers.get('retry-after'))).toBeGreaterThan(0);
  });

  it('holds guesses at one login without locking out the others behind the same address', async () => {
    // [who signs in, password, status], in order, all from 127.0.0.1.
    const steps = [
      ['victim@test.local', 'guess-1', 401],
      ['victim@test.local', 'guess-2', 401],
      ['victim@test.local', 'guess-3', 401],
      ['victim@test.local', 'guess-4', 429],
      ['victim@test.local', 'secret1', 429],
      ['bystander@test.local', 'secret1', 200],
      ['bystander@test.local', 'wrong-once', 401],
      ['bystander@test.local', 'secret1', 200],
      ['bystander@test.local', 'secret1', 200],
      ['bystander@test.local', 'secret1', 200],
      ['ghost@test.local', 'guess', 401],
    ];
    const statuses = [];
    for (const [who, password] of steps) statuses.push((await login(who, password)).status);
    expect(statuses).toEqual(steps.map(([, , status]) => status));
    const held = await login('victim@test.local', 'guess-5');
    expect(held.json.error).toMatch(/^Слишком много попыток входа\. Попробуйте снова через \d+ с$/);
    expect(Number(held.headers.get('retry-after'))).toBeGreaterThan(0);
  });
});

describe('hub floods and argument lists', { timeout: 30000 }, () => {
  const svc = useService({ limits: { hubOtherMessagesPerConnection: { burst: 20, perSecond: 5 } } });

  /** A raw hub socket after the handshake: what a client of its own could send. */
  async function rawHub(token) {
    const socket = new WebSocket(`${svc.base.replace('http', 'ws')}/hub?access_token=${encodeURIComponent(token)}`);
    socket.received = '';
    socket.on('message', (data) => (socket.received += data.toString()));
    await new Promise((resolve, reject) => socket.once('open', resolve).once('error', reject));
    socket.send('{"protocol":"json","version":1}\u001e');
    socket.closed = new Promise((resolve) => socket.once('close', resolve));
    return socket;
  }

  const floods = [
    ['pings', { type: 6 }],
    ['completions', { type: 3, invocationId: '1', result: null }],
    ['stream items', { type: 2, invocationId: '1', item: 1 }],
    ['cancellations', { type: 5, invocationId: '1' }],
  ];
  it.each(floods)('a connection flooding %s is closed; the others and the service go on', async (_what, message) => {
    const [flooder, bystander] = [await svc.newUser(), await svc.newUser()];
    const other = await svc.connect(bystander.token);
    const socket = await rawHub(flooder.token);
    const frame = `${JSON.stringify(message)}\u001e`.repeat(5000);
    for (let i = 0; i < 20 && socket.readyState === WebSocket.OPEN; i++) socket.send(frame);
    await socket.closed;
    expect(socket.received).toContain('"error":"Слишком много сообщений"');
    await other.invoke('SetActive');
    expect((await svc.call('GET', '/api/health')).status).toBe(200);
    await other.stop();
  });

  const argumentLists = [
    ['100 000 arguments', 'CallEnd', Array.from({ length: 100000 }, () => 0), 'Слишком много аргументов'],
    ['nine arguments', 'SetActive', Array.from({ length: 9 }, () => 'x'), 'Слишком много аргументов'],
    ['one argument of 100 000 items', 'JoinRoom', [Array.from({ length: 100000 }, () => 0)], 'Неверный идентификатор комнаты'],
    ['a text of 900 000 characters', 'SendChannelMessage', [1, 'x'.repeat(900000)], 'Канал не найден'],
  ];
  it.each(argumentLists)('%s is a clear refusal, not a logged failure', async (_what, method, args, error) => {
    const user = await svc.newUser();
    const connection = await svc.connect(user.token);
    const logged = svc.logged.length;
    await expect(connection.invoke(method, ...args)).rejects.toThrow(error);
    // The connection stays usable.
    await connection.invoke('SetActive');
    expect(svc.logged.slice(logged)).toEqual([]);
    await connection.stop();
  });
});
