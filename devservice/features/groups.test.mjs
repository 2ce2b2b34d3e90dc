// Groups: what each role may do (one table), privacy and block refusals, joining public groups,
// files and music from members, receipts, and which member receives which event, through the
// real SignalR client.
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { nextEvent, settled, useService } from '../test/helpers.mjs';
import { png } from '../test/pictures.mjs';

const svc = useService();
const { call, newUser } = svc;

/** A group with an owner, an admin, two plain members and an outsider; `options` shape its access. */
async function team(options = {}) {
  const [owner, admin, member, target, outsider] = await Promise.all([1, 2, 3, 4, 5].map(() => newUser()));
  const group = (await call('POST', '/api/groups', { token: owner.token, body: { name: 'Команда', memberIds: [admin.id, member.id, target.id], ...options } })).json;
  expect((await call('POST', `/api/groups/${group.id}/members/${admin.id}/role`, { token: owner.token, body: { role: 'admin' } })).status).toBe(200);
  return { owner, admin, member, target, outsider, group, path: `/api/groups/${group.id}` };
}

const roleOf = async (t, userId) => (await call('GET', t.path, { token: t.owner.token })).json.members.find((m) => m.userId === userId)?.role;

describe('roles and membership', () => {
  // Each row: the action, then the status for owner, admin, member and outsider.
  const actions = [
    ['rename', (t) => ['PATCH', t.path, { name: 'Новое имя' }], [200, 200, 403, 403]],
    ['make public with a link', (t) => ['PATCH', t.path, { isPublic: true, slug: `t-${t.group.id}`, openJoin: true }], [200, 403, 403, 403]],
    ['add a user', (t) => ['POST', `${t.path}/members`, { userIds: [t.outsider.id] }], [200, 200, 403, 403]],
    ['remove a plain member', (t) => ['DELETE', `${t.path}/members/${t.target.id}`], [200, 200, 403, 403]],
    // For the admin this is leaving, which anyone but the owner may do.
    ['remove the admin', (t) => ['DELETE', `${t.path}/members/${t.admin.id}`], [200, 200, 403, 403]],
    ['remove the owner', (t) => ['DELETE', `${t.path}/members/${t.owner.id}`], [400, 403, 403, 403]],
    ['make a member admin', (t) => ['POST', `${t.path}/members/${t.target.id}/role`, { role: 'admin' }], [200, 403, 403, 403]],
    ['transfer ownership', (t) => ['POST', `${t.path}/transfer`, { newOwnerId: t.target.id }], [200, 403, 403, 403]],
    ['delete the group', (t) => ['DELETE', t.path], [200, 403, 403, 403]],
    ['read messages', (t) => ['GET', `${t.path}/messages`], [200, 200, 200, 403]],
    ['write a message', (t) => ['POST', `${t.path}/messages`, { text: 'привет' }], [201, 201, 201, 403]],
  ];
  const who = ['owner', 'admin', 'member', 'outsider'];
  it.each(actions.flatMap(([name, request, statuses]) => who.map((role, i) => [name, role, request, statuses[i]])))('%s by %s', async (_n, role, request, status) => {
    const t = await team();
    const [method, path, body] = request(t);
    const answer = await call(method, path, { token: t[role].token, body });
    expect(answer.status).toBe(status);
    if (status >= 400) expect(answer.json.error).toMatch(/[А-Яа-я]/);
  });

  it('leaving: members and admins leave, the owner cannot; a transfer makes the old owner an admin', async () => {
    const t = await team();
    // An admin may not remove another admin.
    await call('POST', `${t.path}/members/${t.target.id}/role`, { token: t.owner.token, body: { role: 'admin' } });
    expect((await call('DELETE', `${t.path}/members/${t.target.id}`, { token: t.admin.token })).status).toBe(403);
    expect((await call('DELETE', `${t.path}/members/${t.member.id}`, { token: t.member.token })).status).toBe(200);
    expect((await call('DELETE', `${t.path}/members/${t.admin.id}`, { token: t.admin.token })).status).toBe(200);
    expect((await call('POST', `${t.path}/transfer`, { token: t.owner.token, body: { newOwnerId: t.outsider.id } })).status).toBe(404);
    expect((await call('POST', `${t.path}/transfer`, { token: t.owner.token, body: { newOwnerId: t.target.id } })).status).toBe(200);
    expect([await roleOf(t, t.owner.id), await roleOf(t, t.target.id)]).toEqual(['admin', 'owner']);
    // The former owner, now an admin, may no longer change the group's access.
    expect((await call('PATCH', t.path, { token: t.owner.token, body: { openJoin: true } })).status).toBe(403);
    const lines = (await call('GET', `${t.path}/messages`, { token: t.target.token })).json.filter((m) => m.isSystem);
    expect(lines.map((m) => [m.senderId, m.systemEvent])).toEqual([[t.member.id, 'member_left'], [t.admin.id, 'member_left']]);
  });

  // Each row: the group's access, whether an outsider sees it, and the join status.
  const joins = [
    ['public with open join', { isPublic: true, slug: 'open-door', openJoin: true }, 200, 200],
    ['public by invitation', { isPublic: true, slug: 'closed-door', openJoin: false }, 200, 403],
    ['private', {}, 404, 404],
  ];
  it.each(joins)('joining a %s group', async (_n, options, previewStatus, joinStatus) => {
    const t = await team(options);
    const preview = await call('GET', t.path, { token: t.outsider.token });
    expect(preview.status).toBe(previewStatus);
    if (previewStatus === 200) expect(preview.json.group).toMatchObject({ myRole: '', slug: options.slug, openJoin: options.openJoin });
    const joined = await call('POST', `${t.path}/join`, { token: t.outsider.token });
    expect(joined.status).toBe(joinStatus);
    if (joinStatus === 403) expect(joined.json.error).toBe('Только по приглашению администратора');
    if (joinStatus === 200) {
      expect((await call('GET', t.path, { token: t.outsider.token })).json.group.myRole).toBe('member');
      const last = (await call('GET', `${t.path}/messages`, { token: t.outsider.token })).json.at(-1);
      expect(last).toMatchObject({ senderId: t.outsider.id, isSystem: true, systemEvent: 'member_joined' });
    }
    const bySlug = await call('GET', `/api/groups/by-slug/${options.slug ?? 'no-such-group'}`, { token: t.outsider.token });
    expect(bySlug.status).toBe(previewStatus);
  });

  // Each row: a request body, and whether the service keeps it.
  const settings = [
    ['a bad slug', { isPublic: true, slug: '-bad' }, 400],
    ['a two-letter slug', { isPublic: true, slug: 'ab' }, 400],
    ['going private clears the link', { isPublic: false }, 200],
    ['a one-letter name', { name: 'x' }, 400],
    ['an unknown key', { owner: 1 }, 400],
  ];
  it.each(settings)('settings: %s', async (_n, body, status) => {
    const t = await team({ isPublic: true, slug: `s-${Date.now() % 1e9}`, openJoin: true });
    expect((await call('PATCH', t.path, { token: t.owner.token, body })).status).toBe(status);
    if (status === 200) expect((await call('GET', t.path, { token: t.owner.token })).json.group).toMatchObject({ isPublic: false, slug: '', openJoin: false });
  });

  it('a taken slug is refused; avatars are uploads, never a typed address', async () => {
    const t = await team({ isPublic: true, slug: 'taken-slug' });
    const other = await newUser();
    expect((await call('POST', '/api/groups', { token: other.token, body: { name: 'Копия', memberIds: [], isPublic: true, slug: 'taken-slug' } })).status).toBe(409);
    for (const avatar of ['https://evil.example/a.png', '/api/groups', '/uploads/avatars/../../x.png', 'javascript:alert(1)']) {
      expect((await call('POST', '/api/groups', { token: other.token, body: { name: 'Ссылки', memberIds: [], avatar } })).status).toBe(400);
    }
    const form = new FormData();
    form.append('avatar', new Blob([png(4, 4)]), 'a.png');
    expect((await call('POST', `${t.path}/avatar`, { token: t.member.token, raw: form })).status).toBe(403);
    const form2 = new FormData();
    form2.append('avatar', new Blob([png(4, 4)]), 'a.png');
    const { avatarUrl } = (await call('POST', `${t.path}/avatar`, { token: t.admin.token, raw: form2 })).json;
    expect(avatarUrl).toMatch(/^\/uploads\/avatars\/[0-9a-f]+\.png$/);
    const copy = await call('POST', '/api/groups', { token: t.admin.token, body: { name: 'С аватаром', memberIds: [], avatar: avatarUrl } });
    expect(copy.status).toBe(201);
    expect(copy.json.avatar).toBe(avatarUrl);
  });
});

describe('privacy and blocks', () => {
  // Each row: how the invited user is set up against the adder, and the add status.
  const cases = [
    ['nobody may add them', async (adder, user) => call('PUT', '/api/privacy', { token: user.token, body: { whoCanAddToGroups: 'none' } }), 403],
    ['contacts only, not a contact', async (adder, user) => call('PUT', '/api/privacy', { token: user.token, body: { whoCanAddToGroups: 'contacts' } }), 403],
    [
      'contacts only, a contact',
      async (adder, user) => {
        await call('PUT', '/api/privacy', { token: user.token, body: { whoCanAddToGroups: 'contacts' } });
        await call('POST', '/api/contacts', { token: user.token, body: { userId: adder.id, displayName: '' } });
      },
      200,
    ],
    ['they blocked the adder', async (adder, user) => call('POST', '/api/block', { token: user.token, body: { user_id: adder.id } }), 403],
    ['the adder blocked them', async (adder, user) => call('POST', '/api/block', { token: adder.token, body: { user_id: user.id } }), 403],
  ];
  it.each(cases)('adding a user when %s', async (_n, arrange, status) => {
    const t = await team();
    const user = await newUser();
    await arrange(t.admin, user);
    const answer = await call('POST', `${t.path}/members`, { token: t.admin.token, body: { userIds: [user.id] } });
    expect(answer.status).toBe(status);
    if (status === 403) expect(answer.json.error).toBe(`${user.nickname} не разрешает добавлять себя в группы`);
    // Creation with the same user follows the same rule.
    const created = await call('POST', '/api/groups', { token: t.admin.token, body: { name: 'Ещё', memberIds: [user.id] } });
    expect(created.status).toBe(status === 200 ? 201 : 403);
  });
});

describe('events and receipts', () => {
  const EVENTS = ['GroupMessage', 'GroupMessagesRead', 'GroupMessageListened', 'GroupMemberRemoved', 'GroupMemberAdded', 'GroupUpdated', 'GroupDeleted', 'GroupMemberRoleChanged'];

  it('a message reaches every member, reads and listens reach every member with the reader, the outsider gets nothing', async () => {
    const t = await team();
    const people = [t.owner, t.admin, t.member, t.outsider];
    const [co, ca, cm, cx] = await Promise.all(people.map((u) => svc.connect(u.token, ...EVENTS)));
    try {
      const sent = (await call('POST', `${t.path}/messages`, { token: t.owner.token, body: { text: 'всем' } })).json;
      expect(sent).toMatchObject({ groupId: t.group.id, senderId: t.owner.id, text: 'всем', readBy: [t.owner.id], listenedBy: [] });
      expect((await call('POST', `${t.path}/messages/read`, { token: t.member.token, body: { messageIds: [sent.id] } })).json.count).toBe(1);
      // Reading again, or reading one's own message, tells nobody anything.
      await call('POST', `${t.path}/messages/read`, { token: t.member.token, body: { messageIds: [sent.id] } });
      await call('POST', `${t.path}/messages/read`, { token: t.owner.token, body: { messageIds: [sent.id] } });
      await Promise.all([co, ca, cm, cx].map(settled));
      const read = ['GroupMessagesRead', { groupId: t.group.id, userId: t.member.id, messageIds: [sent.id] }];
      for (const c of [co, ca, cm]) expect(c.events).toEqual([['GroupMessage', expect.objectContaining({ id: sent.id })], read]);
      expect(cx.events).toEqual([]);
      const stored = (await call('GET', `${t.path}/messages`, { token: t.owner.token })).json.at(-1);
      expect(stored.readBy.sort()).toEqual([t.owner.id, t.member.id].sort());
    } finally {
      await Promise.all([co, ca, cm, cx].map((c) => c.stop()));
    }
  });

  it('a voice message is listened once by others; the event carries the listener to every member', async () => {
    const t = await team();
    const form = new FormData();
    form.append('file', new Blob([Buffer.from('OggS\0\x02' + 'x'.repeat(200))], { type: 'audio/ogg' }), 'voice.ogg');
    const voice = (await call('POST', `${t.path}/messages/upload`, { token: t.admin.token, raw: form })).json;
    expect(voice.attachmentType).toBe('audio');
    const co = await svc.connect(t.owner.token, 'GroupMessageListened');
    try {
      expect((await call('POST', `/api/groups/messages/${voice.id}/listened`, { token: t.admin.token })).status).toBe(400);
      expect((await call('POST', `/api/groups/messages/${voice.id}/listened`, { token: t.outsider.token })).status).toBe(404);
      const event = nextEvent(co, 'GroupMessageListened');
      expect((await call('POST', `/api/groups/messages/${voice.id}/listened`, { token: t.member.token })).status).toBe(200);
      expect(await event).toEqual({ groupId: t.group.id, userId: t.member.id, messageId: voice.id });
      const stored = (await call('GET', `${t.path}/messages`, { token: t.admin.token })).json.find((m) => m.id === voice.id);
      expect(stored.listenedBy).toEqual([t.member.id]);
      expect(stored.readBy).toContain(t.member.id);
    } finally {
      await co.stop();
    }
  });

  it('a removed member is told and hears no more; the rest see the line; deleting tells everyone left', async () => {
    const t = await team();
    const [co, ct] = await Promise.all([t.owner, t.target].map((u) => svc.connect(u.token, ...EVENTS)));
    try {
      await call('DELETE', `${t.path}/members/${t.target.id}`, { token: t.admin.token });
      await call('POST', `${t.path}/messages`, { token: t.owner.token, body: { text: 'без него' } });
      await call('DELETE', t.path, { token: t.owner.token });
      await Promise.all([co, ct].map(settled));
      const removed = ['GroupMemberRemoved', { groupId: t.group.id, userId: t.target.id }];
      expect(ct.events).toEqual([removed]);
      expect(co.events.map(([name, p]) => [name, p.systemEvent || p.text || p.userId || p.id])).toEqual([
        ['GroupMessage', 'member_kicked'],
        ['GroupMemberRemoved', t.target.id],
        ['GroupMessage', 'без него'],
        ['GroupDeleted', t.group.id],
      ]);
    } finally {
      await Promise.all([co, ct].map((c) => c.stop()));
    }
  });

  it('messages page with before and limit, oldest first', async () => {
    const t = await team();
    const ids = [];
    for (let i = 0; i < 5; i++) ids.push((await call('POST', `${t.path}/messages`, { token: t.member.token, body: { text: `m${i}` } })).json.id);
    const page = (await call('GET', `${t.path}/messages?limit=2`, { token: t.member.token })).json.map((m) => m.id);
    expect(page).toEqual(ids.slice(3));
    const older = (await call('GET', `${t.path}/messages?before=${ids[3]}&limit=2`, { token: t.member.token })).json.map((m) => m.id);
    expect(older).toEqual(ids.slice(1, 3));
    expect((await call('GET', `${t.path}/messages?limit=0`, { token: t.member.token })).status).toBe(400);
    expect((await call('GET', `${t.path}/messages?before=x`, { token: t.member.token })).status).toBe(400);
  });
});

describe('files and music in groups', () => {
  it('lets members send them to every member; outsiders are refused before anything is stored', async () => {
    const [owner, member, outsider] = [await newUser(), await newUser(), await newUser()];
    const group = (await call('POST', '/api/groups', { token: owner.token, body: { name: 'Хор', memberIds: [member.id] } })).json;
    const upload = (user, fileName, fields = {}) => {
      const form = new FormData();
      form.append('file', new Blob([Buffer.alloc(64, 5)]), fileName);
      for (const [key, value] of Object.entries(fields)) form.append(key, value);
      return call('POST', `/api/groups/${group.id}/messages/upload`, { token: user.token, raw: form });
    };
    const listener = await svc.connect(member.token, 'GroupMessage');
    try {
      const file = await upload(owner, 'Хор — Гимн.mp3', { attachmentType: 'music', text: 'слушайте' });
      expect(file.status).toBe(201);
      expect(file.json).toMatchObject({ groupId: group.id, attachmentType: 'music', text: 'слушайте', attachmentName: 'Хор — Гимн.mp3' });
      expect(JSON.parse(file.json.attachmentMeta)).toMatchObject({ artist: 'Хор', title: 'Гимн' });

      const [track] = (await call('GET', '/api/music/home', { token: owner.token })).json[0].tracks;
      const music = await call('POST', `/api/groups/${group.id}/messages/send-music`, {
        token: owner.token,
        body: { trackId: track.id, title: track.title, artist: track.artist, audioUrl: track.audioUrl, cover: track.coverUrl, duration: track.duration, replyToId: file.json.id },
      });
      expect(music.json).toMatchObject({ attachmentType: 'music', attachmentUrl: track.audioUrl, replyToId: file.json.id });

      await settled(listener);
      expect(listener.events.map(([, message]) => message.id)).toEqual([file.json.id, music.json.id]);
    } finally {
      await listener.stop();
    }
    const stored = () => readdirSync(join(svc.dataDir, 'uploads', 'messages')).length;
    const before = stored();
    expect((await upload(outsider, 'x.mp3')).status).toBe(403);
    expect(stored()).toBe(before);
    const foreign = await call('POST', `/api/groups/${group.id}/messages/send-music`, { token: outsider.token, body: { trackId: 'x', title: 'x' } });
    expect(foreign.status).toBe(403);
  });
});
