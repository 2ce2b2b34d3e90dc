// Repeated sends: a send repeated with the same client id (after an answer lost on the way) stores
// one message and answers with it, for direct, group and server-channel messages, over REST and
// the hub, through the real SignalR client; the receivers hear of it once.
import { beforeAll, describe, expect, it } from 'vitest';
import { settled, useService } from '../test/helpers.mjs';

const svc = useService();
const { call, newUser } = svc;

describe('a send repeated with its client id is stored once', () => {
  let sender;
  let other;
  let group;
  let channelId;
  let serverId;
  beforeAll(async () => {
    [sender, other] = [await newUser(), await newUser()];
    group = (await call('POST', '/api/groups', { token: sender.token, body: { name: 'Повторы', memberIds: [other.id] } })).json;
    serverId = (await call('POST', '/api/servers', { token: sender.token, body: { name: 'Повторы' } })).json.id;
    const server = (await call('GET', `/api/servers/${serverId}`, { token: sender.token })).json;
    expect((await call('POST', `/api/servers/join/${server.inviteCode}`, { token: other.token })).status).toBe(200);
    channelId = server.channels.find((c) => c.type === 'text').id;
  });

  // Each row: the conversation kind, how to send a text with a client id (resolving to the stored
  // record), the history as the sender sees it, and the event the other member hears.
  const kinds = [
    [
      'direct, REST',
      (text, clientId) => call('POST', '/api/messages', { token: sender.token, body: { receiverId: other.id, text, clientId } }).then((r) => r.json),
      async () => (await call('GET', `/api/messages/${other.id}`, { token: sender.token })).json,
      'ReceiveMessage',
    ],
    [
      'group, REST',
      (text, clientId) => call('POST', `/api/groups/${group.id}/messages`, { token: sender.token, body: { text, clientId } }).then((r) => r.json),
      async () => (await call('GET', `/api/groups/${group.id}/messages`, { token: sender.token })).json.filter((m) => !m.isSystem),
      'GroupMessage',
    ],
    [
      'server channel, hub',
      async (text, clientId) => {
        const hub = await svc.connect(sender.token);
        try {
          return await hub.invoke('SendChannelMessage', channelId, text, { clientId });
        } finally {
          await hub.stop();
        }
      },
      async () => (await call('GET', `/api/servers/${serverId}/channels/${channelId}/messages`, { token: sender.token })).json.filter((m) => !m.isSystem),
      'ChannelMessage',
    ],
  ];

  it.each(kinds)('%s', async (kind, send, history, event) => {
    const id = (n) => `${kind.split(',')[0].replace(' ', '-')}-${n}-aaaa`;
    const listener = await svc.connect(other.token, event);
    const before = (await history()).length;
    const first = await send('один раз', id(1));
    // The repeat comes on a new connection, as after a reload; the text differs to show it is not stored.
    const repeat = await send('один раз (повтор)', id(1));
    const fresh = await send('один раз', id(2));
    expect(first.id).toBeGreaterThan(0);
    expect(repeat).toEqual(first);
    expect(fresh.id).not.toBe(first.id);
    const after = await history();
    expect(after.length - before).toBe(2);
    expect(after.filter((m) => m.id === first.id)).toHaveLength(1);
    await settled(listener);
    expect(listener.events.map(([, payload]) => payload.id)).toEqual([first.id, fresh.id]);
    await listener.stop();
  });

  it('client ids are per sender, checked, and never reused across kinds', async () => {
    const clientId = 'shared-id-123';
    const mine = (await call('POST', '/api/messages', { token: sender.token, body: { receiverId: other.id, text: 'a', clientId } })).json;
    const theirs = (await call('POST', '/api/messages', { token: other.token, body: { receiverId: sender.id, text: 'b', clientId } })).json;
    expect(theirs.id).not.toBe(mine.id);
    expect(theirs.text).toBe('b');
    const groupReuse = await call('POST', `/api/groups/${group.id}/messages`, { token: sender.token, body: { text: 'c', clientId } });
    expect(groupReuse.status).toBe(400);
    for (const bad of ['short', 'x'.repeat(65), '../../etc', 42]) {
      const answer = await call('POST', '/api/messages', { token: sender.token, body: { receiverId: other.id, text: 'd', clientId: bad } });
      expect(answer.status).toBe(400);
    }
  });

  it('a repeat of a message since deleted for both is not stored again', async () => {
    const clientId = 'deleted-0001';
    const first = (await call('POST', '/api/messages', { token: sender.token, body: { receiverId: other.id, text: 'удалю', clientId } })).json;
    expect((await call('DELETE', `/api/messages/${first.id}/all`, { token: sender.token })).status).toBe(200);
    const repeat = await call('POST', '/api/messages', { token: sender.token, body: { receiverId: other.id, text: 'удалю', clientId } });
    expect(repeat.status).toBe(404);
    const history = (await call('GET', `/api/messages/${other.id}`, { token: sender.token })).json;
    expect(history.some((m) => m.text === 'удалю')).toBe(false);
  });
});
