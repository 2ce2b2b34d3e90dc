// Community servers: the user's servers, creation (with a first text and voice channel), the
// invitation preview and joining by invite code (with a greeting line in the welcome channel), the
// owner's management of the server, its categories and channels, and the messages of text channels:
// text over the hub (SendChannelMessage), files and catalogue music over REST, each stored message
// pushed to the members as ChannelMessage (its sender included, so every device shows it once).
// Every change of the server itself (name, avatar, channels, categories, members) reaches its
// members as our ServerUpdated, so open views and lists follow it.
import { randomBytes } from 'node:crypto';
import { HubError, badRequest, forbidden, notFound } from '../core/errors.js';
import { LIST_PAGE_ROWS, jsonPageSql, sendJsonList } from '../core/http.js';
import { checkedImage } from '../core/images.js';
import { formFile } from '../core/uploads.js';
import { argument, integer, oneOf, onlyKeys, shownName, text } from '../core/validate.js';
import { clientIdOf } from './sends.js';
import { AVATAR_MAX_BYTES } from './users.js';
import { REFUSALS, unblockedAuthorSql } from './relations.js';
import { ATTACHMENT_FIELDS_SQL, attachmentColumns, attachmentFields, attachmentFiles, receiveAttachment, referToAttachments, sentMusic } from '../core/attachments.js';

export const schema = [
  `CREATE TABLE servers (
     id INTEGER PRIMARY KEY AUTOINCREMENT,
     name TEXT NOT NULL,
     avatar TEXT NOT NULL DEFAULT '',
     owner_id INTEGER NOT NULL REFERENCES users(id),
     invite_code TEXT NOT NULL UNIQUE,
     welcome_channel_id INTEGER,
     created_at TEXT NOT NULL
   );
   CREATE TABLE server_members (
     server_id INTEGER NOT NULL REFERENCES servers(id) ON DELETE CASCADE,
     user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
     role TEXT NOT NULL,
     joined_at TEXT NOT NULL,
     PRIMARY KEY (server_id, user_id)
   );
   CREATE INDEX server_members_user ON server_members (user_id);
   CREATE TABLE server_categories (
     id INTEGER PRIMARY KEY AUTOINCREMENT,
     server_id INTEGER NOT NULL REFERENCES servers(id) ON DELETE CASCADE,
     name TEXT NOT NULL
   );
   CREATE TABLE server_channels (
     id INTEGER PRIMARY KEY AUTOINCREMENT,
     server_id INTEGER NOT NULL REFERENCES servers(id) ON DELETE CASCADE,
     name TEXT NOT NULL,
     type TEXT NOT NULL CHECK (type IN ('text', 'voice')),
     category_id INTEGER REFERENCES server_categories(id) ON DELETE SET NULL
   )`,
  `CREATE TABLE server_messages (
     id INTEGER PRIMARY KEY AUTOINCREMENT,
     channel_id INTEGER NOT NULL REFERENCES server_channels(id) ON DELETE CASCADE,
     sender_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
     text TEXT NOT NULL DEFAULT '',
     created_at TEXT NOT NULL,
     reply_to_id INTEGER,
     attachment_type TEXT,
     attachment_url TEXT,
     attachment_name TEXT,
     attachment_size INTEGER,
     attachment_meta TEXT,
     system_event TEXT
   );
   CREATE INDEX server_messages_channel ON server_messages (channel_id, id)`,
];

/** The shape of an invite code; anything else is refused before any lookup. */
export const INVITE_CODE = /^[A-Za-z0-9_-]{4,64}$/;
const NAME = { label: 'Название', min: 2, max: 64 };
const CHANNEL_NAME = { label: 'Название канала', min: 1, max: 64 };
const MESSAGE_TEXT = { label: 'Текст', max: 4000, singleLine: false };

/** A channel message as the client reads it. */
export const messageRecord = (row) => ({
  id: row.id,
  channelId: row.channel_id,
  sender_id: row.sender_id,
  nickname: row.nickname,
  avatar: row.avatar || '',
  text: row.text,
  created_at: row.created_at,
  replyToId: row.reply_to_id ?? null,
  ...attachmentFields(row),
  isSystem: row.system_event !== null,
  systemEvent: row.system_event ?? '',
});

/** messageRecord in SQL, over the history's columns: the same members in the same order. */
const MESSAGE_RECORD_SQL = `json_object('id', id, 'channelId', channel_id, 'sender_id', sender_id, 'nickname', nickname,
  'avatar', COALESCE(avatar, ''), 'text', text, 'created_at', created_at, 'replyToId', reply_to_id,
  ${ATTACHMENT_FIELDS_SQL}, 'isSystem', json(IIF(system_event IS NULL, 'false', 'true')),
  'systemEvent', COALESCE(system_event, ''))`;

export const feature = { name: 'servers', needs: ['users', 'relations', 'sends', 'typing', 'music'], offers: ['servers'], setup };

export function setup({ db, router, hub, services, files, now, offer }) {
  db.migrate('servers', schema);
  files.referredBy('servers', 'avatar');
  referToAttachments(files, 'server_messages');

  const mine = db.prepare(
    `SELECT s.id, s.name, s.avatar, s.owner_id FROM servers s
     JOIN server_members m ON m.server_id = s.id AND m.user_id = ? ORDER BY m.joined_at, s.id`,
  );
  const insert = db.prepare('INSERT INTO servers (name, owner_id, invite_code, created_at) VALUES (?, ?, ?, ?)');
  const addMember = db.prepare('INSERT OR IGNORE INTO server_members (server_id, user_id, role, joined_at) VALUES (?, ?, ?, ?)');
  const addChannel = db.prepare('INSERT INTO server_channels (server_id, name, type) VALUES (?, ?, ?)');
  const setWelcome = db.prepare('UPDATE servers SET welcome_channel_id = ? WHERE id = ?');
  const byCode = db.prepare('SELECT * FROM servers WHERE invite_code = ?');
  const memberCount = db.prepare('SELECT COUNT(*) AS n FROM server_members WHERE server_id = ?');
  const isMember = db.prepare('SELECT 1 FROM server_members WHERE server_id = ? AND user_id = ?');

  const serverRow = (row, me) => ({ id: row.id, name: row.name, avatar: row.avatar || '', isOwner: row.owner_id === me });
  const serverByCode = (code) => {
    const row = typeof code === 'string' && INVITE_CODE.test(code) ? byCode.get(code) : undefined;
    if (!row) throw notFound('Приглашение недействительно');
    return row;
  };

  const byId = db.prepare('SELECT * FROM servers WHERE id = ?');
  const membersOf = db.prepare(
    `SELECT u.id, u.nickname, u.avatar, m.role FROM server_members m JOIN users u ON u.id = m.user_id
     WHERE m.server_id = ? ORDER BY m.role = 'owner' DESC, m.joined_at, u.id`,
  );
  const channelsOf = db.prepare('SELECT * FROM server_channels WHERE server_id = ? ORDER BY id');
  const categoriesOf = db.prepare('SELECT * FROM server_categories WHERE server_id = ? ORDER BY id');
  const channelById = db.prepare('SELECT * FROM server_channels WHERE id = ?');
  const categoryById = db.prepare('SELECT * FROM server_categories WHERE id = ?');
  const rename = db.prepare('UPDATE servers SET name = ? WHERE id = ?');
  const setAvatar = db.prepare('UPDATE servers SET avatar = ? WHERE id = ?');
  const removeServer = db.prepare('DELETE FROM servers WHERE id = ?');
  const insertChannel = db.prepare('INSERT INTO server_channels (server_id, name, type, category_id) VALUES (?, ?, ?, ?)');
  const removeChannel = db.prepare('DELETE FROM server_channels WHERE id = ?');
  const insertCategory = db.prepare('INSERT INTO server_categories (server_id, name) VALUES (?, ?)');
  const removeCategory = db.prepare('DELETE FROM server_categories WHERE id = ?');
  const clearWelcome = db.prepare('UPDATE servers SET welcome_channel_id = NULL WHERE welcome_channel_id = ?');
  const channelFiles = db.prepare(
    `SELECT attachment_url, attachment_meta FROM server_messages WHERE attachment_url LIKE '/uploads/%'
       AND channel_id IN (SELECT id FROM server_channels WHERE server_id = @server AND (@channel IS NULL OR id = @channel))`,
  );
  const history = db.prepare(
    jsonPageSql(
      `SELECT m.*, u.nickname, u.avatar FROM server_messages m JOIN users u ON u.id = m.sender_id
       WHERE m.channel_id = @channel AND ${unblockedAuthorSql('m.sender_id')} AND m.id > @after ORDER BY m.id LIMIT @limit`,
      MESSAGE_RECORD_SQL,
    ),
  );
  const messageById = db.prepare('SELECT m.*, u.nickname, u.avatar FROM server_messages m JOIN users u ON u.id = m.sender_id WHERE m.id = ?');
  const insertMessage = db.prepare(
    `INSERT INTO server_messages (channel_id, sender_id, text, created_at, reply_to_id, attachment_type, attachment_url,
       attachment_name, attachment_size, attachment_meta, system_event)
     VALUES (@channel, @sender, @text, @at, @replyTo, @type, @url, @name, @size, @meta, @systemEvent)`,
  );

  const memberIds = (serverId) => membersOf.all(serverId).map((m) => m.id);

  /** The server, when `me` is a member (404 for everyone else: outsiders learn nothing of it). */
  function memberServer(serverId, me) {
    const row = byId.get(serverId);
    if (!row || !isMember.get(serverId, me)) throw notFound('Сервер не найден');
    return row;
  }
  function ownedServer(serverId, me) {
    const row = memberServer(serverId, me);
    if (row.owner_id !== me) throw forbidden('Управлять сервером может только владелец');
    return row;
  }
  /**
   * Runs `change(server row)` in one transaction with `me` still the owner: a request that waited for
   * its body applies nothing to a server deleted (or passed on) meanwhile.
   */
  const asOwner = (serverId, me, change) => db.transaction(() => change(ownedServer(serverId, me)))();
  /** A text channel of a server `me` belongs to. */
  function textChannel(serverId, channelId, me) {
    memberServer(serverId, me);
    const channel = channelById.get(channelId);
    if (!channel || channel.server_id !== serverId) throw notFound('Канал не найден');
    if (channel.type !== 'text') throw badRequest('Это голосовой канал');
    return channel;
  }

  /** Runs `change(channel row)` in one transaction with the text channel still there and `me` still a member. */
  const asChannelMember = (serverId, channelId, me, change) => db.transaction(() => change(textChannel(serverId, channelId, me)))();

  /** Stores a channel message and pushes it to the members; nobody the sender blocked (or who blocked them) is reached. */
  function post(channel, senderId, { attachment, ...fields }) {
    const row = { channel: channel.id, sender: senderId, at: now(), text: '', replyTo: null, systemEvent: null, ...attachmentColumns(attachment), ...fields };
    const id = Number(insertMessage.run(row).lastInsertRowid);
    const record = messageRecord(messageById.get(id));
    for (const userId of memberIds(channel.server_id)) {
      if (services.relations.maySeeAuthor(senderId, userId)) hub.sendToUser(userId, 'ChannelMessage', record);
    }
    return record;
  }

  function checkedReply(channel, replyToId) {
    if (replyToId === undefined) return null;
    if (messageById.get(replyToId)?.channel_id !== channel.id) throw badRequest('Сообщение для ответа не найдено');
    return replyToId;
  }

  function serverRecord(row) {
    const channels = channelsOf.all(row.id);
    return {
      id: row.id,
      name: row.name,
      avatar: row.avatar || '',
      ownerId: row.owner_id,
      inviteCode: row.invite_code,
      welcomeChannelId: row.welcome_channel_id ?? null,
      channels: channels.map((c) => ({ id: c.id, name: c.name, type: c.type, categoryId: c.category_id ?? null })),
      categories: categoriesOf.all(row.id).map((c) => ({ id: c.id, name: c.name })),
      members: membersOf.all(row.id).map((m) => ({ id: m.id, nickname: m.nickname, avatar: m.avatar || '', role: m.role })),
      ...Object.fromEntries(recordFields.map(([field, valueOf]) => [field, valueOf(channels)])),
    };
  }

  // The voice features build on servers: they add who sits in each voice channel and what plays
  // there to the server's record, and let go of a voice channel before it is deleted.
  const recordFields = [];
  const voiceChannelClosers = [];
  const closeVoiceChannel = (channelId, members) => {
    for (const close of voiceChannelClosers) close(channelId, members);
  };

  offer('servers', {
    isMember: (serverId, userId) => !!isMember.get(serverId, userId),
    channel: (channelId) => channelById.get(channelId) ?? null,
    memberIds,
    /** Adds `field` to every server record: valueOf(the server's channels). */
    addRecordField: (field, valueOf) => recordFields.push([field, valueOf]),
    /** close(channelId, memberIds) runs before a voice channel goes (alone or with its server). */
    onVoiceChannelClosing: (close) => voiceChannelClosers.push(close),
  });
  services.typing.register('channel', (senderId, channelId) => {
    const channel = channelById.get(channelId);
    return channel && channel.type === 'text' && isMember.get(channel.server_id, senderId) ? memberIds(channel.server_id) : [];
  });

  const announceChange = (serverId) => {
    for (const userId of memberIds(serverId)) hub.sendToUser(userId, 'ServerUpdated', { serverId });
  };

  router.get('/api/servers', (ctx) => mine.all(ctx.user.id).map((row) => serverRow(row, ctx.user.id)));

  router.post('/api/servers', async (ctx) => {
    const body = await ctx.json();
    onlyKeys(body, ['name']);
    const name = shownName(body, 'name', NAME);
    const me = ctx.user.id;
    const at = now();
    const id = db.transaction(() => {
      const serverId = Number(insert.run(name, me, randomBytes(6).toString('base64url'), at).lastInsertRowid);
      addMember.run(serverId, me, 'owner', at);
      const general = Number(addChannel.run(serverId, 'общий', 'text').lastInsertRowid);
      addChannel.run(serverId, 'Голосовой', 'voice');
      setWelcome.run(general, serverId);
      return serverId;
    })();
    ctx.status = 201;
    return serverRow({ id, name, avatar: '', owner_id: me }, me);
  });

  router.get('/api/servers/preview/:code', (ctx) => {
    const row = serverByCode(ctx.params.code);
    return { name: row.name, memberCount: memberCount.get(row.id).n };
  });

  router.post('/api/servers/join/:code', (ctx) => {
    const row = serverByCode(ctx.params.code);
    const me = ctx.user.id;
    if (!isMember.get(row.id, me) && !services.relations.mayJoinOwnedBy(row.owner_id, me)) throw forbidden(REFUSALS.join);
    const joined = addMember.run(row.id, me, 'member', now()).changes > 0;
    const welcome = row.welcome_channel_id ? channelById.get(row.welcome_channel_id) : null;
    if (joined && welcome) post(welcome, me, { systemEvent: 'member_joined' });
    if (joined) announceChange(row.id);
    return serverRow(row, me);
  });

  router.get('/api/servers/:serverId', (ctx) => serverRecord(memberServer(ctx.id('serverId'), ctx.user.id)));

  router.put('/api/servers/:serverId', async (ctx) => {
    const serverId = ctx.id('serverId');
    ownedServer(serverId, ctx.user.id);
    const body = await ctx.json();
    onlyKeys(body, ['name', 'welcomeChannelId']);
    const name = shownName(body, 'name', { ...NAME, optional: true });
    const welcomeId = integer(body, 'welcomeChannelId', { label: 'Приветственный канал', min: 0, optional: true });
    if (name === undefined && welcomeId === undefined) throw badRequest('Нечего изменять');
    asOwner(serverId, ctx.user.id, (row) => {
      if (welcomeId) {
        const channel = channelById.get(welcomeId);
        if (!channel || channel.server_id !== row.id || channel.type !== 'text') throw badRequest('Приветственным может быть только текстовый канал сервера');
      }
      if (name !== undefined) rename.run(name, row.id);
      if (welcomeId !== undefined) setWelcome.run(welcomeId || null, row.id);
    });
    announceChange(serverId);
  });

  router.delete('/api/servers/:serverId', async (ctx) => {
    const row = ownedServer(ctx.id('serverId'), ctx.user.id);
    const members = memberIds(row.id);
    for (const channel of channelsOf.all(row.id)) if (channel.type === 'voice') closeVoiceChannel(channel.id, members);
    const attached = channelFiles.all({ server: row.id, channel: null }).flatMap(attachmentFiles);
    removeServer.run(row.id);
    await files.release(...attached, row.avatar);
    for (const userId of members) hub.sendToUser(userId, 'ServerDeleted', { id: row.id });
  });

  router.post('/api/servers/:serverId/avatar', async (ctx) => {
    const serverId = ctx.id('serverId');
    ownedServer(serverId, ctx.user.id);
    const form = await ctx.form(AVATAR_MAX_BYTES + 64 * 1024);
    const bytes = await formFile(form, 'avatar', AVATAR_MAX_BYTES, 'Файл слишком большой (не больше 5 МБ)');
    const avatarUrl = await files.replace('avatars', bytes, checkedImage(bytes), ctx.user.id, (path) =>
      asOwner(serverId, ctx.user.id, (row) => {
        setAvatar.run(path, row.id);
        return row.avatar;
      }),
    );
    announceChange(serverId);
    return { avatarUrl };
  }, { send: true });

  router.get('/api/servers/:serverId/invite', (ctx) => ({ inviteCode: memberServer(ctx.id('serverId'), ctx.user.id).invite_code }));

  router.post('/api/servers/:serverId/channels', async (ctx) => {
    const serverId = ctx.id('serverId');
    ownedServer(serverId, ctx.user.id);
    const body = await ctx.json();
    onlyKeys(body, ['name', 'type', 'categoryId']);
    const name = shownName(body, 'name', CHANNEL_NAME);
    const type = oneOf(body, 'type', ['text', 'voice'], { label: 'Тип канала' });
    const categoryId = integer(body, 'categoryId', { label: 'Категория', optional: true }) ?? null;
    const id = asOwner(serverId, ctx.user.id, (row) => {
      if (categoryId !== null && categoryById.get(categoryId)?.server_id !== row.id) throw badRequest('Категория не найдена');
      return Number(insertChannel.run(row.id, name, type, categoryId).lastInsertRowid);
    });
    announceChange(serverId);
    ctx.status = 201;
    return { id, name, type, categoryId };
  });

  router.delete('/api/servers/:serverId/channels/:channelId', async (ctx) => {
    const row = ownedServer(ctx.id('serverId'), ctx.user.id);
    const channel = channelById.get(ctx.id('channelId'));
    if (!channel || channel.server_id !== row.id) throw notFound('Канал не найден');
    const attached = channelFiles.all({ server: row.id, channel: channel.id }).flatMap(attachmentFiles);
    if (channel.type === 'voice') closeVoiceChannel(channel.id, memberIds(row.id));
    db.transaction(() => {
      clearWelcome.run(channel.id);
      removeChannel.run(channel.id);
    })();
    announceChange(row.id);
    await files.release(...attached);
  });

  router.post('/api/servers/:serverId/categories', async (ctx) => {
    const serverId = ctx.id('serverId');
    ownedServer(serverId, ctx.user.id);
    const body = await ctx.json();
    onlyKeys(body, ['name']);
    const name = shownName(body, 'name', { label: 'Название категории', max: 64 });
    const id = asOwner(serverId, ctx.user.id, (row) => Number(insertCategory.run(row.id, name).lastInsertRowid));
    announceChange(serverId);
    ctx.status = 201;
    return { id, name };
  });

  router.delete('/api/servers/:serverId/categories/:categoryId', (ctx) => {
    const row = ownedServer(ctx.id('serverId'), ctx.user.id);
    const category = categoryById.get(ctx.id('categoryId'));
    if (!category || category.server_id !== row.id) throw notFound('Категория не найдена');
    // Its channels stay, without a category.
    removeCategory.run(category.id);
    announceChange(row.id);
  });

  router.get('/api/servers/:serverId/channels/:channelId/messages', (ctx) => {
    const channel = textChannel(ctx.id('serverId'), ctx.id('channelId'), ctx.user.id);
    return sendJsonList(ctx.res, (after) => history.get({ channel: channel.id, me: ctx.user.id, after, limit: LIST_PAGE_ROWS }));
  });

  router.post('/api/servers/:serverId/channels/:channelId/messages/upload', (ctx) => {
    const me = ctx.user.id;
    const [serverId, channelId] = [ctx.id('serverId'), ctx.id('channelId')];
    textChannel(serverId, channelId, me);
    return receiveAttachment(files, ctx, [], ({ text: messageText, replyToId, attachment }) => {
      const sent = asChannelMember(serverId, channelId, me, (channel) => post(channel, me, { text: messageText, replyTo: checkedReply(channel, replyToId), attachment }));
      ctx.status = 201;
      return sent;
    });
  }, { send: true });

  router.post('/api/servers/:serverId/channels/:channelId/messages/send-music', async (ctx) => {
    const me = ctx.user.id;
    const [serverId, channelId] = [ctx.id('serverId'), ctx.id('channelId')];
    textChannel(serverId, channelId, me);
    const body = await ctx.json();
    onlyKeys(body, ['trackId', 'title', 'artist', 'audioUrl', 'cover', 'duration', 'replyToId']);
    const replyToId = integer(body, 'replyToId', { label: 'Ответ на', optional: true });
    const attachment = await sentMusic(body, services.music, files.nameableBy(me));
    const sent = asChannelMember(serverId, channelId, me, (channel) => post(channel, me, { replyTo: checkedReply(channel, replyToId), attachment }));
    ctx.status = 201;
    return sent;
  }, { send: true });

  // Channel text goes over the hub; the stored record is the answer and reaches every member.
  // `options` (ours): `clientId` names the send, so a page resending after a lost answer stores it
  // once; `replyToId` is the message replied to, in the same channel.
  hub.method('SendChannelMessage', [argument(integer, { refusal: 'Некорректный идентификатор' })], (caller, channelId, messageText, options = {}) => {
    const channel = channelById.get(channelId);
    if (!channel || !isMember.get(channel.server_id, caller.userId)) throw new HubError('Канал не найден');
    if (channel.type !== 'text') throw new HubError('Это голосовой канал');
    const clean = text({ text: messageText }, 'text', MESSAGE_TEXT);
    const clientId = clientIdOf(options?.clientId);
    const replyToId = options?.replyToId;
    const wantsReply = replyToId !== undefined && replyToId !== null;
    if (wantsReply && !Number.isSafeInteger(replyToId)) throw badRequest('Сообщение для ответа не найдено');
    const replyTo = checkedReply(channel, wantsReply ? replyToId : undefined);
    return services.sends.once(caller.userId, clientId, 'channel', {
      store: () => post(channel, caller.userId, { text: clean, replyTo }),
      stored: (id) => {
        const row = messageById.get(id);
        return row ? messageRecord(row) : null;
      },
    });
  });
}
