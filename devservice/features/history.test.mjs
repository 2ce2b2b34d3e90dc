// Long histories are answered whole but page by page: the answer waits for a client that reads
// slowly instead of being built at once, so the service goes on with other requests meanwhile (a
// message sent while the answer is on its way is part of it), and nothing is lost, repeated or
// reordered between pages.
import { get } from 'node:http';
import { describe, expect, it } from 'vitest';
import { useService } from '../test/helpers.mjs';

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
