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
  'call V→O',
  'call O→V',
  'history: group message V→O',
  'history: group message O→V',
  'history: server message V→O',
  'history: server message O→V',
  'join O’s open group by V',
  'join O’s server by V',
  'comments: V’s comment as O sees them',
  'event: comment V→O',
  'event: group message deleted V→O',
  'event: direct messages deleted V→O',
];
const BY_MESSAGE = ['message V→O', 'event: typing V→O in the chat', 'call V→O'];
const RECEIPTS = PATHS.slice(0, 4);

// [row, how the row is set up (o, v), the paths that must be closed]
const ROWS = [
  ['nothing set', async () => {}, []],
  ['O sends no read receipts', (o) => privacy(o, { showReadReceipts: false }), RECEIPTS],
  ['O hides online status', (o) => privacy(o, { onlineVisibility: 'none' }), ['profile: online', 'conversation list: online', 'contacts list: online', 'event: PresenceChanged online']],
  ['O shows online status to contacts, V is none', (o) => privacy(o, { onlineVisibility: 'contacts' }), ['profile: online', 'conversation list: online', 'contacts list: online', 'event: PresenceChanged online']],
  ['O hides last seen', (o) => privacy(o, { lastSeenVisibility: 'none' }), ['profile: last seen', 'event: PresenceChanged last seen']],
  ['O takes messages from contacts only', (o) => privacy(o, { whoCanMessage: 'contacts' }), BY_MESSAGE],
  ['O may be added to groups by nobody', (o) => privacy(o, { whoCanAddToGroups: 'none' }), ['group add of O by V']],
  ['O blocked V', (o, v) => block(o, v), PATHS],
  ['V blocked O', (o, v) => block(v, o), PATHS],
];

const privacy = (user, change) => call('PUT', '/api/privacy', { token: user.token, body: change });
const block = (blocker, blocked) => call('POST', '/api/block', { token: blocker.token, body: { user_id: blocked.id } });
const message = (from, to, text) => call('POST', '/api/messages', { token: from.token, body: { receiverId: to.id, text } });
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const EVENTS = ['MessagesRead', 'PresenceChanged', 'UserTyping', 'GroupMessage', 'CallInvite', 'ChannelCommentAdded', 'GroupMessageDeleted', 'MessagesDeleted'];
let slugs = 0;

/** Which paths are open between O and V once `setup` has been applied. */
async function openPaths(setup) {
  const [o, v, third] = [await svc.newUser(), await svc.newUser(), await svc.newUser()];
  const group = (await call('POST', '/api/groups', { token: third.token, body: { name: 'Общая', memberIds: [o.id, v.id] } })).json;
  await call('POST', '/api/contacts', { token: v.token, body: { userId: o.id, displayName: '' } });
  await message(v, o, 'от V');
  await message(o, v, 'от O');
  await message(v, o, 'V удалит у обоих');
  // A server and a broadcast channel of the third user that both belong to, and O's own open group and server.
  const server = (await call('GET', `/api/servers/${(await call('POST', '/api/servers', { token: third.token, body: { name: 'Общий' } })).json.id}`, { token: third.token })).json;
  const serverText = server.channels.find((c) => c.type === 'text');
  for (const u of [o, v]) await call('POST', `/api/servers/join/${server.inviteCode}`, { token: u.token });
  const channel = (await call('POST', '/api/channels', { token: third.token, body: { name: 'Канал', slug: `rel-${++slugs}`, description: '' } })).json;
  for (const u of [o, v]) await call('POST', `/api/channels/${channel.id}/subscribe`, { token: u.token });
  const post = (await call('POST', `/api/channels/${channel.id}/posts`, { token: third.token, body: { text: 'пост' } })).json;
  const ownGroup = (await call('POST', '/api/groups', { token: o.token, body: { name: 'Открытая', isPublic: true, openJoin: true } })).json;
  const ownServer = (await call('GET', `/api/servers/${(await call('POST', '/api/servers', { token: o.token, body: { name: 'Сервер O' } })).json.id}`, { token: o.token })).json;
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
    for (const [from, to] of [[hubV, o], [hubO, v]]) {
      const sessionId = await from.invoke('CallInvite', to.id, `call-${Date.now()}-${(++slugs).toString(36).padStart(4, '0')}`);
      if (sessionId) await from.invoke('CallCancel', sessionId);
    }
    await hubV.invoke('SendChannelMessage', serverText.id, 'V на сервере');
    await hubO.invoke('SendChannelMessage', serverText.id, 'O на сервере');
    const joins = [
      await call('POST', `/api/groups/${ownGroup.id}/join`, { token: v.token }),
      await call('POST', `/api/servers/join/${ownServer.inviteCode}`, { token: v.token }),
    ];
    await call('POST', `/api/posts/${post.id}/comments`, { token: v.token, body: { text: 'V комментирует' } });
    const doomed = (await call('POST', `/api/groups/${group.id}/messages`, { token: v.token, body: { text: 'V удалит' } })).json;
    await call('DELETE', `/api/groups/messages/${doomed.id}?forEveryone=true`, { token: v.token });
    const directFromV = (await call('GET', `/api/messages/${o.id}`, { token: v.token })).json.find((m) => m.text === 'V удалит у обоих');
    await call('DELETE', `/api/messages/${directFromV.id}/all`, { token: v.token });
    await sleep(INTERVAL_MS * 4); // a held-back presence change goes out by now
    await Promise.all([settled(hubO), settled(hubV)]);

    const profile = (await call('GET', `/api/users/${o.id}`, { token: v.token })).json;
    const conversation = (await call('GET', '/api/conversations', { token: v.token })).json.find((c) => c.id === o.id);
    const contact = (await call('GET', '/api/contacts', { token: v.token })).json.find((c) => c.id === o.id);
    const historyOfV = (await call('GET', `/api/messages/${o.id}`, { token: v.token })).json;
    const historyOfO = (await call('GET', `/api/messages/${v.id}`, { token: o.token })).json;
    const groupHistory = async (viewer) => (await call('GET', `/api/groups/${group.id}/messages`, { token: viewer.token })).json;
    const serverHistory = async (viewer) => (await call('GET', `/api/servers/${server.id}/channels/${serverText.id}/messages`, { token: viewer.token })).json;
    const comments = (await call('GET', `/api/posts/${post.id}/comments`, { token: o.token })).json;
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
      'call V→O': got(hubO, 'CallInvite', (p) => p.caller_id === v.id),
      'call O→V': got(hubV, 'CallInvite', (p) => p.caller_id === o.id),
      'history: group message V→O': (await groupHistory(o)).some((m) => m.senderId === v.id && m.text === 'V в группе'),
      'history: group message O→V': (await groupHistory(v)).some((m) => m.senderId === o.id && m.text === 'O в группе'),
      'history: server message V→O': (await serverHistory(o)).some((m) => m.sender_id === v.id),
      'history: server message O→V': (await serverHistory(v)).some((m) => m.sender_id === o.id),
      'join O’s open group by V': joins[0].status === 200,
      'join O’s server by V': joins[1].status === 200,
      'comments: V’s comment as O sees them': comments.some((c) => c.userId === v.id),
      'event: comment V→O': got(hubO, 'ChannelCommentAdded', (p) => p.comment.userId === v.id),
      'event: group message deleted V→O': got(hubO, 'GroupMessageDeleted', (p) => p.messageId === doomed.id),
      'event: direct messages deleted V→O': got(hubO, 'MessagesDeleted', (p) => p.fromUserId === v.id),
    };
    for (const refused of [...messages, ...adds, ...joins].filter((answer) => answer.status >= 300)) {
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
