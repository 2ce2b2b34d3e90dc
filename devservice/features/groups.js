// Groups: the user's groups with previews and unread counts, public group search, creation, and
// group messages pushed to every member (GroupMessage). Typing in a group reaches its members.
import { badRequest, conflict, forbidden, notFound } from '../core/errors.js';
import { boolean, integer, likePattern, onlyKeys, text } from '../core/validate.js';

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
];

export const SLUG_PATTERN = /^[a-z0-9][a-z0-9-]{1,28}[a-z0-9]$/;
const NAME = { label: 'Название', min: 2, max: 64 };
const SEARCH_LIMIT = 20;
const PREVIEW = { image: '📷 Фото', audio: '🎙 Голосовое', video: '🎬 Видео', music: '🎵 Музыка', file: '📎 Файл' };

export function setup({ db, router, hub, services, now }) {
  db.migrate('groups', schema);

  const rowSelect = `SELECT g.*, (SELECT COUNT(*) FROM group_members WHERE group_id = g.id) AS member_count,
       lm.text AS last_text, lm.attachment_type AS last_type, lm.created_at AS last_at,
       (SELECT COUNT(*) FROM group_messages x
          WHERE x.group_id = g.id AND x.sender_id != @me AND x.is_system = 0
            AND NOT EXISTS (SELECT 1 FROM group_message_reads r WHERE r.message_id = x.id AND r.user_id = @me)) AS unread
     FROM chat_groups g
     LEFT JOIN group_messages lm ON lm.id = (SELECT MAX(id) FROM group_messages WHERE group_id = g.id)`;
  const mine = db.prepare(`${rowSelect} JOIN group_members gm ON gm.group_id = g.id AND gm.user_id = @me ORDER BY g.id`);
  const search = db.prepare(
    `${rowSelect} WHERE g.is_public = 1 AND (g.name_key LIKE @pattern ESCAPE '\\' OR g.slug LIKE @pattern ESCAPE '\\')
     ORDER BY member_count DESC, g.id LIMIT ${SEARCH_LIMIT}`,
  );
  const bySlug = db.prepare('SELECT id FROM chat_groups WHERE slug = ?');
  const insertGroup = db.prepare(
    'INSERT INTO chat_groups (name, name_key, avatar, is_public, slug, open_join, owner_id, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)',
  );
  const insertMember = db.prepare('INSERT OR IGNORE INTO group_members (group_id, user_id, role, joined_at) VALUES (?, ?, ?, ?)');
  const members = db.prepare('SELECT user_id FROM group_members WHERE group_id = ?');
  const membership = db.prepare('SELECT role FROM group_members WHERE group_id = ? AND user_id = ?');
  const insertMessage = db.prepare('INSERT INTO group_messages (group_id, sender_id, text, created_at, reply_to_id) VALUES (?, ?, ?, ?, ?)');
  const messageById = db.prepare('SELECT * FROM group_messages WHERE id = ?');
  const markRead = db.prepare('INSERT OR IGNORE INTO group_message_reads (message_id, user_id, read_at) VALUES (?, ?, ?)');

  const memberIds = (groupId) => members.all(groupId).map((r) => r.user_id);
  const groupRow = (row) => ({
    id: row.id,
    name: row.name,
    avatar: row.avatar || '',
    isPublic: row.is_public === 1,
    slug: row.slug ?? '',
    memberCount: row.member_count,
    lastMessage: row.last_text || PREVIEW[row.last_type] || '',
    // A group without messages sorts by its creation, so a new group shows at the top.
    lastMessageAt: row.last_at ?? row.created_at,
    unread: row.unread,
  });

  services.groups = { memberIds, roleOf: (groupId, userId) => membership.get(groupId, userId)?.role ?? null };
  services.typing.register('group', (senderId, groupId) => (membership.get(groupId, senderId) ? memberIds(groupId) : []));

  router.get('/api/groups', (ctx) => mine.all({ me: ctx.user.id }).map(groupRow));

  router.get('/api/groups/search', (ctx) => {
    const q = (ctx.query.get('q') ?? '').trim().toLowerCase();
    if (q === '') return [];
    if (q.length > 64) throw badRequest('Слишком длинный запрос');
    return search.all({ me: ctx.user.id, pattern: likePattern(q) }).map(groupRow);
  });

  router.post('/api/groups', async (ctx) => {
    const body = await ctx.json();
    onlyKeys(body, ['name', 'memberIds', 'avatar', 'isPublic', 'slug', 'openJoin']);
    const name = text(body, 'name', NAME);
    const isPublic = boolean(body, 'isPublic', { optional: true }) ?? false;
    const openJoin = boolean(body, 'openJoin', { optional: true }) ?? false;
    const slugText = text(body, 'slug', { label: 'Ссылка', min: 0, max: 30, optional: true }) || null;
    if (slugText !== null && !SLUG_PATTERN.test(slugText)) {
      throw badRequest('Ссылка: 3-30 символов, латинские строчные буквы, цифры и «-», не в начале и не в конце');
    }
    if (slugText !== null && bySlug.get(slugText)) throw conflict('Эта ссылка уже занята');
    const ids = body.memberIds ?? [];
    if (!Array.isArray(ids) || ids.length > 200) throw badRequest('Поле «memberIds» должно быть списком');
    const me = ctx.user.id;
    const invited = [...new Set(ids.map((_, i) => integer(ids, i, { label: 'Участник' })))].filter((id) => id !== me);
    for (const id of invited) {
      if (!services.users.byId(id)) throw notFound('Пользователь не найден');
      if (!services.privacy.allows(id, me, 'whoCanAddToGroups')) {
        throw forbidden(`${services.users.byId(id).nickname} не разрешает добавлять себя в группы`);
      }
    }
    const at = now();
    const id = db.transaction(() => {
      const groupId = Number(insertGroup.run(name, name.toLowerCase(), '', isPublic ? 1 : 0, slugText, openJoin ? 1 : 0, me, at).lastInsertRowid);
      insertMember.run(groupId, me, 'owner', at);
      for (const userId of invited) insertMember.run(groupId, userId, 'member', at);
      return groupId;
    })();
    for (const userId of memberIds(id)) hub.sendToUser(userId, 'GroupCreated', { id });
    ctx.status = 201;
    return groupRow(mine.all({ me }).find((row) => row.id === id));
  });

  router.post('/api/groups/:groupId/messages', async (ctx) => {
    const groupId = ctx.id('groupId');
    const me = ctx.user.id;
    if (!membership.get(groupId, me)) throw forbidden('Вы не участник этой группы');
    const body = await ctx.json();
    onlyKeys(body, ['text', 'replyToId']);
    const messageText = text(body, 'text', { label: 'Текст', max: 4000, singleLine: false });
    const replyToId = integer(body, 'replyToId', { label: 'Ответ на', optional: true });
    if (replyToId !== undefined && messageById.get(replyToId)?.group_id !== groupId) throw badRequest('Сообщение для ответа не найдено');
    const at = now();
    const id = Number(insertMessage.run(groupId, me, messageText, at, replyToId ?? null).lastInsertRowid);
    markRead.run(id, me, at);
    const sender = services.users.byId(me);
    const record = {
      id,
      groupId,
      senderId: me,
      senderNickname: sender.nickname,
      senderAvatar: sender.avatar || '',
      text: messageText,
      created_at: at,
      replyToId: replyToId ?? null,
      attachmentType: '',
      attachmentUrl: '',
      attachmentName: '',
      attachmentSize: 0,
      attachmentMeta: '',
      readBy: [me],
      listenedBy: [],
      isSystem: false,
      systemEvent: '',
    };
    for (const userId of memberIds(groupId)) hub.sendToUser(userId, 'GroupMessage', record);
    ctx.status = 201;
    return record;
  });
}
