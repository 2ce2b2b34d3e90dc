// Broadcast channels: search, the subscribed list, creation, the owner's settings and avatar,
// subscribing and muting, posts (text and voice; ChannelNewPost to subscribers,
// ChannelPostNotification to those who have not muted it, ChannelPostEdited and
// ChannelPostDeleted; our ChannelUpdated for new settings or avatar), and comments with replies when
// the owner allows them (our ChannelCommentAdded and ChannelCommentDeleted to subscribers, with the
// post's new comment count).
import { badRequest, conflict, forbidden, notFound } from '../core/errors.js';
import { checkedImage } from '../core/images.js';
import { formFile } from '../core/uploads.js';
import { boolean, integer, likePattern, nameKey, onlyKeys, queryInteger, searchKey, shownName, text } from '../core/validate.js';
import { ATTACHMENT_PREVIEW } from '../core/attachments.js';
import { SLUG_PATTERN } from './groups.js';
import { AVATAR_MAX_BYTES } from './users.js';
import { unblockedAuthorSql } from './relations.js';

export const schema = [
  `CREATE TABLE broadcast_channels (
     id INTEGER PRIMARY KEY AUTOINCREMENT,
     slug TEXT NOT NULL UNIQUE,
     name TEXT NOT NULL,
     name_key TEXT NOT NULL,
     description TEXT NOT NULL DEFAULT '',
     avatar TEXT NOT NULL DEFAULT '',
     owner_id INTEGER NOT NULL REFERENCES users(id),
     allow_comments INTEGER NOT NULL DEFAULT 1,
     created_at TEXT NOT NULL
   );
   CREATE TABLE channel_subscriptions (
     channel_id INTEGER NOT NULL REFERENCES broadcast_channels(id) ON DELETE CASCADE,
     user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
     muted INTEGER NOT NULL DEFAULT 0,
     subscribed_at TEXT NOT NULL,
     PRIMARY KEY (channel_id, user_id)
   );
   CREATE INDEX channel_subscriptions_user ON channel_subscriptions (user_id);
   CREATE TABLE channel_posts (
     id INTEGER PRIMARY KEY AUTOINCREMENT,
     channel_id INTEGER NOT NULL REFERENCES broadcast_channels(id) ON DELETE CASCADE,
     author_id INTEGER NOT NULL REFERENCES users(id),
     text TEXT NOT NULL DEFAULT '',
     as_channel INTEGER NOT NULL DEFAULT 1,
     audio_url TEXT,
     audio_duration_sec REAL,
     created_at TEXT NOT NULL,
     edited_at TEXT
   );
   CREATE INDEX channel_posts_channel ON channel_posts (channel_id, id)`,
  `CREATE TABLE post_comments (
     id INTEGER PRIMARY KEY AUTOINCREMENT,
     post_id INTEGER NOT NULL REFERENCES channel_posts(id) ON DELETE CASCADE,
     user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
     text TEXT NOT NULL,
     reply_to_id INTEGER REFERENCES post_comments(id) ON DELETE SET NULL,
     created_at TEXT NOT NULL
   );
   CREATE INDEX post_comments_post ON post_comments (post_id, id)`,
];

const SEARCH_LIMIT = 30;
const POSTS_SHOWN = 100;
const VOICE_MAX_BYTES = 20 * 1024 * 1024;
const NAME = { label: 'Название', min: 2, max: 64 };
const DESCRIPTION = { label: 'Описание', min: 0, max: 500, optional: true, singleLine: false };
const POST_TEXT = { label: 'Текст', max: 4000, singleLine: false };
const SLUG_TEXT = 'Адрес: 3-30 символов, латинские строчные буквы, цифры и «-», не в начале и не в конце';

export const feature = { name: 'channels', needs: ['users', 'relations'], offers: ['channels'], setup };

export function setup({ db, router, hub, services, files, now, offer }) {
  db.migrate('channels', schema);
  files.referredBy('broadcast_channels', 'avatar');
  files.referredBy('channel_posts', 'audio_url');

  const select = `SELECT c.*, (SELECT COUNT(*) FROM channel_subscriptions WHERE channel_id = c.id) AS subscriber_count,
       s.user_id AS subscriber, s.muted AS muted,
       (SELECT MAX(created_at) FROM channel_posts WHERE channel_id = c.id) AS last_post_at
     FROM broadcast_channels c
     LEFT JOIN channel_subscriptions s ON s.channel_id = c.id AND s.user_id = @me`;
  const subscribed = db.prepare(`${select} WHERE s.user_id IS NOT NULL ORDER BY c.id`);
  const search = db.prepare(
    `${select} WHERE c.name_key LIKE @pattern ESCAPE '\\' OR c.slug LIKE @pattern ESCAPE '\\'
     ORDER BY subscriber_count DESC, c.id LIMIT ${SEARCH_LIMIT}`,
  );
  const all = db.prepare(`${select} ORDER BY subscriber_count DESC, c.id LIMIT ${SEARCH_LIMIT}`);
  const byId = db.prepare(`${select} WHERE c.id = @id`);
  const bySlug = db.prepare(`${select} WHERE c.slug = @slug`);
  const slugTaken = db.prepare('SELECT 1 FROM broadcast_channels WHERE slug = ?');
  const insert = db.prepare(
    'INSERT INTO broadcast_channels (slug, name, name_key, description, owner_id, created_at) VALUES (?, ?, ?, ?, ?, ?)',
  );
  const subscribe = db.prepare('INSERT OR IGNORE INTO channel_subscriptions (channel_id, user_id, subscribed_at) VALUES (?, ?, ?)');
  const unsubscribe = db.prepare('DELETE FROM channel_subscriptions WHERE channel_id = ? AND user_id = ?');
  const toggleMute = db.prepare('UPDATE channel_subscriptions SET muted = 1 - muted WHERE channel_id = ? AND user_id = ?');
  const subscribers = db.prepare('SELECT user_id, muted FROM channel_subscriptions WHERE channel_id = ?');
  const insertPost = db.prepare(
    'INSERT INTO channel_posts (channel_id, author_id, text, as_channel, audio_url, audio_duration_sec, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)',
  );
  const postSelect = `SELECT p.*, u.nickname, u.avatar, (SELECT COUNT(*) FROM post_comments c WHERE c.post_id = p.id) AS comment_count
     FROM channel_posts p JOIN users u ON u.id = p.author_id`;
  // The newest posts (before a post id, for the older pages), shown oldest first.
  const posts = db.prepare(`SELECT * FROM (${postSelect} WHERE p.channel_id = ? ORDER BY p.id DESC LIMIT ${POSTS_SHOWN}) ORDER BY id`);
  const postsBefore = db.prepare(`SELECT * FROM (${postSelect} WHERE p.channel_id = ? AND p.id < ? ORDER BY p.id DESC LIMIT ${POSTS_SHOWN}) ORDER BY id`);
  const postById = db.prepare(`${postSelect} WHERE p.id = ?`);
  const editPost = db.prepare('UPDATE channel_posts SET text = ?, edited_at = ? WHERE id = ?');
  const removePost = db.prepare('DELETE FROM channel_posts WHERE id = ?');
  const updateChannel = db.prepare(
    'UPDATE broadcast_channels SET name = @name, name_key = @nameKey, slug = @slug, description = @description, allow_comments = @allowComments WHERE id = @id',
  );
  const setAvatar = db.prepare('UPDATE broadcast_channels SET avatar = ? WHERE id = ?');
  const commentSelect = `SELECT c.*, u.nickname, u.avatar, ru.nickname AS reply_nickname, r.text AS reply_text
     FROM post_comments c JOIN users u ON u.id = c.user_id
     LEFT JOIN post_comments r ON r.id = c.reply_to_id LEFT JOIN users ru ON ru.id = r.user_id`;
  const comments = db.prepare(`${commentSelect} WHERE c.post_id = @post AND ${unblockedAuthorSql('c.user_id')} ORDER BY c.id`);
  const commentById = db.prepare(`${commentSelect} WHERE c.id = ?`);
  const insertComment = db.prepare('INSERT INTO post_comments (post_id, user_id, text, reply_to_id, created_at) VALUES (?, ?, ?, ?, ?)');
  const removeComment = db.prepare('DELETE FROM post_comments WHERE id = ?');
  const commentCount = db.prepare('SELECT COUNT(*) AS n FROM post_comments WHERE post_id = ?');

  /** What every viewer of a channel sees alike (the rest of its record depends on the viewer). */
  const sharedChannelFields = (row) => ({
    id: row.id,
    slug: row.slug,
    name: row.name,
    description: row.description,
    avatar: row.avatar || '',
    allowComments: row.allow_comments === 1,
  });
  const channelRecord = (row, me) => ({
    ...sharedChannelFields(row),
    subscriberCount: row.subscriber_count,
    isSubscribed: row.subscriber != null,
    muted: row.muted === 1,
    isOwner: row.owner_id === me,
    last_post_at: row.last_post_at ?? row.created_at,
  });
  const postRecord = (row) => ({
    id: row.id,
    text: row.text,
    audioUrl: row.audio_url ?? '',
    audioDurationSec: row.audio_duration_sec ?? 0,
    asChannel: row.as_channel === 1,
    authorId: row.author_id,
    authorNickname: row.nickname,
    authorAvatar: row.avatar || '',
    created_at: row.created_at,
    editedAt: row.edited_at ?? '',
    commentCount: row.comment_count ?? 0,
  });
  const commentRecord = (row) => ({
    id: row.id,
    postId: row.post_id,
    userId: row.user_id,
    nickname: row.nickname,
    avatar: row.avatar || '',
    text: row.text,
    created_at: row.created_at,
    replyToId: row.reply_to_id ?? null,
    ...(row.reply_to_id ? { replyToNickname: row.reply_nickname ?? '', replyToText: row.reply_text ?? '' } : {}),
  });
  const channelOr404 = (id, me) => {
    const row = byId.get({ id, me });
    if (!row) throw notFound('Канал не найден');
    return row;
  };
  const ownedChannel = (id, me, refusal) => {
    const row = channelOr404(id, me);
    if (row.owner_id !== me) throw forbidden(refusal);
    return row;
  };
  /** Runs `change(channel row)` in one transaction with `me` still the owner when the change lands. */
  const asOwner = (id, me, refusal, change) => db.transaction(() => change(ownedChannel(id, me, refusal)))();
  /** A post of the channel in the path. */
  const channelPost = (channel, postId) => {
    const row = postById.get(postId);
    if (!row || row.channel_id !== channel.id) throw notFound('Публикация не найдена');
    return row;
  };
  /** Tells the subscribers; with `authorId`, only those shown what that user writes. */
  const toSubscribers = (channelId, event, payload, authorId = null) => {
    for (const { user_id: userId } of subscribers.all(channelId)) {
      if (authorId === null || services.relations.maySeeAuthor(authorId, userId)) hub.sendToUser(userId, event, payload);
    }
  };

  /** Stores a post and tells the subscribers (those who have not muted the channel get a notification). */
  function publish(channel, me, postText, asChannel, audio) {
    const postId = Number(insertPost.run(channel.id, me, postText, asChannel ? 1 : 0, audio?.url ?? null, audio?.durationSec ?? null, now()).lastInsertRowid);
    const post = postRecord(postById.get(postId));
    for (const { user_id: userId, muted } of subscribers.all(channel.id)) {
      hub.sendToUser(userId, 'ChannelNewPost', { channelSlug: channel.slug, post });
      if (userId !== me && !muted) {
        hub.sendToUser(userId, 'ChannelPostNotification', {
          channelSlug: channel.slug,
          channelName: channel.name,
          channelAvatar: channel.avatar || '',
          postText: postText || ATTACHMENT_PREVIEW.audio,
        });
      }
    }
    return post;
  }

  router.get('/api/channels', (ctx) => {
    const me = ctx.user.id;
    const q = searchKey(ctx.query);
    const rows = q === '' ? all.all({ me }) : search.all({ me, pattern: likePattern(q) });
    return rows.map((row) => channelRecord(row, me));
  });

  /** The name of the broadcast channel with this slug (every channel is public), else null. */
  offer('channels', { channelName: (slug) => bySlug.get({ slug, me: 0 })?.name ?? null });

  // Before /api/channels/:slug, which would take "subscribed" for a slug.
  router.get('/api/channels/subscribed', (ctx) => subscribed.all({ me: ctx.user.id }).map((row) => channelRecord(row, ctx.user.id)));

  router.get('/api/channels/:slug', (ctx) => {
    const me = ctx.user.id;
    const row = bySlug.get({ slug: ctx.params.slug, me });
    if (!row) throw notFound('Канал не найден');
    return { channel: channelRecord(row, me), posts: posts.all(row.id).map(postRecord) };
  });

  router.post('/api/channels', async (ctx) => {
    const body = await ctx.json();
    onlyKeys(body, ['name', 'slug', 'description']);
    const name = shownName(body, 'name', NAME);
    const slug = text(body, 'slug', { label: 'Адрес', max: 30 }).toLowerCase();
    const description = text(body, 'description', DESCRIPTION) ?? '';
    if (!SLUG_PATTERN.test(slug)) throw badRequest(SLUG_TEXT);
    if (slugTaken.get(slug)) throw conflict('Этот адрес уже занят');
    const me = ctx.user.id;
    const at = now();
    const id = db.transaction(() => {
      const channelId = Number(insert.run(slug, name, nameKey(name), description, me, at).lastInsertRowid);
      subscribe.run(channelId, me, at);
      return channelId;
    })();
    ctx.status = 201;
    return channelRecord(byId.get({ id, me }), me);
  });

  router.post('/api/channels/:channelId/subscribe', (ctx) => {
    const id = ctx.id('channelId');
    channelOr404(id, ctx.user.id);
    subscribe.run(id, ctx.user.id, now());
  });

  router.delete('/api/channels/:channelId/subscribe', (ctx) => {
    const id = ctx.id('channelId');
    const row = channelOr404(id, ctx.user.id);
    if (row.owner_id === ctx.user.id) throw badRequest('Владелец не может отписаться от своего канала');
    unsubscribe.run(id, ctx.user.id);
  });

  router.post('/api/channels/:channelId/mute', (ctx) => {
    const id = ctx.id('channelId');
    channelOr404(id, ctx.user.id);
    if (toggleMute.run(id, ctx.user.id).changes === 0) throw badRequest('Вы не подписаны на этот канал');
    return { muted: channelOr404(id, ctx.user.id).muted === 1 };
  });

  router.put('/api/channels/:channelId', async (ctx) => {
    const id = ctx.id('channelId');
    const me = ctx.user.id;
    const refusal = 'Изменять канал может только владелец';
    ownedChannel(id, me, refusal);
    const body = await ctx.json();
    onlyKeys(body, ['name', 'slug', 'description', 'allowComments']);
    const nameGiven = shownName(body, 'name', { ...NAME, optional: true });
    const slugGiven = text(body, 'slug', { label: 'Адрес', max: 30, optional: true });
    const descriptionGiven = text(body, 'description', DESCRIPTION);
    const allowGiven = boolean(body, 'allowComments', { optional: true });
    asOwner(id, me, refusal, (row) => {
      const name = nameGiven ?? row.name;
      const slug = slugGiven === undefined ? row.slug : slugGiven.toLowerCase();
      if (!SLUG_PATTERN.test(slug)) throw badRequest(SLUG_TEXT);
      if (slug !== row.slug && slugTaken.get(slug)) throw conflict('Этот адрес уже занят');
      const description = descriptionGiven ?? row.description;
      const allowComments = allowGiven ?? row.allow_comments === 1;
      updateChannel.run({ id, name, nameKey: nameKey(name), slug, description, allowComments: allowComments ? 1 : 0 });
    });
    const updated = channelOr404(id, me);
    toSubscribers(id, 'ChannelUpdated', { channel: sharedChannelFields(updated) });
    return channelRecord(updated, me);
  });

  router.post('/api/channels/:channelId/avatar', async (ctx) => {
    const id = ctx.id('channelId');
    const refusal = 'Аватар канала меняет только владелец';
    ownedChannel(id, ctx.user.id, refusal);
    const form = await ctx.form(AVATAR_MAX_BYTES + 64 * 1024);
    const bytes = await formFile(form, 'avatar', AVATAR_MAX_BYTES, 'Файл слишком большой (не больше 5 МБ)');
    const avatarUrl = await files.replace('avatars', bytes, checkedImage(bytes), ctx.user.id, (path) =>
      asOwner(id, ctx.user.id, refusal, (row) => {
        setAvatar.run(path, id);
        return row.avatar;
      }),
    );
    toSubscribers(id, 'ChannelUpdated', { channel: sharedChannelFields(channelOr404(id, ctx.user.id)) });
    return { avatarUrl };
  }, { send: true });

  // `before` (ours) pages back through older posts: the 100 before that post id.
  router.get('/api/channels/:channelId/posts', (ctx) => {
    const id = ctx.id('channelId');
    channelOr404(id, ctx.user.id);
    const before = queryInteger(ctx.query, 'before', { min: 1, max: Number.MAX_SAFE_INTEGER, fallback: null });
    return (before === null ? posts.all(id) : postsBefore.all(id, before)).map(postRecord);
  });

  router.post('/api/channels/:channelId/posts', async (ctx) => {
    const id = ctx.id('channelId');
    const me = ctx.user.id;
    const refusal = 'Публиковать может только владелец канала';
    ownedChannel(id, me, refusal);
    const body = await ctx.json();
    onlyKeys(body, ['text', 'asChannel']);
    const postText = text(body, 'text', POST_TEXT);
    const asChannel = boolean(body, 'asChannel', { optional: true }) ?? true;
    const post = asOwner(id, me, refusal, (channel) => publish(channel, me, postText, asChannel, null));
    ctx.status = 201;
    return post;
  }, { send: true });

  router.post('/api/channels/:channelId/posts/voice', async (ctx) => {
    const id = ctx.id('channelId');
    const me = ctx.user.id;
    const refusal = 'Публиковать может только владелец канала';
    ownedChannel(id, me, refusal);
    const { fields, file } = await files.receive(ctx.req, { kind: 'voice', maxBytes: VOICE_MAX_BYTES, tooLargeText: 'Запись слишком длинная (не больше 20 МБ)' }, me);
    try {
      if (!file) throw badRequest('Файл не передан');
      if (!file.type.startsWith('audio/')) throw badRequest('Нужна звукозапись');
      const durationSec = Number(fields.durationSec ?? '');
      if (!/^[0-9]{1,5}(\.[0-9]{1,3})?$/.test(fields.durationSec ?? '') || durationSec > 3600) throw badRequest('Поле «durationSec» должно быть числом секунд');
      if (fields.asChannel !== undefined && fields.asChannel !== 'true' && fields.asChannel !== 'false') throw badRequest('Поле «asChannel» должно быть true или false');
      const post = asOwner(id, me, refusal, (channel) => publish(channel, me, '', fields.asChannel !== 'false', { url: file.url, durationSec }));
      ctx.status = 201;
      return post;
    } catch (error) {
      await files.release(file?.url);
      throw error;
    }
  }, { send: true });

  router.put('/api/channels/:channelId/posts/:postId', async (ctx) => {
    const id = ctx.id('channelId');
    const refusal = 'Изменять публикации может только владелец канала';
    const postId = ctx.id('postId');
    channelPost(ownedChannel(id, ctx.user.id, refusal), postId);
    const body = await ctx.json();
    onlyKeys(body, ['text']);
    const postText = text(body, 'text', POST_TEXT);
    const { channel, row } = asOwner(id, ctx.user.id, refusal, (owned) => {
      const found = channelPost(owned, postId);
      editPost.run(postText, now(), found.id);
      return { channel: owned, row: found };
    });
    const post = postRecord(postById.get(row.id));
    toSubscribers(id, 'ChannelPostEdited', { channelSlug: channel.slug, post });
    return post;
  });

  router.delete('/api/channels/:channelId/posts/:postId', async (ctx) => {
    const id = ctx.id('channelId');
    const channel = ownedChannel(id, ctx.user.id, 'Удалять публикации может только владелец канала');
    const row = channelPost(channel, ctx.id('postId'));
    removePost.run(row.id);
    await files.release(row.audio_url);
    toSubscribers(id, 'ChannelPostDeleted', { channelSlug: channel.slug, postId: row.id });
  });

  /** The post and its channel, for the comment routes (addressed by post id alone). */
  const postWithChannel = (postId, me) => {
    const row = postById.get(postId);
    if (!row) throw notFound('Публикация не найдена');
    return { post: row, channel: channelOr404(row.channel_id, me) };
  };

  router.get('/api/posts/:postId/comments', (ctx) => {
    const { post } = postWithChannel(ctx.id('postId'), ctx.user.id);
    return comments.all({ post: post.id, me: ctx.user.id }).map(commentRecord);
  });

  router.post('/api/posts/:postId/comments', async (ctx) => {
    const me = ctx.user.id;
    const postId = ctx.id('postId');
    /** The post and channel when `me` may comment on it (checked again when the comment is stored). */
    const commentable = () => {
      const found = postWithChannel(postId, me);
      if (found.channel.allow_comments !== 1) throw forbidden('Комментарии в этом канале отключены');
      if (found.channel.subscriber == null) throw forbidden('Комментировать могут только подписчики');
      if (services.relations.isBlocked(found.channel.owner_id, me)) throw forbidden('Нельзя комментировать в этом канале');
      return found;
    };
    commentable();
    const body = await ctx.json();
    onlyKeys(body, ['text', 'replyToId']);
    const commentText = text(body, 'text', { label: 'Комментарий', max: 2000, singleLine: false });
    const replyToId = integer(body, 'replyToId', { label: 'Ответ на', optional: true }) ?? null;
    const { post, channel, comment } = db.transaction(() => {
      const found = commentable();
      if (replyToId !== null && commentById.get(replyToId)?.post_id !== found.post.id) throw badRequest('Комментарий для ответа не найден');
      const id = Number(insertComment.run(found.post.id, me, commentText, replyToId, now()).lastInsertRowid);
      return { ...found, comment: commentRecord(commentById.get(id)) };
    })();
    toSubscribers(channel.id, 'ChannelCommentAdded', { channelSlug: channel.slug, postId: post.id, comment, commentCount: commentCount.get(post.id).n }, me);
    ctx.status = 201;
    return comment;
  }, { send: true });

  router.delete('/api/posts/:postId/comments/:commentId', (ctx) => {
    const me = ctx.user.id;
    const { post, channel } = postWithChannel(ctx.id('postId'), me);
    if (channel.owner_id !== me) throw forbidden('Удалять комментарии может только владелец канала');
    const row = commentById.get(ctx.id('commentId'));
    if (!row || row.post_id !== post.id) throw notFound('Комментарий не найден');
    removeComment.run(row.id);
    toSubscribers(channel.id, 'ChannelCommentDeleted', { channelSlug: channel.slug, postId: post.id, commentId: row.id, commentCount: commentCount.get(post.id).n }, row.user_id);
  });
}
