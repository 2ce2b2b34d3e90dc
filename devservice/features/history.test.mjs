// Long histories are answered whole but page by page: the answer waits for a client that reads
// slowly instead of being built at once, so the service goes on with other requests meanwhile (a
// message sent while the answer is on its way is part of it), and nothing is lost, repeated or
// reordered between pages.
import { get } from 'node:http';
import { describe, expect, it } from 'vitest';
import { useService } from '../test/helpers.mjs';
import { messageRecord as directRecord } from './conversations.js';
import { messageRecord as channelRecord } from './servers.js';

const svc = useService();
const { call, newUser } = svc;

// Far more than the socket buffers between two local processes hold, so the answer has to wait.
const MESSAGES = 5000;
const LONG = 'x'.repeat(4000);

/** Starts a GET and resolves with the response once its head is there; its body is not read yet. */
const openUnread = (path, token) =>
  new Promise((resolve, reject) => get(svc.base + path, { headers: { Authorization: `Bearer ${token}` } }, resolve).on('error', reject));

const readAll = (response) =>
  new Promise((resolve) => {
    const chunks = [];
    response.on('data', (chunk) => chunks.push(chunk));
    response.on('end', () => resolve(JSON.parse(Buffer.concat(chunks).toString('utf8'))));
  });

// Each row: a conversation with a long history written straight into the database, its history path,
// and a send to it by a member.
const conversations = [
  [
    'a direct conversation',
    async () => {
      const [a, b] = [await newUser(), await newUser()];
      const insert = svc.service.db.prepare('INSERT INTO direct_messages (sender_id, receiver_id, text, created_at, hidden_for_receiver) VALUES (?, ?, ?, ?, ?)');
      svc.service.db.transaction(() => {
        // Every tenth message is one the reader deleted for themselves.
        for (let i = 0; i < MESSAGES; i++) insert.run(i % 2 ? a.id : b.id, i % 2 ? b.id : a.id, `${i} ${LONG}`, new Date().toISOString(), i % 2 === 0 && i % 10 === 0 ? 1 : 0);
      })();
      return {
        reader: a,
        path: `/api/messages/${b.id}`,
        expected: Array.from({ length: MESSAGES }, (_, i) => i).filter((i) => !(i % 2 === 0 && i % 10 === 0)),
        send: async (text) => expect((await call('POST', '/api/messages', { token: b.token, body: { receiverId: a.id, text } })).status).toBe(201),
      };
    },
  ],
  [
    'a server text channel',
    async () => {
      const [owner, member] = [await newUser(), await newUser()];
      const created = (await call('POST', '/api/servers', { token: owner.token, body: { name: 'Клуб' } })).json;
      const server = (await call('GET', `/api/servers/${created.id}`, { token: owner.token })).json;
      await call('POST', `/api/servers/join/${server.inviteCode}`, { token: member.token });
      const channel = server.channels.find((c) => c.type === 'text');
      svc.service.db.prepare('DELETE FROM server_messages WHERE channel_id = ?').run(channel.id);
      const insert = svc.service.db.prepare('INSERT INTO server_messages (channel_id, sender_id, text, created_at) VALUES (?, ?, ?, ?)');
      svc.service.db.transaction(() => {
        for (let i = 0; i < MESSAGES; i++) insert.run(channel.id, i % 2 ? owner.id : member.id, `${i} ${LONG}`, new Date().toISOString());
      })();
      return {
        reader: owner,
        path: `/api/servers/${server.id}/channels/${channel.id}/messages`,
        expected: Array.from({ length: MESSAGES }, (_, i) => i),
        send: async (text) => {
          const hub = await svc.connect(member.token);
          await hub.invoke('SendChannelMessage', channel.id, text);
          await hub.stop();
        },
      };
    },
  ],
];

describe('long histories', { timeout: 60000 }, () => {
  it.each(conversations)('%s: whole, in order, and a message sent while it is read comes with it', async (_what, make) => {
    const { reader, path, expected, send } = await make();
    const response = await openUnread(path, reader.token);
    expect(response.statusCode).toBe(200);
    // The service answers others while this client has not read a byte of the history.
    expect((await call('GET', '/api/health')).status).toBe(200);
    await send('пока читали');
    const messages = await readAll(response);
    expect(messages.slice(0, -1).map((m) => Number(m.text.split(' ')[0]))).toEqual(expected);
    expect(messages.at(-1).text).toBe('пока читали');
    const ids = messages.map((m) => m.id);
    expect(ids).toEqual([...ids].sort((x, y) => x - y));
  });
});

// The records of a history are written by the database, the pushed ones by the service's code: a
// history must read byte for byte as the records of its rows would. Texts that JSON escapes, text
// that is not well-formed (a lone surrogate), every optional column empty and filled, across a page
// boundary.
const ODD_TEXTS = ['"кавычки" и \\ обратная', 'строка\nвторая\tтаб\r', '\u0000\u0001\u001f\u007f\u0085', '😀 эмодзи 한국어 \u2028\u2029', 'одинокий \ud800 и \udfff', '</script>'];
const ATTACHMENTS = [
  [null, null, null, null, null],
  ['music', '/api/music/audio/0123456789abcdef', 'песня \ud83d.mp3', 12345, JSON.stringify({ title: 'Т"\\', cover: '' })],
  ['file', '/uploads/files/abcdefgh.txt', 'a\nb', 0, ''],
];
const oddRow = (i) => [ODD_TEXTS[i % ODD_TEXTS.length], ...ATTACHMENTS[i % ATTACHMENTS.length]];

const rawBody = async (path, token) => {
  const response = await openUnread(path, token);
  const chunks = [];
  for await (const chunk of response) chunks.push(chunk);
  return Buffer.concat(chunks);
};

describe('history records', () => {
  it('a direct conversation reads as its records', async () => {
    const [a, b] = [await newUser(), await newUser()];
    const insert = svc.service.db.prepare(
      `INSERT INTO direct_messages (sender_id, receiver_id, text, created_at, read_at, listened_at, reply_to_id,
         attachment_type, attachment_url, attachment_name, attachment_size, attachment_meta) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`,
    );
    for (let i = 0; i < 150; i++) {
      const [text, ...attachment] = oddRow(i);
      insert.run(i % 2 ? a.id : b.id, i % 2 ? b.id : a.id, text, `2026-01-01T00:00:${i}`, i % 3 ? '2026-01-02' : null, i % 4 ? null : '2026-01-03', i % 5 ? null : i, ...attachment);
    }
    const rows = svc.service.db.prepare('SELECT * FROM direct_messages WHERE sender_id IN (?, ?) AND receiver_id IN (?, ?) ORDER BY id').all(a.id, b.id, a.id, b.id);
    expect((await rawBody(`/api/messages/${b.id}`, a.token)).toString('latin1')).toBe(Buffer.from(JSON.stringify(rows.map(directRecord))).toString('latin1'));
  });

  it('a server channel reads as its records', async () => {
    const [owner, member] = [await newUser(), await newUser()];
    const created = (await call('POST', '/api/servers', { token: owner.token, body: { name: 'Записи' } })).json;
    const server = (await call('GET', `/api/servers/${created.id}`, { token: owner.token })).json;
    await call('POST', `/api/servers/join/${server.inviteCode}`, { token: member.token });
    svc.service.db.prepare("UPDATE users SET avatar = '/uploads/avatars/abcdefgh.png' WHERE id = ?").run(member.id);
    const channel = server.channels.find((c) => c.type === 'text');
    const insert = svc.service.db.prepare(
      `INSERT INTO server_messages (channel_id, sender_id, text, created_at, reply_to_id, system_event,
         attachment_type, attachment_url, attachment_name, attachment_size, attachment_meta) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`,
    );
    for (let i = 0; i < 150; i++) {
      const [text, ...attachment] = oddRow(i);
      insert.run(channel.id, i % 2 ? owner.id : member.id, text, `2026-01-01T00:00:${i}`, i % 5 ? null : i, i % 7 ? null : 'joined', ...attachment);
    }
    const rows = svc.service.db
      .prepare('SELECT m.*, u.nickname, u.avatar FROM server_messages m JOIN users u ON u.id = m.sender_id WHERE m.channel_id = ? ORDER BY m.id')
      .all(channel.id);
    expect(rows.length).toBeGreaterThan(150);
    const path = `/api/servers/${server.id}/channels/${channel.id}/messages`;
    expect((await rawBody(path, owner.token)).toString('latin1')).toBe(Buffer.from(JSON.stringify(rows.map(channelRecord))).toString('latin1'));
  });
});
