// Direct conversations: the messages between two users, the conversation list with its previews
// and unread counts, sending (pushed to the receiver as ReceiveMessage) and read receipts.
import { badRequest, forbidden, notFound } from '../core/errors.js';
import { integer, onlyKeys, text } from '../core/validate.js';

export const schema = [
  `CREATE TABLE direct_messages (
     id INTEGER PRIMARY KEY AUTOINCREMENT,
     sender_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
     receiver_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
     text TEXT NOT NULL DEFAULT '',
     created_at TEXT NOT NULL,
     read_at TEXT,
     listened_at TEXT,
     reply_to_id INTEGER,
     attachment_type TEXT,
     attachment_url TEXT,
     attachment_name TEXT,
     attachment_size INTEGER,
     attachment_meta TEXT,
     hidden_for_sender INTEGER NOT NULL DEFAULT 0,
     hidden_for_receiver INTEGER NOT NULL DEFAULT 0
   );
   CREATE INDEX direct_messages_pair ON direct_messages (sender_id, receiver_id, id);
   CREATE INDEX direct_messages_receiver ON direct_messages (receiver_id, sender_id, id)`,
];

const MESSAGE_TEXT = { label: 'Текст', max: 4000, singleLine: false };

/** A direct message as the client reads it. */
export const messageRecord = (row) => ({
  id: row.id,
  sender_id: row.sender_id,
  receiver_id: row.receiver_id,
  text: row.text,
  created_at: row.created_at,
  read: row.read_at ? 1 : 0,
  readAt: row.read_at ?? '',
  listenedAt: row.listened_at ?? '',
  replyToId: row.reply_to_id ?? null,
  attachmentType: row.attachment_type ?? '',
  attachmentUrl: row.attachment_url ?? '',
  attachmentName: row.attachment_name ?? '',
  attachmentSize: row.attachment_size ?? 0,
  attachmentMeta: row.attachment_meta ?? '',
});

const PREVIEW = { image: '📷 Фото', audio: '🎙 Голосовое', video: '🎬 Видео', music: '🎵 Музыка', file: '📎 Файл' };

export function setup({ db, router, hub, services, now }) {
  db.migrate('conversations', schema);

  const visible = `((m.sender_id = @me AND m.hidden_for_sender = 0) OR (m.receiver_id = @me AND m.hidden_for_receiver = 0))`;
  const conversations = db.prepare(
    `SELECT p.partner_id, p.last_id, p.unread, u.nickname, u.avatar, u.last_seen_at, u.id,
            m.text AS last_text, m.attachment_type AS last_type, m.created_at AS last_at
     FROM (SELECT CASE WHEN m.sender_id = @me THEN m.receiver_id ELSE m.sender_id END AS partner_id,
                  MAX(m.id) AS last_id,
                  SUM(CASE WHEN m.receiver_id = @me AND m.read_at IS NULL THEN 1 ELSE 0 END) AS unread
           FROM direct_messages m WHERE ${visible} GROUP BY partner_id) p
     JOIN users u ON u.id = p.partner_id
     JOIN direct_messages m ON m.id = p.last_id
     ORDER BY m.id DESC`,
  );
  const history = db.prepare(
    `SELECT m.* FROM direct_messages m
     WHERE ${visible} AND ((m.sender_id = @me AND m.receiver_id = @partner) OR (m.sender_id = @partner AND m.receiver_id = @me))
     ORDER BY m.id`,
  );
  const insert = db.prepare(
    'INSERT INTO direct_messages (sender_id, receiver_id, text, created_at, reply_to_id) VALUES (?, ?, ?, ?, ?)',
  );
  const byId = db.prepare('SELECT * FROM direct_messages WHERE id = ?');
  const unreadFrom = db.prepare('SELECT id FROM direct_messages WHERE sender_id = ? AND receiver_id = ? AND read_at IS NULL ORDER BY id');
  const markRead = db.prepare('UPDATE direct_messages SET read_at = ? WHERE sender_id = ? AND receiver_id = ? AND read_at IS NULL');
  const blocked = db.prepare('SELECT 1 FROM blocks WHERE blocker_id = ? AND blocked_id = ?');

  router.get('/api/conversations', (ctx) =>
    conversations.all({ me: ctx.user.id }).map((row) => ({
      id: row.partner_id,
      nickname: row.nickname,
      avatar: row.avatar || '',
      online: services.presence.visibleTo(row, ctx.user.id).online,
      last_message: row.last_text || PREVIEW[row.last_type] || '',
      last_message_at: row.last_at,
      unread: row.unread,
    })),
  );

  router.get('/api/messages/:userId', (ctx) => history.all({ me: ctx.user.id, partner: ctx.id('userId') }).map(messageRecord));

  router.post('/api/messages', async (ctx) => {
    const body = await ctx.json();
    onlyKeys(body, ['receiverId', 'text', 'replyToId']);
    const receiverId = integer(body, 'receiverId', { label: 'Получатель' });
    const messageText = text(body, 'text', MESSAGE_TEXT);
    const replyToId = integer(body, 'replyToId', { label: 'Ответ на', optional: true });
    const me = ctx.user.id;
    if (receiverId === me) throw badRequest('Нельзя написать самому себе');
    const receiver = services.users.byId(receiverId);
    if (!receiver) throw notFound('Пользователь не найден');
    if (blocked.get(receiverId, me) || blocked.get(me, receiverId)) throw forbidden('Нельзя отправить сообщение этому пользователю');
    if (!services.privacy.allows(receiverId, me, 'whoCanMessage')) throw forbidden('Пользователь принимает сообщения только от контактов');
    if (replyToId !== undefined) {
      const quoted = byId.get(replyToId);
      const inThisChat = quoted && [quoted.sender_id, quoted.receiver_id].includes(me) && [quoted.sender_id, quoted.receiver_id].includes(receiverId);
      if (!inThisChat) throw badRequest('Сообщение для ответа не найдено');
    }
    const id = Number(insert.run(me, receiverId, messageText, now(), replyToId ?? null).lastInsertRowid);
    const record = messageRecord(byId.get(id));
    const sender = services.users.byId(me);
    hub.sendToUser(receiverId, 'ReceiveMessage', { ...record, sender_nickname: sender.nickname, sender_avatar: sender.avatar || '' });
    ctx.status = 201;
    return record;
  });

  router.post('/api/messages/read/:userId', (ctx) => {
    const partner = ctx.id('userId');
    const me = ctx.user.id;
    const ids = unreadFrom.all(partner, me).map((row) => row.id);
    if (ids.length === 0) return { count: 0 };
    const readAt = now();
    markRead.run(readAt, partner, me);
    if (services.privacy.settingsOf(me).showReadReceipts) hub.sendToUser(partner, 'MessagesRead', { fromUserId: me, readAt, messageIds: ids });
    return { count: ids.length };
  });
}
