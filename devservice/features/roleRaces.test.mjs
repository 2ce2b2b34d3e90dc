// Roles are checked when a change lands, not when its request begins: each row holds a request in
// flight (its body not yet complete), lets another request take the sender's role or place away,
// then completes the held one, which must be refused and change nothing. Groups, servers and
// broadcast channels, over real HTTP.
import { describe, expect, it } from 'vitest';
import { useService } from '../test/helpers.mjs';

const svc = useService();
const { call, newUser, heldCall } = svc;

let counter = 0;

/** A group (owner, admin, member, target, outsider), a server with a member, a broadcast channel with a subscriber. */
async function world() {
  const [owner, admin, member, target, outsider] = await Promise.all([1, 2, 3, 4, 5].map(() => newUser()));
  const group = (await call('POST', '/api/groups', { token: owner.token, body: { name: 'Команда', memberIds: [admin.id, member.id, target.id] } })).json;
  await call('POST', `/api/groups/${group.id}/members/${admin.id}/role`, { token: owner.token, body: { role: 'admin' } });
  const server = (await call('POST', '/api/servers', { token: owner.token, body: { name: 'Клуб' } })).json;
  const channel = (await call('POST', '/api/channels', { token: owner.token, body: { name: 'Новости', slug: `race-${++counter}`, description: '' } })).json;
  await call('POST', `/api/channels/${channel.id}/subscribe`, { token: member.token });
  const post = (await call('POST', `/api/channels/${channel.id}/posts`, { token: owner.token, body: { text: 'первая' } })).json;
  return {
    owner, admin, member, target, outsider, group, server, channel, post,
    groupPath: `/api/groups/${group.id}`,
    serverPath: `/api/servers/${server.id}`,
    channelPath: `/api/channels/${channel.id}`,
  };
}

const groupOf = async (w) => (await call('GET', w.groupPath, { token: w.owner.token })).json;
const roles = async (w) => Object.fromEntries((await groupOf(w)).members.map((m) => [m.userId, m.role]));

// Each row: the held request (who sends it, method, path, body), the racing change, the status the
// held request then gets, and a check that it changed nothing.
const rows = [
  ['group: an admin renames while removed',
    (w) => ['admin', 'PATCH', w.groupPath, { name: 'Захвачено' }],
    (w) => call('DELETE', `${w.groupPath}/members/${w.admin.id}`, { token: w.owner.token }),
    403, async (w) => expect((await groupOf(w)).group.name).toBe('Команда')],
  ['group: an admin renames while demoted',
    (w) => ['admin', 'PATCH', w.groupPath, { name: 'Захвачено' }],
    (w) => call('POST', `${w.groupPath}/members/${w.admin.id}/role`, { token: w.owner.token, body: { role: 'member' } }),
    403, async (w) => expect((await groupOf(w)).group.name).toBe('Команда')],
  ['group: an admin adds a member while removed',
    (w) => ['admin', 'POST', `${w.groupPath}/members`, { userIds: [w.outsider.id] }],
    (w) => call('DELETE', `${w.groupPath}/members/${w.admin.id}`, { token: w.owner.token }),
    403, async (w) => expect((await roles(w))[w.outsider.id]).toBeUndefined()],
  ['group: a member posts while removed',
    (w) => ['member', 'POST', `${w.groupPath}/messages`, { text: 'после удаления' }],
    (w) => call('DELETE', `${w.groupPath}/members/${w.member.id}`, { token: w.owner.token }),
    403, async (w) => {
      const history = (await call('GET', `${w.groupPath}/messages`, { token: w.owner.token })).json;
      expect(history.filter((m) => m.text === 'после удаления')).toEqual([]);
    }],
  ['group: two ownership transfers at once leave one owner',
    (w) => ['owner', 'POST', `${w.groupPath}/transfer`, { newOwnerId: w.target.id }],
    (w) => call('POST', `${w.groupPath}/transfer`, { token: w.owner.token, body: { newOwnerId: w.admin.id } }),
    403, async (w) => {
      const now = await roles(w);
      expect([now[w.admin.id], now[w.owner.id], now[w.target.id]]).toEqual(['owner', 'admin', 'member']);
      expect(Object.values(now).filter((role) => role === 'owner')).toHaveLength(1);
    }],
  ['group: the former owner changes a role after handing over',
    (w) => ['owner', 'POST', `${w.groupPath}/members/${w.target.id}/role`, { role: 'admin' }],
    (w) => call('POST', `${w.groupPath}/transfer`, { token: w.owner.token, body: { newOwnerId: w.admin.id } }),
    403, async (w) => expect((await roles(w))[w.target.id]).toBe('member')],
  ['server: the owner renames a server deleted meanwhile',
    (w) => ['owner', 'PUT', w.serverPath, { name: 'Призрак' }],
    (w) => call('DELETE', w.serverPath, { token: w.owner.token }),
    404, async (w) => expect((await call('GET', '/api/servers', { token: w.owner.token })).json).toEqual([])],
  ['server: the owner adds a category to a server deleted meanwhile',
    (w) => ['owner', 'POST', `${w.serverPath}/categories`, { name: 'Призрак' }],
    (w) => call('DELETE', w.serverPath, { token: w.owner.token }),
    404, async () => {}],
  ['broadcast channel: a subscriber comments while unsubscribing',
    (w) => ['member', 'POST', `/api/posts/${w.post.id}/comments`, { text: 'после отписки' }],
    (w) => call('DELETE', `${w.channelPath}/subscribe`, { token: w.member.token }),
    403, async (w) => expect((await call('GET', `/api/posts/${w.post.id}/comments`, { token: w.owner.token })).json).toEqual([])],
  ['broadcast channel: a subscriber comments while the owner turns comments off',
    (w) => ['member', 'POST', `/api/posts/${w.post.id}/comments`, { text: 'после запрета' }],
    (w) => call('PUT', w.channelPath, { token: w.owner.token, body: { allowComments: false } }),
    403, async (w) => expect((await call('GET', `/api/posts/${w.post.id}/comments`, { token: w.owner.token })).json).toEqual([])],
  ['broadcast channel: a subscriber comments while the owner blocks them',
    (w) => ['member', 'POST', `/api/posts/${w.post.id}/comments`, { text: 'после блокировки' }],
    (w) => call('POST', '/api/block', { token: w.owner.token, body: { user_id: w.member.id } }),
    403, async (w) => expect((await call('GET', `/api/posts/${w.post.id}/comments`, { token: w.owner.token })).json).toEqual([])],
];

describe('role changes racing their own removal', { timeout: 20000 }, () => {
  it.each(rows)('%s', async (_label, held, race, status, unchanged) => {
    const w = await world();
    const [who, method, path, body] = held(w);
    const inFlight = await heldCall(method, path, { token: w[who].token, body });
    expect((await race(w)).status).toBeLessThan(300);
    const answer = await inFlight.release();
    expect(answer.status).toBe(status);
    expect(answer.json.error).toMatch(/[А-Яа-я]/);
    await unchanged(w);
  });
});
