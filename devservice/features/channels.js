// Broadcast channels: search, the subscribed list, creation, subscribing and muting, and posts
// (ChannelNewPost to subscribers, ChannelPostNotification to those who have not muted it).
import { badRequest, conflict, forbidden, notFound } from '../core/errors.js';
import { boolean, likePattern, onlyKeys, text } from '../core/validate.js';
import { SLUG_PATTERN } from './groups.js';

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
];

const SEARCH_LIMIT = 30;

export function setup({ db, router, hub, services, now }) {
  db.migrate('channels', schema);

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
  const insertPost = db.prepare('INSERT INTO channel_posts (channel_id, author_id, text, as_channel, created_at) VALUES (?, ?, ?, ?, ?)');
  const posts = db.prepare('SELECT p.*, u.nickname, u.avatar FROM channel_posts p JOIN users u ON u.id = p.author_id WHERE p.channel_id = ? ORDER BY p.id DESC LIMIT 100');

  const channelRecord = (row, me) => ({
    id: row.id,
    slug: row.slug,
    name: row.name,
    description: row.description,
    avatar: row.avatar || '',
    subscriberCount: row.subscriber_count,
    isSubscribed: row.subscriber != null,
    muted: row.muted === 1,
    isOwner: row.owner_id === me,
    allowComments: row.allow_comments === 1,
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
  });
  const channelOr404 = (id, me) => {
    const row = byId.get({ id, me });
    if (!row) throw notFound('Канал не найден');
    return row;
  };

  router.get('/api/channels', (ctx) => {
    const me = ctx.user.id;
    const q = (ctx.query.get('q') ?? '').trim().toLowerCase();
    if (q.length > 64) throw badRequest('Слишком длинный запрос');
    const rows = q === '' ? all.all({ me }) : search.all({ me, pattern: likePattern(q) });
    return rows.map((row) => channelRecord(row, me));
  });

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
    const name = text(body, 'name', { label: 'Название', min: 2, max: 64 });
    const slug = text(body, 'slug', { label: 'Адрес', max: 30 }).toLowerCase();
    const description = text(body, 'description', { label: 'Описание', min: 0, max: 500, optional: true, singleLine: false }) ?? '';
    if (!SLUG_PATTERN.test(slug)) throw badRequest('Адрес: 3-30 символов, латинские строчные буквы, цифры и «-», не в начале и не в конце');
    if (slugTaken.get(slug)) throw conflict('Этот адрес уже занят');
    const me = ctx.user.id;
    const at = now();
    const id = db.transaction(() => {
      const channelId = Number(insert.run(slug, name, name.toLowerCase(), description, me, at).lastInsertRowid);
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

  router.post('/api/channels/:channelId/posts', async (ctx) => {
    const id = ctx.id('channelId');
    const me = ctx.user.id;
    const channel = channelOr404(id, me);
    if (channel.owner_id !== me) throw forbidden('Публиковать может только владелец канала');
    const body = await ctx.json();
    onlyKeys(body, ['text', 'asChannel']);
    const postText = text(body, 'text', { label: 'Текст', max: 4000, singleLine: false });
    const asChannel = boolean(body, 'asChannel', { optional: true }) ?? true;
    const postId = Number(insertPost.run(id, me, postText, asChannel ? 1 : 0, now()).lastInsertRowid);
    const post = postRecord(posts.all(id).find((p) => p.id === postId));
    for (const { user_id: userId, muted } of subscribers.all(id)) {
      hub.sendToUser(userId, 'ChannelNewPost', { channelSlug: channel.slug, post });
      if (userId !== me && !muted) {
        hub.sendToUser(userId, 'ChannelPostNotification', {
          channelSlug: channel.slug,
          channelName: channel.name,
          channelAvatar: channel.avatar || '',
          postText,
        });
      }
    }
    ctx.status = 201;
    return post;
  });
}
