// Blocking: a blocked pair can no longer write, call, add each other to groups, send friend
// requests or see each other's presence (the gates live in relations.js). The list is private.
import { badRequest, notFound } from '../core/errors.js';
import { integer, onlyKeys } from '../core/validate.js';

export function setup({ db, router, services, now }) {
  const insert = db.prepare('INSERT OR IGNORE INTO blocks (blocker_id, blocked_id, created_at) VALUES (?, ?, ?)');
  const remove = db.prepare('DELETE FROM blocks WHERE blocker_id = ? AND blocked_id = ?');
  const list = db.prepare(
    'SELECT u.id, u.nickname, u.avatar, b.created_at FROM blocks b JOIN users u ON u.id = b.blocked_id WHERE b.blocker_id = ? ORDER BY b.created_at, u.id',
  );

  /** Both users see each other's presence anew (hidden after a block, back after an unblock). */
  const reannounce = (a, b) => {
    services.presence.announce(a);
    services.presence.announce(b);
  };

  router.post('/api/block', async (ctx) => {
    const body = await ctx.json();
    onlyKeys(body, ['user_id']);
    const userId = integer(body, 'user_id', { label: 'Пользователь' });
    const me = ctx.user.id;
    if (userId === me) throw badRequest('Нельзя заблокировать самого себя');
    if (!services.users.byId(userId)) throw notFound('Пользователь не найден');
    if (insert.run(me, userId, now()).changes === 0) return;
    services.friends.dropPending(me, userId);
    reannounce(me, userId);
    ctx.status = 201;
  });

  router.delete('/api/block/:userId', (ctx) => {
    const userId = ctx.id('userId');
    if (remove.run(ctx.user.id, userId).changes === 0) throw notFound('Пользователь не заблокирован');
    reannounce(ctx.user.id, userId);
  });

  router.get('/api/blocked', (ctx) =>
    list.all(ctx.user.id).map((row) => ({ id: row.id, nickname: row.nickname, avatar: row.avatar || '', blockedAt: row.created_at })),
  );
}
