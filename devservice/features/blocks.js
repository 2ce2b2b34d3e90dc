// Blocking: a blocked pair can no longer write, call, add each other to groups, send friend
// requests, share a voice room or see each other's presence (the gates live in relations.js); a
// block ends a call between the two and parts them in a voice channel. The list is private.
import { badRequest, notFound } from '../core/errors.js';
import { integer, onlyKeys } from '../core/validate.js';

export const feature = { name: 'blocks', needs: ['users', 'presence', 'friends', 'calls', 'voice'], offers: [], setup };

export function setup({ db, router, services, now }) {
  const insert = db.prepare('INSERT OR IGNORE INTO blocks (blocker_id, blocked_id, created_at) VALUES (?, ?, ?)');
  const remove = db.prepare('DELETE FROM blocks WHERE blocker_id = ? AND blocked_id = ?');
  const list = db.prepare(
    'SELECT u.id, u.nickname, u.avatar, b.created_at FROM blocks b JOIN users u ON u.id = b.blocked_id WHERE b.blocker_id = ? ORDER BY b.created_at, u.id',
  );


  router.post('/api/block', async (ctx) => {
    const body = await ctx.json();
    onlyKeys(body, ['user_id']);
    const userId = integer(body, 'user_id', { label: 'Пользователь' });
    const me = ctx.user.id;
    if (userId === me) throw badRequest('Нельзя заблокировать самого себя');
    if (!services.users.byId(userId)) throw notFound('Пользователь не найден');
    // Each sees the other's presence as the block leaves it (hidden), told only if it changed.
    const added = services.presence.afterRelationsChange([me, userId], () => insert.run(me, userId, now()).changes > 0);
    if (!added) return;
    services.friends.dropPending(me, userId);
    services.calls.endBetween(me, userId);
    services.voice.separate(me, userId);
    ctx.status = 201;
  });

  router.delete('/api/block/:userId', (ctx) => {
    const userId = ctx.id('userId');
    const removed = services.presence.afterRelationsChange([ctx.user.id, userId], () => remove.run(ctx.user.id, userId).changes > 0);
    if (!removed) throw notFound('Пользователь не заблокирован');
  });

  router.get('/api/blocked', (ctx) =>
    list.all(ctx.user.id).map((row) => ({ id: row.id, nickname: row.nickname, avatar: row.avatar || '', blockedAt: row.created_at })),
  );
}
