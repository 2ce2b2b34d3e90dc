// Broadcast channels: the owner's settings and posts, edits and deletions told to subscribers,
// voice posts, comments allowed or refused, through the real SignalR client.
import { describe, expect, it } from 'vitest';
import { settled, useService } from '../test/helpers.mjs';
import { png } from '../test/pictures.mjs';

// The paging test posts far more than a person would in a minute; the sending limit has its own tests.
const svc = useService({ limits: { sendsPerUser: { burst: 1e6, perSecond: 1e6 } } });
const { call, newUser } = svc;

let counter = 0;
/** An owner's channel with one subscriber and an outsider. */
async function channel(extra = {}) {
  const [owner, reader, outsider] = await Promise.all([1, 2, 3].map(() => newUser()));
  const created = (await call('POST', '/api/channels', { token: owner.token, body: { name: 'Новости', slug: `news-${++counter}`, description: '' } })).json;
  await call('POST', `/api/channels/${created.id}/subscribe`, { token: reader.token });
  if (Object.keys(extra).length > 0) await call('PUT', `/api/channels/${created.id}`, { token: owner.token, body: extra });
  const post = (await call('POST', `/api/channels/${created.id}/posts`, { token: owner.token, body: { text: 'первая', asChannel: true } })).json;
  return { owner, reader, outsider, channel: created, post, path: `/api/channels/${created.id}` };
}

describe('owner and others', () => {
  // Each row: the action, then the status for the owner, a subscriber and an outsider.
  const actions = [
    ['change settings', (c) => ['PUT', c.path, { name: 'Другие новости', description: 'о разном', allowComments: false }], [200, 403, 403]],
    ['post', (c) => ['POST', `${c.path}/posts`, { text: 'ещё', asChannel: false }], [201, 403, 403]],
    ['edit a post', (c) => ['PUT', `${c.path}/posts/${c.post.id}`, { text: 'исправлено' }], [200, 403, 403]],
    ['delete a post', (c) => ['DELETE', `${c.path}/posts/${c.post.id}`], [200, 403, 403]],
    ['read the posts', (c) => ['GET', `${c.path}/posts`], [200, 200, 200]],
    ['comment', (c) => ['POST', `/api/posts/${c.post.id}/comments`, { text: 'класс' }], [201, 201, 403]],
  ];
  const who = ['owner', 'reader', 'outsider'];
  it.each(actions.flatMap(([name, request, statuses]) => who.map((role, i) => [name, role, request, statuses[i]])))('%s by %s', async (_n, role, request, status) => {
    const c = await channel();
    const [method, path, body] = request(c);
    const answer = await call(method, path, { token: c[role].token, body });
    expect(answer.status).toBe(status);
    if (status >= 400) expect(answer.json.error).toMatch(/[А-Яа-я]/);
  });

  it('settings: only sent fields change; a taken or bad slug is refused; the page by the new slug', async () => {
    const c = await channel();
    const other = await channel();
    expect((await call('PUT', c.path, { token: c.owner.token, body: { slug: other.channel.slug } })).status).toBe(409);
    expect((await call('PUT', c.path, { token: c.owner.token, body: { slug: '-x' } })).status).toBe(400);
    const updated = (await call('PUT', c.path, { token: c.owner.token, body: { slug: `renamed-${counter}` } })).json;
    expect(updated).toMatchObject({ name: 'Новости', slug: `renamed-${counter}`, allowComments: true, isOwner: true });
    expect((await call('GET', `/api/channels/renamed-${counter}`, { token: c.reader.token })).json.posts.map((p) => p.id)).toEqual([c.post.id]);
    const form = new FormData();
    form.append('avatar', new Blob([png(4, 4)]), 'a.png');
    expect((await call('POST', `${c.path}/avatar`, { token: c.owner.token, raw: form })).json.avatarUrl).toMatch(/^\/uploads\/avatars\//);
  });

  it('posts come oldest first with their comment counts', async () => {
    const c = await channel();
    const second = (await call('POST', `${c.path}/posts`, { token: c.owner.token, body: { text: 'вторая', asChannel: false } })).json;
    await call('POST', `/api/posts/${c.post.id}/comments`, { token: c.reader.token, body: { text: 'да' } });
    const { posts } = (await call('GET', `/api/channels/${c.channel.slug}`, { token: c.reader.token })).json;
    expect(posts.map((p) => [p.id, p.text, p.asChannel, p.commentCount])).toEqual([[c.post.id, 'первая', true, 1], [second.id, 'вторая', false, 0]]);
  });

  it('older posts come a hundred at a time before a post id; a bad `before` is refused', async () => {
    const c = await channel();
    for (let i = 0; i < 150; i += 1) await call('POST', `${c.path}/posts`, { token: c.owner.token, body: { text: `пост ${i}`, asChannel: true } });
    const { posts: newest } = (await call('GET', `/api/channels/${c.channel.slug}`, { token: c.reader.token })).json;
    expect(newest).toHaveLength(100);
    const older = (await call('GET', `${c.path}/posts?before=${newest[0].id}`, { token: c.reader.token })).json;
    expect(older.map((p) => p.text)).toEqual(['первая', ...Array.from({ length: 50 }, (_, i) => `пост ${i}`)]);
    expect((await call('GET', `${c.path}/posts?before=${older[0].id}`, { token: c.reader.token })).json).toEqual([]);
    for (const bad of ['0', 'abc', '-1']) expect((await call('GET', `${c.path}/posts?before=${bad}`, { token: c.reader.token })).status).toBe(400);
  });
});

describe('comments', () => {
  // Each row: how the channel is set up, who comments, and the status.
  const cases = [
    ['comments on, a subscriber', {}, async () => {}, 'reader', 201],
    ['comments off', { allowComments: false }, async () => {}, 'reader', 403],
    ['the owner blocked the subscriber', {}, async (c) => call('POST', '/api/block', { token: c.owner.token, body: { user_id: c.reader.id } }), 'reader', 403],
    ['not subscribed', {}, async () => {}, 'outsider', 403],
  ];
  it.each(cases)('%s', async (_n, settings, arrange, who, status) => {
    const c = await channel(settings);
    await arrange(c);
    expect((await call('POST', `/api/posts/${c.post.id}/comments`, { token: c[who].token, body: { text: 'мнение' } })).status).toBe(status);
  });

  it('a reply carries the quoted nickname and text; only the owner deletes comments', async () => {
    const c = await channel();
    const first = (await call('POST', `/api/posts/${c.post.id}/comments`, { token: c.reader.token, body: { text: 'вопрос' } })).json;
    const reply = (await call('POST', `/api/posts/${c.post.id}/comments`, { token: c.owner.token, body: { text: 'ответ', replyToId: first.id } })).json;
    expect(reply).toMatchObject({ userId: c.owner.id, text: 'ответ', replyToNickname: c.reader.nickname, replyToText: 'вопрос' });
    const elsewhere = (await call('POST', `${c.path}/posts`, { token: c.owner.token, body: { text: 'другая', asChannel: true } })).json;
    expect((await call('POST', `/api/posts/${elsewhere.id}/comments`, { token: c.reader.token, body: { text: 'x', replyToId: first.id } })).status).toBe(400);
    expect((await call('DELETE', `/api/posts/${c.post.id}/comments/${first.id}`, { token: c.reader.token })).status).toBe(403);
    expect((await call('DELETE', `/api/posts/${c.post.id}/comments/${first.id}`, { token: c.owner.token })).status).toBe(200);
    expect((await call('GET', `/api/posts/${c.post.id}/comments`, { token: c.reader.token })).json.map((x) => x.id)).toEqual([reply.id]);
  });
});

describe('events', () => {
  const EVENTS = ['ChannelNewPost', 'ChannelPostNotification', 'ChannelPostEdited', 'ChannelPostDeleted'];

  it('new, edited and deleted posts reach subscribers; a muted subscriber gets no notification; outsiders nothing', async () => {
    const c = await channel();
    const muted = await newUser();
    await call('POST', `${c.path}/subscribe`, { token: muted.token });
    await call('POST', `${c.path}/mute`, { token: muted.token });
    const [co, cr, cm, cx] = await Promise.all([c.owner, c.reader, muted, c.outsider].map((u) => svc.connect(u.token, ...EVENTS)));
    try {
      const form = new FormData();
      form.append('file', new Blob([Buffer.from('OggS\0\x02' + 'x'.repeat(200))], { type: 'audio/ogg' }), 'voice.ogg');
      form.append('durationSec', '3.5');
      form.append('asChannel', 'false');
      const voice = (await call('POST', `${c.path}/posts/voice`, { token: c.owner.token, raw: form })).json;
      expect(voice).toMatchObject({ text: '', audioDurationSec: 3.5, asChannel: false, authorId: c.owner.id });
      expect(voice.audioUrl).toMatch(/^\/uploads\/voice\//);
      const edited = (await call('PUT', `${c.path}/posts/${c.post.id}`, { token: c.owner.token, body: { text: 'исправлено' } })).json;
      await call('DELETE', `${c.path}/posts/${voice.id}`, { token: c.owner.token });
      await Promise.all([co, cr, cm, cx].map(settled));
      const slug = c.channel.slug;
      const after = [
        ['ChannelPostEdited', { channelSlug: slug, post: edited }],
        ['ChannelPostDeleted', { channelSlug: slug, postId: voice.id }],
      ];
      const notification = ['ChannelPostNotification', expect.objectContaining({ channelSlug: slug, channelName: 'Новости', postText: '🎙 Голосовое' })];
      expect(cr.events).toEqual([['ChannelNewPost', { channelSlug: slug, post: voice }], notification, ...after]);
      expect(cm.events).toEqual([['ChannelNewPost', { channelSlug: slug, post: voice }], ...after]);
      expect(co.events).toEqual([['ChannelNewPost', { channelSlug: slug, post: voice }], ...after]);
      expect(cx.events).toEqual([]);
      expect((await call('GET', voice.audioUrl)).status).toBe(404);
    } finally {
      await Promise.all([co, cr, cm, cx].map((x) => x.stop()));
    }
  });

  it('added and deleted comments reach subscribers with the new count; outsiders nothing', async () => {
    const c = await channel();
    const names = ['ChannelCommentAdded', 'ChannelCommentDeleted'];
    const [co, cr, cx] = await Promise.all([c.owner, c.reader, c.outsider].map((u) => svc.connect(u.token, ...names)));
    try {
      const first = (await call('POST', `/api/posts/${c.post.id}/comments`, { token: c.reader.token, body: { text: 'вопрос' } })).json;
      const reply = (await call('POST', `/api/posts/${c.post.id}/comments`, { token: c.owner.token, body: { text: 'ответ', replyToId: first.id } })).json;
      await call('DELETE', `/api/posts/${c.post.id}/comments/${first.id}`, { token: c.owner.token });
      await Promise.all([co, cr, cx].map(settled));
      const slug = c.channel.slug;
      const expected = [
        ['ChannelCommentAdded', { channelSlug: slug, postId: c.post.id, comment: first, commentCount: 1 }],
        ['ChannelCommentAdded', { channelSlug: slug, postId: c.post.id, comment: reply, commentCount: 2 }],
        ['ChannelCommentDeleted', { channelSlug: slug, postId: c.post.id, commentId: first.id, commentCount: 1 }],
      ];
      expect(cr.events).toEqual(expected);
      expect(co.events).toEqual(expected);
      expect(cx.events).toEqual([]);
    } finally {
      await Promise.all([co, cr, cx].map((x) => x.stop()));
    }
  });

  it('new settings and a new avatar reach subscribers with the fields every viewer shares; outsiders nothing', async () => {
    const c = await channel();
    const [co, cr, cx] = await Promise.all([c.owner, c.reader, c.outsider].map((u) => svc.connect(u.token, 'ChannelUpdated')));
    try {
      await call('PUT', c.path, { token: c.owner.token, body: { name: 'Вести', slug: `vesti-${c.channel.id}`, allowComments: false } });
      const form = new FormData();
      form.append('avatar', new Blob([png(4, 4)]), 'a.png');
      const { avatarUrl } = (await call('POST', `${c.path}/avatar`, { token: c.owner.token, raw: form })).json;
      await Promise.all([co, cr, cx].map(settled));
      const shared = { id: c.channel.id, slug: `vesti-${c.channel.id}`, name: 'Вести', description: '', allowComments: false };
      const expected = [
        ['ChannelUpdated', { channel: { ...shared, avatar: '' } }],
        ['ChannelUpdated', { channel: { ...shared, avatar: avatarUrl } }],
      ];
      expect(cr.events).toEqual(expected);
      expect(co.events).toEqual(expected);
      expect(cx.events).toEqual([]);
    } finally {
      await Promise.all([co, cr, cx].map((x) => x.stop()));
    }
  });

  it('a voice post must be a recording with a duration', async () => {
    const c = await channel();
    const form = new FormData();
    form.append('file', new Blob([png(4, 4)]), 'x.png');
    form.append('durationSec', '2');
    expect((await call('POST', `${c.path}/posts/voice`, { token: c.owner.token, raw: form })).status).toBe(400);
    const noDuration = new FormData();
    noDuration.append('file', new Blob([Buffer.from('OggS\0\x02' + 'x'.repeat(200))]), 'v.ogg');
    expect((await call('POST', `${c.path}/posts/voice`, { token: c.owner.token, raw: noDuration })).status).toBe(400);
  });
});
