// Direct conversations: the messages between two users, the conversation list with its previews
// and unread counts, sending text, files and music (pushed to the receiver as ReceiveMessage with
// the stored record), read and listened receipts, deleting (for oneself or for both, the partner
// told with MessagesDeleted), forwarding and clearing a conversation.
import { badRequest, forbidden, notFound } from '../core/errors.js';
import { LIST_PAGE_ROWS, jsonPageSql, sendJsonList } from '../core/http.js';
import { ATTACHMENT_PREVIEW, ATTACHMENT_FIELDS_SQL, attachmentColumns, attachmentFields, attachmentFiles, receiveAttachment, referToAttachments, sentMusic } from '../core/attachments.js';
import { boolean, idParam, integer, onlyKeys, text } from '../core/validate.js';
import { clientIdOf } from './sends.js';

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

/** The columns messageRecord reads; the partner's read marks on my messages are held back with @hideReads. */
const HISTORY_COLUMNS = `m.id, m.sender_id, m.receiver_id, m.text, m.created_at, m.listened_at, m.reply_to_id,
  m.attachment_type, m.attachment_url, m.attachment_name, m.attachment_size, m.attachment_meta,
  CASE WHEN @hideReads AND m.sender_id = @me THEN NULL ELSE m.read_at END AS read_at`;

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
  ...attachmentFields(row),
});

/** messageRecord in SQL, over the history's columns: the same members in the same order. */
const MESSAGE_RECORD_SQL = `json_object('id', id, 'sender_id', sender_id, 'receiver_id', receiver_id, 'text', text,
  'created_at', created_at, 'read', COALESCE(read_at, '') <> '', 'readAt', COALESCE(read_at, ''),
  'listenedAt', COALESCE(listened_at, ''), 'replyToId', reply_to_id, ${ATTACHMENT_FIELDS_SQL})`;

const BATCH_MAX = 500;

/** A list of message ids from a body (at most BATCH_MAX, without repeats). */
function messageIds(body, key) {
  const ids = body[key];
  if (!Array.isArray(ids) || ids.length === 0 || ids.length > BATCH_MAX) {
    throw badRequest(`Поле «${key}» должно быть списком от 1 до ${BATCH_MAX} сообщений`);
  }
  return [...new Set(ids.map((_, i) => integer(ids, i, { label: 'Сообщение' })))];
}

export const feature = { name: 'conversations', needs: ['users', 'relations', 'presence', 'sends', 'music'], offers: [], setup };

export function setup({ db, router, hub, files, services, now }) {
  db.migrate('conversations', schema);
  referToAttachments(files, 'direct_messages');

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
  // Each direction is read in id order from its own index and the two are merged: no sort of the
  // whole conversation. (A conversation with oneself is one direction: the second part only adds
  // what the first left out.) One page at a time, after the id @after.
  const history = db.prepare(
    jsonPageSql(
      `SELECT ${HISTORY_COLUMNS} FROM direct_messages m
         WHERE m.sender_id = @me AND m.receiver_id = @partner AND m.hidden_for_sender = 0 AND m.id > @after
       UNION ALL
       SELECT ${HISTORY_COLUMNS} FROM direct_messages m
         WHERE m.sender_id = @partner AND m.receiver_id = @me AND m.hidden_for_receiver = 0 AND (@partner <> @me OR m.hidden_for_sender = 1) AND m.id > @after
       ORDER BY 1 LIMIT @limit`,
      MESSAGE_RECORD_SQL,
    ),
  );
  const insert = db.prepare(
    `INSERT INTO direct_messages (sender_id, receiver_id, text, created_at, reply_to_id,
       attachment_type, attachment_url, attachment_name, attachment_size, attachment_meta)
     VALUES (@me, @receiverId, @text, @at, @replyToId, @type, @url, @name, @size, @meta)`,
  );
  const byId = db.prepare('SELECT * FROM direct_messages WHERE id = ?');
  const unreadFrom = db.prepare('SELECT id FROM direct_messages WHERE sender_id = ? AND receiver_id = ? AND read_at IS NULL ORDER BY id');
  const markRead = db.prepare('UPDATE direct_messages SET read_at = ? WHERE sender_id = ? AND receiver_id = ? AND read_at IS NULL');

  const hideFor = db.prepare(
    'UPDATE direct_messages SET hidden_for_sender = hidden_for_sender OR sender_id = @me, hidden_for_receiver = hidden_for_receiver OR receiver_id = @me WHERE id = @id',
  );
  const removeRow = db.prepare('DELETE FROM direct_messages WHERE id = ?');
  const pairIds = db.prepare(
    `SELECT m.id FROM direct_messages m WHERE ${visible}
       AND ((m.sender_id = @me AND m.receiver_id = @partner) OR (m.sender_id = @partner AND m.receiver_id = @me)) ORDER BY m.id`,
  );
  const setListened = db.prepare('UPDATE direct_messages SET listened_at = @at, read_at = COALESCE(read_at, @at) WHERE id = @id');

  const isVisibleTo = (row, me) => (row.sender_id === me && !row.hidden_for_sender) || (row.receiver_id === me && !row.hidden_for_receiver);
  const partnerOf = (row, me) => (row.sender_id === me ? row.receiver_id : row.sender_id);

  /** Deletes rows for good, with their files when nothing else refers to them. */
  async function erase(rows) {
    for (const row of rows) removeRow.run(row.id);
    await files.release(...rows.flatMap(attachmentFiles));
  }

  /**
   * Tells each partner which of their messages with `me` are gone for both; a partner blocked
   * either way hears nothing from `me` (the messages are gone from their history all the same).
   */
  function announceDeleted(me, rows) {
    const byPartner = new Map();
    for (const row of rows) byPartner.set(partnerOf(row, me), [...(byPartner.get(partnerOf(row, me)) ?? []), row.id]);
    for (const [partner, ids] of byPartner) {
      if (services.relations.maySeeAuthor(me, partner)) hub.sendToUser(partner, 'MessagesDeleted', { fromUserId: me, messageIds: ids });
    }
  }

  /** The rows of `ids` that `me` sees; any other id is an error. */
  function ownRows(me, ids) {
    const rows = ids.map((id) => byId.get(id));
    if (rows.some((row) => !row || !isVisibleTo(row, me))) throw notFound('Сообщение не найдено');
    return rows;
  }

  async function deleteRows(me, rows, forEveryone) {
    if (forEveryone) {
      if (rows.some((row) => row.sender_id !== me)) throw forbidden('Удалить у всех можно только свои сообщения');
      await erase(rows);
      announceDeleted(me, rows);
      return;
    }
    for (const row of rows) hideFor.run({ me, id: row.id });
    // A message hidden on both sides is gone for good.
    await erase(rows.map((row) => byId.get(row.id)).filter((row) => row.hidden_for_sender && row.hidden_for_receiver));
  }

  router.get('/api/conversations', (ctx) =>
    conversations.all({ me: ctx.user.id }).map((row) => ({
      id: row.partner_id,
      nickname: row.nickname,
      avatar: row.avatar || '',
      online: services.presence.visibleTo(row, ctx.user.id).online,
      last_message: row.last_text || ATTACHMENT_PREVIEW[row.last_type] || '',
      last_message_at: row.last_at,
      unread: row.unread,
    })),
  );

  router.get('/api/messages/:userId', (ctx) => {
    const [me, partner] = [ctx.user.id, ctx.id('userId')];
    // The partner's read marks on my messages show only when the receipt gate lets them through.
    const hideReads = services.relations.maySeeReadReceipts(partner, me) ? 0 : 1;
    return sendJsonList(ctx.res, (after) => history.get({ me, partner, hideReads, after, limit: LIST_PAGE_ROWS }));
  });

  /** Checks that `me` may write to `receiverId`, quoting `replyToId` of their chat (if given). */
  const checkRecipient = (me, receiverId, replyToId) => {
    if (receiverId === me) throw badRequest('Нельзя написать самому себе');
    if (!services.users.byId(receiverId)) throw notFound('Пользователь не найден');
    const refusal = services.relations.messageRefusal(me, receiverId);
    if (refusal) throw forbidden(refusal);
    if (replyToId !== undefined) {
      const quoted = byId.get(replyToId);
      const inThisChat = quoted && [quoted.sender_id, quoted.receiver_id].includes(me) && [quoted.sender_id, quoted.receiver_id].includes(receiverId);
      if (!inThisChat) throw badRequest('Сообщение для ответа не найдено');
    }
  };

  /** Stores a message, pushes it to the receiver (ReceiveMessage) and returns its record. */
  const deliver = (ctx, receiverId, { text: messageText, replyToId, attachment }) => {
    const me = ctx.user.id;
    const id = Number(
      insert.run({
        me,
        receiverId,
        text: messageText,
        at: now(),
        replyToId: replyToId ?? null,
        ...attachmentColumns(attachment),
      }).lastInsertRowid,
    );
    const record = messageRecord(byId.get(id));
    const sender = services.users.byId(me);
    hub.sendToUser(receiverId, 'ReceiveMessage', { ...record, sender_nickname: sender.nickname, sender_avatar: sender.avatar || '' });
    ctx.status = 201;
    return record;
  };

  router.post('/api/messages', async (ctx) => {
    const body = await ctx.json();
    onlyKeys(body, ['receiverId', 'text', 'replyToId', 'clientId']);
    const receiverId = integer(body, 'receiverId', { label: 'Получатель' });
    const messageText = text(body, 'text', MESSAGE_TEXT);
    const replyToId = integer(body, 'replyToId', { label: 'Ответ на', optional: true });
    const clientId = clientIdOf(body.clientId);
    checkRecipient(ctx.user.id, receiverId, replyToId);
    return services.sends.once(ctx.user.id, clientId, 'direct', {
      store: () => deliver(ctx, receiverId, { text: messageText, replyToId }),
      stored: (id) => {
        const row = byId.get(id);
        return row && isVisibleTo(row, ctx.user.id) ? messageRecord(row) : null;
      },
    });
  }, { send: true });

  // The form's fields follow the file, so they are checked once it is stored.
  router.post('/api/messages/upload', (ctx) =>
    receiveAttachment(files, ctx, ['receiverId'], ({ fields, ...message }) => {
      const receiverId = idParam(fields.receiverId);
      checkRecipient(ctx.user.id, receiverId, message.replyToId);
      return deliver(ctx, receiverId, message);
    }),
    { send: true },
  );

  router.post('/api/messages/send-music', async (ctx) => {
    const body = await ctx.json();
    onlyKeys(body, ['receiverId', 'trackId', 'title', 'artist', 'audioUrl', 'cover', 'duration', 'replyToId']);
    const receiverId = integer(body, 'receiverId', { label: 'Получатель' });
    const replyToId = integer(body, 'replyToId', { label: 'Ответ на', optional: true });
    checkRecipient(ctx.user.id, receiverId, replyToId);
    const music = await sentMusic(body, services.music, files.nameableBy(ctx.user.id));
    return deliver(ctx, receiverId, { text: '', replyToId, attachment: music });
  }, { send: true });

  router.post('/api/messages/:messageId/listened', (ctx) => {
    const me = ctx.user.id;
    const row = byId.get(ctx.id('messageId'));
    if (!row || row.receiver_id !== me || row.hidden_for_receiver) throw notFound('Сообщение не найдено');
    if (row.attachment_type !== 'audio') throw badRequest('Это не голосовое сообщение');
    if (row.listened_at) return { listenedAt: row.listened_at };
    const listenedAt = now();
    setListened.run({ at: listenedAt, id: row.id });
    if (services.relations.maySeeReadReceipts(me, row.sender_id)) {
      hub.sendToUser(row.sender_id, 'MessageListened', { messageId: row.id, listenedAt, readAt: row.read_at ?? listenedAt });
    }
    return { listenedAt };
  });

  router.delete('/api/messages/:messageId', async (ctx) => {
    const me = ctx.user.id;
    await deleteRows(me, ownRows(me, [ctx.id('messageId')]), false);
  });

  router.delete('/api/messages/:messageId/all', async (ctx) => {
    const me = ctx.user.id;
    await deleteRows(me, ownRows(me, [ctx.id('messageId')]), true);
  });

  router.post('/api/messages/delete-batch', async (ctx) => {
    const body = await ctx.json();
    onlyKeys(body, ['messageIds', 'forEveryone']);
    const ids = messageIds(body, 'messageIds');
    const forEveryone = boolean(body, 'forEveryone', { optional: true }) ?? false;
    const me = ctx.user.id;
    await deleteRows(me, ownRows(me, ids), forEveryone);
    return { count: ids.length };
  });

  router.post('/api/messages/forward', async (ctx) => {
    const body = await ctx.json();
    onlyKeys(body, ['messageIds', 'targetUserId']);
    const ids = messageIds(body, 'messageIds');
    const targetUserId = integer(body, 'targetUserId', { label: 'Получатель' });
    const me = ctx.user.id;
    const rows = ownRows(me, ids).sort((a, b) => a.id - b.id);
    checkRecipient(me, targetUserId);
    for (const row of rows) {
      const attachment = row.attachment_type
        ? { type: row.attachment_type, url: row.attachment_url, name: row.attachment_name, size: row.attachment_size, meta: row.attachment_meta }
        : null;
      deliver(ctx, targetUserId, { text: row.text, attachment });
    }
    ctx.status = 200;
    return { count: rows.length };
  }, { send: true });

  router.delete('/api/messages/clear/:userId', async (ctx) => {
    const partner = ctx.id('userId');
    const flag = ctx.query.get('forEveryone') ?? 'false';
    if (flag !== 'true' && flag !== 'false') throw badRequest('Параметр «forEveryone» должен быть true или false');
    const me = ctx.user.id;
    const rows = pairIds.all({ me, partner }).map((row) => byId.get(row.id));
    if (flag === 'true') {
      await erase(rows);
      if (rows.length > 0) announceDeleted(me, rows);
    } else {
      await deleteRows(me, rows, false);
    }
    return { count: rows.length };
  });

  router.post('/api/messages/read/:userId', (ctx) => {
    const partner = ctx.id('userId');
    const me = ctx.user.id;
    const ids = unreadFrom.all(partner, me).map((row) => row.id);
    if (ids.length === 0) return { count: 0 };
    const readAt = now();
    markRead.run(readAt, partner, me);
    if (services.relations.maySeeReadReceipts(me, partner)) hub.sendToUser(partner, 'MessagesRead', { fromUserId: me, readAt, messageIds: ids });
    return { count: ids.length };
  });
}
