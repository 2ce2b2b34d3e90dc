// Privacy settings and blocks against every way the data leaves the service: each row sets one
// choice of the owner O (or a block either way) towards another user V, then tries every path -
// REST answers, hub events through the official SignalR client, group adds and group delivery.
import { describe, expect, it } from 'vitest';
import { recordEvents, settled, useService } from '../test/helpers.mjs';

const INTERVAL_MS = 50;
const svc = useService({ limits: { presenceIntervalMs: INTERVAL_MS } });
const { call } = svc;

const PATHS = [
  'history: O read V’s message, as V sees it',
  'history: V read O’s message, as O sees it',
  'event: MessagesRead to V',
  'event: MessagesRead to O',
  'profile: online',
  'profile: last seen',
  'conversation list: online',
  'contacts list: online',
  'event: PresenceChanged online',
  'event: PresenceChanged last seen',
  'message V→O',
  'message O→V',
  'event: typing V→O in the chat',
  'event: typing O→V in the chat',
  'event: typing V→O in a group',
  'group add of O by V',
  'group add of V by O',
  'event: group message V→O',
  'event: group message O→V',
];
const RECEIPTS = PATHS.slice(0, 4);

// [row, how the row is set up (o, v), the paths that must be closed]
const ROWS = [
  ['nothing set', async () => {}, []],
  ['O sends no read receipts', (o) => privacy(o, { showReadReceipts: false }), RECEIPTS],
  ['O hides online status', (o) => privacy(o, { onlineVisibility: 'none' }), ['profile: online', 'conversation list: online', 'contacts list: online', 'event: PresenceChanged online']],
  ['O shows online status to contacts, V is none', (o) => privacy(o, { onlineVisibility: 'contacts' }), ['profile: online', 'conversation list: online', 'contacts list: online', 'event: PresenceChanged online']],
  ['O hides last seen', (o) => privacy(o, { lastSeenVisibility: 'none' }), ['profile: last seen', 'event: PresenceChanged last seen']],
  ['O takes messages from contacts only', (o) => privacy(o, { whoCanMessage: 'contacts' }), ['message V→O', 'event: typing V→O in the chat']],
  ['O may be added to groups by nobody', (o) => privacy(o, { whoCanAddToGroups: 'none' }), ['group add of O by V']],
  ['O blocked V', (o, v) => block(o, v), PATHS],
  ['V blocked O', (o, v) => block(v, o), PATHS],
];

const privacy = (user, change) => call('PUT', '/api/privacy', { token: user.token, body: change });
const block = (blocker, blocked) => call('POST', '/api/block', { token: blocker.token, body: { user_id: blocked.id } });
const message = (from, to, text) => call('POST', '/api/messages', { token: from.token, body: { receiverId: to.id, text } });
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const EVENTS = ['MessagesRead', 'PresenceChanged', 'UserTyping', 'GroupMessage'];

/** Which paths are open between O and V once `setup` has been applied. */
async function openPaths(setup) {
  const [o, v, third] = [await svc.newUser(), await svc.newUser(), await svc.newUser()];
  const group = (await call('POST', '/api/groups', { token: third.token, body: { name: 'Общая', memberIds: [o.id, v.id] } })).json;
  await call('POST', '/api/contacts', { token: v.token, body: { userId: o.id, displayName: '' } });
  await message(v, o, 'от V');
  await message(o, v, 'от O');
  await setup(o, v);

  const [hubO, hubV] = [recordEvents(svc.hubConnection(o.token), ...EVENTS), recordEvents(svc.hubConnection(v.token), ...EVENTS)];
  await Promise.all([hubO.start(), hubV.start()]);
  try {
    const got = (connection, name, match) => connection.events.some(([event, payload]) => event === name && match(payload));
    await hubO.invoke('SetActive');
    await hubO.invoke('SetIdle');
    await sleep(INTERVAL_MS * 2);
    await hubO.invoke('SetActive');
    await call('POST', `/api/messages/read/${v.id}`, { token: o.token });
    await call('POST', `/api/messages/read/${o.id}`, { token: v.token });
    await hubV.invoke('Typing', 'dm', o.id);
    await hubO.invoke('Typing', 'dm', v.id);
    await hubV.invoke('Typing', 'group', group.id);
    await call('POST', `/api/groups/${group.id}/messages`, { token: v.token, body: { text: 'V в группе' } });
    await call('POST', `/api/groups/${group.id}/messages`, { token: o.token, body: { text: 'O в группе' } });
    const messages = [await message(v, o, 'ещё от V'), await message(o, v, 'ещё от O')];
    const adds = [
      await call('POST', '/api/groups', { token: v.token, body: { name: 'Группа V', memberIds: [o.id] } }),
      await call('POST', '/api/groups', { token: o.token, body: { name: 'Группа O', memberIds: [v.id] } }),
    ];
    await sleep(INTERVAL_MS * 4); // a held-back presence change goes out by now
    await Promise.all([settled(hubO), settled(hubV)]);

    const profile = (await call('GET', `/api/users/${o.id}`, { token: v.token })).json;
    const conversation = (await call('GET', '/api/conversations', { token: v.token })).json.find((c) => c.id === o.id);
    const contact = (await call('GET', '/api/contacts', { token: v.token })).json.find((c) => c.id === o.id);
    const historyOfV = (await call('GET', `/api/messages/${o.id}`, { token: v.token })).json;
    const historyOfO = (await call('GET', `/api/messages/${v.id}`, { token: o.token })).json;
    const readMark = (history, text) => {
      const found = history.find((m) => m.text === text);
      return found.read === 1 && found.readAt !== '';
    };
    const open = {
      'history: O read V’s message, as V sees it': readMark(historyOfV, 'от V'),
      'history: V read O’s message, as O sees it': readMark(historyOfO, 'от O'),
      'event: MessagesRead to V': got(hubV, 'MessagesRead', (p) => p.fromUserId === o.id),
      'event: MessagesRead to O': got(hubO, 'MessagesRead', (p) => p.fromUserId === v.id),
      'profile: online': profile.online,
      'profile: last seen': profile.lastSeenAt !== null,
      'conversation list: online': conversation.online,
      'contacts list: online': contact.online,
      'event: PresenceChanged online': got(hubV, 'PresenceChanged', (p) => p.userId === o.id && p.online),
      'event: PresenceChanged last seen': got(hubV, 'PresenceChanged', (p) => p.userId === o.id && p.lastSeenAt !== null),
      'message V→O': messages[0].status === 201,
      'message O→V': messages[1].status === 201,
      'event: typing V→O in the chat': got(hubO, 'UserTyping', (p) => p.userId === v.id && p.targetType === 'dm'),
      'event: typing O→V in the chat': got(hubV, 'UserTyping', (p) => p.userId === o.id && p.targetType === 'dm'),
      'event: typing V→O in a group': got(hubO, 'UserTyping', (p) => p.userId === v.id && p.targetType === 'group'),
      'group add of O by V': adds[0].status === 201,
      'group add of V by O': adds[1].status === 201,
      'event: group message V→O': got(hubO, 'GroupMessage', (p) => p.senderId === v.id),
      'event: group message O→V': got(hubV, 'GroupMessage', (p) => p.senderId === o.id),
    };
    for (const refused of [...messages, ...adds].filter((answer) => answer.status !== 201)) {
      expect(refused.status).toBe(403);
      expect(refused.json.error).toMatch(/[А-Яа-я]/);
    }
    return open;
  } finally {
    await Promise.all([hubO.stop(), hubV.stop()]);
  }
}

describe('privacy settings and blocks on every path', { timeout: 30000 }, () => {
  it.each(ROWS)('%s', async (_row, setup, closed) => {
    const open = await openPaths(setup);
    expect(Object.keys(open)).toEqual(PATHS);
    const expected = Object.fromEntries(PATHS.map((path) => [path, !closed.includes(path)]));
    expect(open).toEqual(expected);
  });
});
