// Groups: the user's groups with previews and unread counts, public group search and preview,
// creation, the owner's and admins' management (name, avatar, public link, members and roles,
// ownership, deletion), joining open public groups, and group messages (text, files, music)
// pushed to every member (GroupMessage) with per-member read and listened receipts.
//
// Roles: the owner may do everything; admins rename, change the avatar, add members and remove
// plain members; members write and leave. Every rule is checked here, whatever a page shows.
import { badRequest, conflict, forbidden, notFound } from '../core/errors.js';
import { checkedImage } from '../core/images.js';
import { formFile } from '../core/uploads.js';
import { boolean, integer, likePattern, nameKey, oneOf, onlyKeys, queryInteger, searchKey, shownName, text } from '../core/validate.js';
import { clientIdOf } from './sends.js';
import { AVATAR_MAX_BYTES } from './users.js';
import { REFUSALS, unblockedAuthorSql } from './relations.js';
import { ATTACHMENT_PREVIEW, attachmentColumns, attachmentFields, attachmentFiles, receiveAttachment, referToAttachments, sentMusic } from '../core/attachments.js';

export const schema = [
  `CREATE TABLE chat_groups (
     id INTEGER PRIMARY KEY AUTOINCREMENT,
     name TEXT NOT NULL,
     name_key TEXT NOT NULL,
     avatar TEXT NOT NULL DEFAULT '',
     is_public INTEGER NOT NULL DEFAULT 0,
     slug TEXT UNIQUE,
     open_join INTEGER NOT NULL DEFAULT 0,
     owner_id INTEGER NOT NULL REFERENCES users(id),
     created_at TEXT NOT NULL
   );
   CREATE TABLE group_members (
     group_id INTEGER NOT NULL REFERENCES chat_groups(id) ON DELETE CASCADE,
     user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
     role TEXT NOT NULL,
     joined_at TEXT NOT NULL,
     PRIMARY KEY (group_id, user_id)
   );
   CREATE INDEX group_members_user ON group_members (user_id);
   CREATE TABLE group_messages (
     id INTEGER PRIMARY KEY AUTOINCREMENT,
     group_id INTEGER NOT NULL REFERENCES chat_groups(id) ON DELETE CASCADE,
     sender_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
     text TEXT NOT NULL DEFAULT '',
     created_at TEXT NOT NULL,
     reply_to_id INTEGER,
     attachment_type TEXT,
     attachment_url TEXT,
     attachment_name TEXT,
     attachment_size INTEGER,
     attachment_meta TEXT,
     is_system INTEGER NOT NULL DEFAULT 0,
     system_event TEXT
   );
   CREATE INDEX group_messages_group ON group_messages (group_id, id);
   CREATE TABLE group_message_reads (
     message_id INTEGER NOT NULL REFERENCES group_messages(id) ON DELETE CASCADE,
     user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
     read_at TEXT NOT NULL,
     PRIMARY KEY (message_id, user_id)
   )`,
  `CREATE TABLE group_message_listens (
     message_id INTEGER NOT NULL REFERENCES group_messages(id) ON DELETE CASCADE,
     user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
     listened_at TEXT NOT NULL,
     PRIMARY KEY (message_id, user_id)
   );
   CREATE TABLE group_message_hidden (
     message_id INTEGER NOT NULL REFERENCES group_messages(id) ON DELETE CASCADE,
     user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
     PRIMARY KEY (message_id, user_id)
   )`,
];

export const SLUG_PATTERN = /^[a-z0-9][a-z0-9-]{1,28}[a-z0-9]$/;
/** The only avatars a group may name: files this service stored. */
export const STORED_AVATAR = /^\/uploads\/avatars\/[A-Za-z0-9_-]{8,64}\.(jpg|png|gif|webp)$/;
const NAME = { label: 'Название', min: 2, max: 64 };
const MESSAGE_TEXT = { label: 'Текст', max: 4000, singleLine: false };
const SLUG_TEXT = 'Ссылка: 3-30 символов, латинские строчные буквы, цифры и «-», не в начале и не в конце';
const SEARCH_LIMIT = 20;
const MEMBERS_MAX = 200;
export const MESSAGES_DEFAULT_LIMIT = 50;
const MESSAGES_MAX_LIMIT = 200;
const ROLE_ORDER = { owner: 0, admin: 1, member: 2 };

/** A list of user or message ids from a body: 1..max distinct positive integers. */
function idList(body, key, label, max) {
  const ids = body[key];
  if (!Array.isArray(ids) || ids.length === 0 || ids.length > max) throw badRequest(`Поле «${key}» должно быть списком от 1 до ${max}`);
  return [...new Set(ids.map((_, i) => integer(ids, i, { label })))];
}

function checkedSlug(value) {
  if (typeof value !== 'string' || !SLUG_PATTERN.test(value)) throw badRequest(SLUG_TEXT);
  return value;
}

export const feature = { name: 'groups', needs: ['users', 'relations', 'sends', 'typing', 'music'], offers: ['groups'], setup };

export function setup({ db, router, hub, services, files, now, offer }) {
  db.migrate('groups', schema);
  files.referredBy('chat_groups', 'avatar');
  referToAttachments(files, 'group_messages');

  const rowSelect = `SELECT g.*, (SELECT COUNT(*) FROM group_members WHERE group_id = g.id) AS member_count,
       EXISTS (SELECT 1 FROM group_members WHERE group_id = g.id AND user_id = @me) AS is_member,
       lm.text AS last_text, lm.attachment_type AS last_type, lm.created_at AS last_at, lm.system_event AS last_system,
       (SELECT COUNT(*) FROM group_messages x
          WHERE x.group_id = g.id AND x.sender_id != @me AND x.is_system = 0 AND ${unblockedAuthorSql('x.sender_id')}
            AND NOT EXISTS (SELECT 1 FROM group_message_reads r WHERE r.message_id = x.id AND r.user_id = @me)) AS unread
     FROM chat_groups g
     LEFT JOIN group_messages lm ON lm.id = (SELECT MAX(y.id) FROM group_messages y WHERE y.group_id = g.id AND ${unblockedAuthorSql('y.sender_id')})`;
  const mine = db.prepare(`${rowSelect} JOIN group_members gm ON gm.group_id = g.id AND gm.user_id = @me ORDER BY g.id`);
  const search = db.prepare(
    `${rowSelect} WHERE g.is_public = 1 AND (g.name_key LIKE @pattern ESCAPE '\\' OR g.slug LIKE @pattern ESCAPE '\\')
     ORDER BY member_count DESC, g.id LIMIT ${SEARCH_LIMIT}`,
  );
  const rowById = db.prepare(`${rowSelect} WHERE g.id = @id`);
  const byId = db.prepare('SELECT * FROM chat_groups WHERE id = ?');
  const bySlug = db.prepare('SELECT * FROM chat_groups WHERE slug = ?');
  const insertGroup = db.prepare(
    'INSERT INTO chat_groups (name, name_key, avatar, is_public, slug, open_join, owner_id, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)',
  );
  const insertMember = db.prepare('INSERT OR IGNORE INTO group_members (group_id, user_id, role, joined_at) VALUES (?, ?, ?, ?)');
  const deleteMember = db.prepare('DELETE FROM group_members WHERE group_id = ? AND user_id = ?');
  const setRole = db.prepare('UPDATE group_members SET role = ? WHERE group_id = ? AND user_id = ?');
  const setOwner = db.prepare('UPDATE chat_groups SET owner_id = ? WHERE id = ?');
  const members = db.prepare('SELECT user_id FROM group_members WHERE group_id = ?');
  const memberRecords = db.prepare(
    `SELECT m.user_id, m.role, u.nickname, u.avatar FROM group_members m JOIN users u ON u.id = m.user_id WHERE m.group_id = ? ORDER BY m.joined_at, u.id`,
  );
  const membership = db.prepare('SELECT role FROM group_members WHERE group_id = ? AND user_id = ?');
  const updateGroupRow = db.prepare('UPDATE chat_groups SET name = @name, name_key = @nameKey, is_public = @isPublic, slug = @slug, open_join = @openJoin WHERE id = @id');
  const setAvatar = db.prepare('UPDATE chat_groups SET avatar = ? WHERE id = ?');
  const removeGroup = db.prepare('DELETE FROM chat_groups WHERE id = ?');
  const groupFiles = db.prepare("SELECT attachment_url, attachment_meta FROM group_messages WHERE group_id = ? AND attachment_url LIKE '/uploads/%'");
  const insertMessage = db.prepare(
    `INSERT INTO group_messages (group_id, sender_id, text, created_at, reply_to_id, attachment_type, attachment_url,
       attachment_name, attachment_size, attachment_meta, is_system, system_event)
     VALUES (@group, @sender, @text, @at, @replyTo, @type, @url, @name, @size, @meta, @isSystem, @systemEvent)`,
  );
  const messageById = db.prepare('SELECT m.*, u.nickname, u.avatar FROM group_messages m JOIN users u ON u.id = m.sender_id WHERE m.id = ?');
  const history = db.prepare(
    `SELECT * FROM (SELECT m.*, u.nickname, u.avatar FROM group_messages m JOIN users u ON u.id = m.sender_id
       WHERE m.group_id = @group AND (@before IS NULL OR m.id < @before)
         AND NOT EXISTS (SELECT 1 FROM group_message_hidden h WHERE h.message_id = m.id AND h.user_id = @me)
         AND ${unblockedAuthorSql('m.sender_id')}
       ORDER BY m.id DESC LIMIT @limit) ORDER BY id`,
  );
  const readersOf = db.prepare('SELECT user_id FROM group_message_reads WHERE message_id = ?');
  const listenersOf = db.prepare('SELECT user_id FROM group_message_listens WHERE message_id = ?');
  const markRead = db.prepare('INSERT OR IGNORE INTO group_message_reads (message_id, user_id, read_at) VALUES (?, ?, ?)');
  const markListened = db.prepare('INSERT OR IGNORE INTO group_message_listens (message_id, user_id, listened_at) VALUES (?, ?, ?)');
  const hideMessage = db.prepare('INSERT OR IGNORE INTO group_message_hidden (message_id, user_id) VALUES (?, ?)');
  const removeMessage = db.prepare('DELETE FROM group_messages WHERE id = ?');

  const memberIds = (groupId) => members.all(groupId).map((r) => r.user_id);
  const roleOf = (groupId, userId) => membership.get(groupId, userId)?.role ?? null;

  const groupRow = (row) => {
    // Outsiders see what they could read after joining: an invitation-only group shows no messages.
    const readable = row.is_member === 1 || row.open_join === 1;
    return {
      id: row.id,
      name: row.name,
      avatar: row.avatar || '',
      isPublic: row.is_public === 1,
      slug: row.slug ?? '',
      memberCount: row.member_count,
      lastMessage: readable && !row.last_system ? row.last_text || ATTACHMENT_PREVIEW[row.last_type] || '' : '',
      // A group without messages sorts by its creation, so a new group shows at the top.
      lastMessageAt: (readable && row.last_at) || row.created_at,
      unread: row.is_member === 1 ? row.unread : 0,
    };
  };

  const groupRecord = (row, me) => ({
    id: row.id,
    name: row.name,
    avatar: row.avatar || '',
    isPublic: row.is_public === 1,
    slug: row.slug ?? '',
    openJoin: row.open_join === 1,
    myRole: roleOf(row.id, me) ?? '',
  });
  const memberRecord = (row) => ({ userId: row.user_id, nickname: row.nickname, avatar: row.avatar || '', role: row.role });
  const sortedMembers = (groupId) =>
    memberRecords.all(groupId).map(memberRecord).sort((a, b) => ROLE_ORDER[a.role] - ROLE_ORDER[b.role] || a.nickname.localeCompare(b.nickname));

  /** A message as `viewer` may see it: readers and listeners pass the receipt gate. */
  const messageRecord = (row, viewer) => {
    const visible = (userId) => userId === row.sender_id || services.relations.maySeeReadReceipts(userId, viewer);
    return {
      id: row.id,
      groupId: row.group_id,
      senderId: row.sender_id,
      senderNickname: row.nickname,
      senderAvatar: row.avatar || '',
      text: row.text,
      created_at: row.created_at,
      replyToId: row.reply_to_id ?? null,
      ...attachmentFields(row),
      readBy: readersOf.all(row.id).map((r) => r.user_id).filter(visible),
      listenedBy: listenersOf.all(row.id).map((r) => r.user_id).filter(visible),
      isSystem: row.is_system === 1,
      systemEvent: row.system_event ?? '',
    };
  };

  const sendToMembers = (groupId, event, payload, userIds = memberIds(groupId)) => {
    for (const userId of userIds) hub.sendToUser(userId, event, payload);
  };

  /** The group; outsiders reach only public groups (a private one does not exist for them). */
  function visibleGroup(groupId, me) {
    const row = byId.get(groupId);
    if (!row || (row.is_public !== 1 && !roleOf(groupId, me))) throw notFound('Группа не найдена');
    return row;
  }
  function memberGroup(groupId, me) {
    const row = byId.get(groupId);
    if (!row) throw notFound('Группа не найдена');
    if (!roleOf(groupId, me)) throw forbidden('Вы не участник этой группы');
    return row;
  }
  /** The group when `me` holds one of `roles`. */
  function managedGroup(groupId, me, roles, refusal) {
    const row = memberGroup(groupId, me);
    if (!roles.includes(roleOf(groupId, me))) throw forbidden(refusal);
    return row;
  }
  const STAFF = ['owner', 'admin'];

  // A request may wait for its body while its sender loses the role (removed, demoted, ownership
  // passed on): every change checks the role again in the transaction that applies it.
  /** Runs `change(group row)` in one transaction with `me` holding one of `roles` in it. */
  const asRole = (groupId, me, roles, refusal, change) => db.transaction(() => change(managedGroup(groupId, me, roles, refusal)))();
  /** Runs `change(group row)` in one transaction with `me` a member of the group. */
  const asMember = (groupId, me, change) => db.transaction(() => change(memberGroup(groupId, me)))();

  /** Stores a message and pushes it to the members; nobody blocked either way by the sender is reached. */
  function post(groupId, senderId, { text: messageText = '', replyTo = null, attachment = null, systemEvent = null }) {
    const at = now();
    const id = Number(
      insertMessage.run({
        group: groupId,
        sender: senderId,
        text: messageText,
        at,
        replyTo,
        isSystem: systemEvent ? 1 : 0,
        systemEvent,
        ...attachmentColumns(attachment),
      }).lastInsertRowid,
    );
    if (!systemEvent) markRead.run(id, senderId, at);
    const row = messageById.get(id);
    for (const userId of memberIds(groupId)) {
      if (services.relations.maySeeAuthor(senderId, userId)) hub.sendToUser(userId, 'GroupMessage', messageRecord(row, userId));
    }
    return messageRecord(row, senderId);
  }
  const systemLine = (groupId, userId, event) => post(groupId, userId, { systemEvent: event });

  function checkedReply(groupId, replyToId) {
    if (replyToId === undefined) return null;
    if (messageById.get(replyToId)?.group_id !== groupId) throw badRequest('Сообщение для ответа не найдено');
    return replyToId;
  }

  /** Users `adderId` may put into a group: existing, and their privacy and blocks allow it. */
  function checkedInvitees(adderId, ids) {
    for (const id of ids) {
      const user = services.users.byId(id);
      if (!user) throw notFound('Пользователь не найден');
      if (!services.relations.mayAddToGroup(adderId, id)) throw forbidden(REFUSALS.group(user.nickname));
    }
    return ids;
  }

  /** The name of the public group with this slug (what its link page may show), else null. */
  const publicGroupName = (slug) => {
    const row = SLUG_PATTERN.test(slug) ? bySlug.get(slug) : undefined;
    return row?.is_public === 1 ? row.name : null;
  };
  offer('groups', { memberIds, roleOf, publicGroupName });
  services.typing.register('group', (senderId, groupId) => (roleOf(groupId, senderId) ? memberIds(groupId) : []));

  router.get('/api/groups', (ctx) => mine.all({ me: ctx.user.id }).map(groupRow));

  router.get('/api/groups/search', (ctx) => {
    const q = searchKey(ctx.query);
    if (q === '') return [];
    return search.all({ me: ctx.user.id, pattern: likePattern(q) }).map(groupRow);
  });

  router.get('/api/groups/by-slug/:slug', (ctx) => {
    const row = SLUG_PATTERN.test(ctx.params.slug) ? bySlug.get(ctx.params.slug) : undefined;
    if (!row || (row.is_public !== 1 && !roleOf(row.id, ctx.user.id))) throw notFound('Группа не найдена');
    return { group: groupRecord(row, ctx.user.id), members: sortedMembers(row.id) };
  });

  router.get('/api/groups/:groupId', (ctx) => {
    const row = visibleGroup(ctx.id('groupId'), ctx.user.id);
    return { group: groupRecord(row, ctx.user.id), members: sortedMembers(row.id) };
  });

  router.post('/api/groups', async (ctx) => {
    const body = await ctx.json();
    onlyKeys(body, ['name', 'memberIds', 'avatar', 'isPublic', 'slug', 'openJoin']);
    const name = shownName(body, 'name', NAME);
    const avatar = text(body, 'avatar', { label: 'Аватар', min: 0, max: 200, optional: true }) ?? '';
    if (avatar !== '' && !STORED_AVATAR.test(avatar)) throw badRequest('Аватар: только загруженное на сервис изображение');
    // Like a message, a group names only pictures its creator stored: someone else's old avatar
    // would otherwise be kept and shown after its owner replaced it.
    const me = ctx.user.id;
    if (avatar !== '' && !files.nameableBy(me)(avatar)) throw badRequest('Аватар: только загруженное вами изображение');
    const isPublic = boolean(body, 'isPublic', { optional: true }) ?? false;
    const openJoin = isPublic && (boolean(body, 'openJoin', { optional: true }) ?? false);
    const slugText = text(body, 'slug', { label: 'Ссылка', min: 0, max: 30, optional: true }) || null;
    // A public group without a link is found by search only.
    const slug = slugText !== null && checkedSlug(slugText) && isPublic ? slugText : null;
    if (slug !== null && bySlug.get(slug)) throw conflict('Эта ссылка уже занята');
    const ids = body.memberIds ?? [];
    if (!Array.isArray(ids) || ids.length > MEMBERS_MAX) throw badRequest('Поле «memberIds» должно быть списком');
    const invited = checkedInvitees(me, [...new Set(ids.map((_, i) => integer(ids, i, { label: 'Участник' })))].filter((id) => id !== me));
    const at = now();
    const id = db.transaction(() => {
      const groupId = Number(insertGroup.run(name, nameKey(name), avatar, isPublic ? 1 : 0, slug, openJoin ? 1 : 0, me, at).lastInsertRowid);
      insertMember.run(groupId, me, 'owner', at);
      for (const userId of invited) insertMember.run(groupId, userId, 'member', at);
      return groupId;
    })();
    sendToMembers(id, 'GroupCreated', { id });
    ctx.status = 201;
    return groupRow(rowById.get({ me, id }));
  });

  router.patch('/api/groups/:groupId', async (ctx) => {
    const groupId = ctx.id('groupId');
    const me = ctx.user.id;
    const refusal = 'Изменять группу могут только владелец и админы';
    managedGroup(groupId, me, STAFF, refusal);
    const body = await ctx.json();
    onlyKeys(body, ['name', 'isPublic', 'slug', 'openJoin']);
    const name = shownName(body, 'name', { ...NAME, optional: true });
    const isPublic = boolean(body, 'isPublic', { optional: true });
    const slugGiven = text(body, 'slug', { label: 'Ссылка', min: 0, max: 30, optional: true });
    const openJoin = boolean(body, 'openJoin', { optional: true });
    if (name === undefined && isPublic === undefined && slugGiven === undefined && openJoin === undefined) throw badRequest('Нечего изменять');
    asRole(groupId, me, STAFF, refusal, (row) => {
      if ((isPublic !== undefined || slugGiven !== undefined || openJoin !== undefined) && row.owner_id !== me) {
        throw forbidden('Доступ к группе меняет только владелец');
      }
      const nextPublic = isPublic ?? row.is_public === 1;
      let slug = null;
      let nextOpen = false;
      if (nextPublic) {
        const wanted = slugGiven ?? row.slug ?? '';
        slug = wanted === '' ? null : checkedSlug(wanted);
        const holder = slug === null ? undefined : bySlug.get(slug);
        if (holder && holder.id !== groupId) throw conflict('Эта ссылка уже занята');
        nextOpen = openJoin ?? row.open_join === 1;
      }
      const nextName = name ?? row.name;
      updateGroupRow.run({ id: groupId, name: nextName, nameKey: nameKey(nextName), isPublic: nextPublic ? 1 : 0, slug, openJoin: nextOpen ? 1 : 0 });
    });
    sendToMembers(groupId, 'GroupUpdated', { id: groupId });
    return groupRecord(byId.get(groupId), me);
  });

  router.delete('/api/groups/:groupId', async (ctx) => {
    const groupId = ctx.id('groupId');
    const row = managedGroup(groupId, ctx.user.id, ['owner'], 'Удалить группу может только владелец');
    const before = memberIds(groupId);
    const attached = groupFiles.all(groupId).flatMap(attachmentFiles);
    removeGroup.run(groupId);
    await files.release(...attached, row.avatar);
    sendToMembers(groupId, 'GroupDeleted', { id: groupId }, before);
  });

  router.post('/api/groups/:groupId/avatar', async (ctx) => {
    const groupId = ctx.id('groupId');
    const refusal = 'Аватар группы меняют только владелец и админы';
    managedGroup(groupId, ctx.user.id, STAFF, refusal);
    const form = await ctx.form(AVATAR_MAX_BYTES + 64 * 1024);
    const bytes = await formFile(form, 'avatar', AVATAR_MAX_BYTES, 'Файл слишком большой (не больше 5 МБ)');
    const avatarUrl = await files.replace('avatars', bytes, checkedImage(bytes), ctx.user.id, (path) =>
      asRole(groupId, ctx.user.id, STAFF, refusal, (row) => {
        setAvatar.run(path, groupId);
        return row.avatar;
      }),
    );
    sendToMembers(groupId, 'GroupUpdated', { id: groupId });
    return { avatarUrl };
  }, { send: true });

  router.post('/api/groups/:groupId/members', async (ctx) => {
    const groupId = ctx.id('groupId');
    const me = ctx.user.id;
    const refusal = 'Добавлять участников могут только владелец и админы';
    managedGroup(groupId, me, STAFF, refusal);
    const body = await ctx.json();
    onlyKeys(body, ['userIds']);
    const wanted = idList(body, 'userIds', 'Участник', MEMBERS_MAX);
    const at = now();
    const added = asRole(groupId, me, STAFF, refusal, () => {
      const present = new Set(memberIds(groupId));
      const fresh = checkedInvitees(me, wanted.filter((id) => !present.has(id)));
      for (const userId of fresh) insertMember.run(groupId, userId, 'member', at);
      return fresh;
    });
    for (const userId of added) sendToMembers(groupId, 'GroupMemberAdded', { groupId, userId });
    return { count: added.length };
  });

  router.delete('/api/groups/:groupId/members/:userId', (ctx) => {
    const groupId = ctx.id('groupId');
    const userId = ctx.id('userId');
    const me = ctx.user.id;
    memberGroup(groupId, me);
    const myRole = roleOf(groupId, me);
    const theirRole = roleOf(groupId, userId);
    if (!theirRole) throw notFound('Участник не найден');
    if (userId === me) {
      if (myRole === 'owner') throw badRequest('Владелец не может покинуть группу: передайте права или удалите её');
    } else if (!(myRole === 'owner' || (myRole === 'admin' && theirRole === 'member'))) {
      throw forbidden('Недостаточно прав, чтобы удалить этого участника');
    }
    const told = memberIds(groupId);
    deleteMember.run(groupId, userId);
    systemLine(groupId, userId, userId === me ? 'member_left' : 'member_kicked');
    sendToMembers(groupId, 'GroupMemberRemoved', { groupId, userId }, told);
  });

  router.post('/api/groups/:groupId/members/:userId/role', async (ctx) => {
    const groupId = ctx.id('groupId');
    const userId = ctx.id('userId');
    const refusal = 'Роли назначает только владелец';
    managedGroup(groupId, ctx.user.id, ['owner'], refusal);
    const body = await ctx.json();
    onlyKeys(body, ['role']);
    const role = oneOf(body, 'role', ['admin', 'member'], { label: 'Роль' });
    asRole(groupId, ctx.user.id, ['owner'], refusal, () => {
      const current = roleOf(groupId, userId);
      if (!current) throw notFound('Участник не найден');
      if (current === 'owner') throw badRequest('Роль владельца меняется только передачей прав');
      setRole.run(role, groupId, userId);
    });
    sendToMembers(groupId, 'GroupMemberRoleChanged', { groupId, userId, role });
  });

  router.post('/api/groups/:groupId/transfer', async (ctx) => {
    const groupId = ctx.id('groupId');
    const me = ctx.user.id;
    const refusal = 'Передать права может только владелец';
    managedGroup(groupId, me, ['owner'], refusal);
    const body = await ctx.json();
    onlyKeys(body, ['newOwnerId']);
    const newOwnerId = integer(body, 'newOwnerId', { label: 'Новый владелец' });
    if (newOwnerId === me) throw badRequest('Вы уже владелец');
    asRole(groupId, me, ['owner'], refusal, () => {
      if (!roleOf(groupId, newOwnerId)) throw notFound('Участник не найден');
      setOwner.run(newOwnerId, groupId);
      setRole.run('owner', groupId, newOwnerId);
      setRole.run('admin', groupId, me);
    });
    sendToMembers(groupId, 'GroupMemberRoleChanged', { groupId, userId: newOwnerId, role: 'owner' });
    sendToMembers(groupId, 'GroupMemberRoleChanged', { groupId, userId: me, role: 'admin' });
  });

  router.post('/api/groups/:groupId/join', (ctx) => {
    const groupId = ctx.id('groupId');
    const me = ctx.user.id;
    const row = visibleGroup(groupId, me);
    if (roleOf(groupId, me)) return {};
    if (row.is_public !== 1 || row.open_join !== 1) throw forbidden('Только по приглашению администратора');
    if (!services.relations.mayJoinOwnedBy(row.owner_id, me)) throw forbidden(REFUSALS.join);
    insertMember.run(groupId, me, 'member', now());
    systemLine(groupId, me, 'member_joined');
    sendToMembers(groupId, 'GroupMemberAdded', { groupId, userId: me });
    return {};
  });

  router.get('/api/groups/:groupId/messages', (ctx) => {
    const groupId = ctx.id('groupId');
    const me = ctx.user.id;
    memberGroup(groupId, me);
    const before = queryInteger(ctx.query, 'before', { min: 1, max: Number.MAX_SAFE_INTEGER, fallback: null });
    const limit = queryInteger(ctx.query, 'limit', { min: 1, max: MESSAGES_MAX_LIMIT, fallback: MESSAGES_DEFAULT_LIMIT });
    return history.all({ group: groupId, before, limit, me }).map((row) => messageRecord(row, me));
  });

  router.post('/api/groups/:groupId/messages', async (ctx) => {
    const groupId = ctx.id('groupId');
    const me = ctx.user.id;
    memberGroup(groupId, me);
    const body = await ctx.json();
    onlyKeys(body, ['text', 'replyToId', 'clientId']);
    const messageText = text(body, 'text', MESSAGE_TEXT);
    const replyToId = integer(body, 'replyToId', { label: 'Ответ на', optional: true });
    const clientId = clientIdOf(body.clientId);
    const sent = asMember(groupId, me, () =>
      services.sends.once(me, clientId, 'group', {
        store: () => post(groupId, me, { text: messageText, replyTo: checkedReply(groupId, replyToId) }),
        stored: (id) => {
          const row = messageById.get(id);
          return row ? messageRecord(row, me) : null;
        },
      }),
    );
    ctx.status = 201;
    return sent;
  }, { send: true });

  router.post('/api/groups/:groupId/messages/upload', (ctx) => {
    const groupId = ctx.id('groupId');
    const me = ctx.user.id;
    // Checked before the file is read: an outsider's upload is never stored.
    memberGroup(groupId, me);
    return receiveAttachment(files, ctx, [], ({ text: messageText, replyToId, attachment }) => {
      const sent = asMember(groupId, me, () => post(groupId, me, { text: messageText, replyTo: checkedReply(groupId, replyToId), attachment }));
      ctx.status = 201;
      return sent;
    });
  }, { send: true });

  router.post('/api/groups/:groupId/messages/send-music', async (ctx) => {
    const groupId = ctx.id('groupId');
    const me = ctx.user.id;
    memberGroup(groupId, me);
    const body = await ctx.json();
    onlyKeys(body, ['trackId', 'title', 'artist', 'audioUrl', 'cover', 'duration', 'replyToId']);
    const replyToId = integer(body, 'replyToId', { label: 'Ответ на', optional: true });
    const attachment = await sentMusic(body, services.music, files.nameableBy(me));
    const sent = asMember(groupId, me, () => post(groupId, me, { replyTo: checkedReply(groupId, replyToId), attachment }));
    ctx.status = 201;
    return sent;
  }, { send: true });

  router.delete('/api/groups/messages/:messageId', async (ctx) => {
    const me = ctx.user.id;
    const row = messageById.get(ctx.id('messageId'));
    if (!row || !roleOf(row.group_id, me)) throw notFound('Сообщение не найдено');
    const flag = ctx.query.get('forEveryone') ?? 'false';
    if (flag !== 'true' && flag !== 'false') throw badRequest('Параметр «forEveryone» должен быть true или false');
    if (flag === 'false') {
      hideMessage.run(row.id, me);
      return {};
    }
    if (row.sender_id !== me && !STAFF.includes(roleOf(row.group_id, me))) throw forbidden('Удалить у всех можно только свои сообщения');
    removeMessage.run(row.id);
    await files.release(...attachmentFiles(row));
    // Only those who were shown the message hear that it is gone.
    const told = memberIds(row.group_id).filter((userId) => services.relations.maySeeAuthor(row.sender_id, userId));
    sendToMembers(row.group_id, 'GroupMessageDeleted', { groupId: row.group_id, messageId: row.id }, told);
    return {};
  });

  /** Tells every member (the reader too, for other devices) who read or played what, past the receipt gate. */
  function announceReceipt(groupId, readerId, event, payload) {
    for (const userId of memberIds(groupId)) {
      if (services.relations.maySeeReadReceipts(readerId, userId)) hub.sendToUser(userId, event, payload);
    }
  }

  router.post('/api/groups/:groupId/messages/read', async (ctx) => {
    const groupId = ctx.id('groupId');
    const me = ctx.user.id;
    memberGroup(groupId, me);
    const body = await ctx.json();
    onlyKeys(body, ['messageIds']);
    const at = now();
    const ids = idList(body, 'messageIds', 'Сообщение', 500);
    const fresh = asMember(groupId, me, () =>
      ids.filter((id) => {
        const row = messageById.get(id);
        return row && row.group_id === groupId && row.sender_id !== me && row.is_system === 0 && markRead.run(id, me, at).changes > 0;
      }),
    );
    if (fresh.length > 0) announceReceipt(groupId, me, 'GroupMessagesRead', { groupId, userId: me, messageIds: fresh });
    return { count: fresh.length };
  });

  router.post('/api/groups/messages/:messageId/listened', (ctx) => {
    const me = ctx.user.id;
    const row = messageById.get(ctx.id('messageId'));
    if (!row || !roleOf(row.group_id, me)) throw notFound('Сообщение не найдено');
    if (row.attachment_type !== 'audio') throw badRequest('Это не голосовое сообщение');
    if (row.sender_id === me) throw badRequest('Своё сообщение не отмечается прослушанным');
    const at = now();
    const fresh = markListened.run(row.id, me, at).changes > 0;
    markRead.run(row.id, me, at);
    if (fresh) announceReceipt(row.group_id, me, 'GroupMessageListened', { groupId: row.group_id, userId: me, messageId: row.id });
    return { listenedAt: at };
  });
}
