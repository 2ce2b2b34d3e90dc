// Friend requests by nickname. Friends are each other's contacts: accepting a request (or asking
// someone who already asked you) adds both users to both address books. The addressee hears
// FriendRequest; the one who asked first hears FriendAccepted.
import { badRequest, conflict, forbidden, notFound } from '../core/errors.js';
import { onlyKeys, text } from '../core/validate.js';

export const schema = [
  `CREATE TABLE friend_requests (
     id INTEGER PRIMARY KEY AUTOINCREMENT,
     from_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
     to_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
     status TEXT NOT NULL CHECK (status IN ('pending', 'accepted', 'rejected')),
     created_at TEXT NOT NULL,
     answered_at TEXT,
     UNIQUE (from_id, to_id)
   );
   CREATE INDEX friend_requests_to ON friend_requests (to_id, status)`,
];

const BLOCKED = 'Нельзя отправить заявку этому пользователю';

const userCard = (row) => ({ id: row.id, nickname: row.nickname, avatar: row.avatar || '' });

export const feature = { name: 'friends', needs: ['users', 'relations'], offers: ['friends'], setup };

export function setup({ db, router, hub, services, now, offer }) {
  db.migrate('friends', schema);
  const between = db.prepare('SELECT * FROM friend_requests WHERE from_id = ? AND to_id = ?');
  const byId = db.prepare('SELECT * FROM friend_requests WHERE id = ?');
  const insert = db.prepare(
    `INSERT INTO friend_requests (from_id, to_id, status, created_at) VALUES (?, ?, 'pending', ?)
     ON CONFLICT (from_id, to_id) DO UPDATE SET status = 'pending', created_at = excluded.created_at, answered_at = NULL`,
  );
  const answer = db.prepare('UPDATE friend_requests SET status = ?, answered_at = ? WHERE id = ?');
  const pendingTo = db.prepare("SELECT * FROM friend_requests WHERE to_id = ? AND status = 'pending' ORDER BY id");
  const pendingFrom = db.prepare("SELECT * FROM friend_requests WHERE from_id = ? AND status = 'pending' ORDER BY id");
  const dropPending = db.prepare(
    "DELETE FROM friend_requests WHERE status = 'pending' AND ((from_id = @a AND to_id = @b) OR (from_id = @b AND to_id = @a))",
  );
  const addContact = db.prepare('INSERT OR IGNORE INTO contacts (owner_id, contact_id, display_name, added_at) VALUES (?, ?, ?, ?)');

  /** A request as the lists show it; `user` is the other side as `viewerId` sees it. */
  const requestRecord = (row, viewerId) => ({
    id: row.id,
    fromUserId: row.from_id,
    toUserId: row.to_id,
    status: row.status,
    created_at: row.created_at,
    user: userCard(services.users.byId(row.from_id === viewerId ? row.to_id : row.from_id)),
  });

  const areFriends = (a, b) => [between.get(a, b), between.get(b, a)].some((row) => row?.status === 'accepted');

  /** Marks the request accepted, puts both users in each other's contacts and tells the asker. */
  const accept = (request) => {
    const at = now();
    db.transaction(() => {
      answer.run('accepted', at, request.id);
      addContact.run(request.from_id, request.to_id, '', at);
      addContact.run(request.to_id, request.from_id, '', at);
    })();
    hub.sendToUser(request.from_id, 'FriendAccepted', { requestId: request.id, user: userCard(services.users.byId(request.to_id)) });
    return { status: 'accepted', id: request.id };
  };

  offer('friends', {
    areFriends,
    /** Forgets unanswered requests between two users (a block makes them moot). */
    dropPending: (a, b) => dropPending.run({ a, b }),
  });

  router.post('/api/friend-requests', async (ctx) => {
    const body = await ctx.json();
    onlyKeys(body, ['nickname']);
    const nickname = text(body, 'nickname', { label: 'Никнейм', max: 64 });
    const me = ctx.user.id;
    const target = services.users.byNickname(nickname);
    if (!target) throw notFound('Пользователь не найден');
    if (target.id === me) throw badRequest('Нельзя отправить заявку самому себе');
    if (services.relations.isBlocked(me, target.id)) throw forbidden(BLOCKED);

    if (areFriends(me, target.id)) {
      // Already friends: the asker may have removed the contact since; bring it back.
      addContact.run(me, target.id, '', now());
      return { status: 'accepted' };
    }
    const theirs = between.get(target.id, me);
    if (theirs?.status === 'pending') return accept(theirs);
    const mine = between.get(me, target.id);
    if (mine?.status === 'pending') return { status: 'pending', id: mine.id };

    insert.run(me, target.id, now());
    const request = between.get(me, target.id);
    hub.sendToUser(target.id, 'FriendRequest', { id: request.id, from: userCard(services.users.byId(me)), created_at: request.created_at });
    ctx.status = 201;
    return { status: 'pending', id: request.id };
  });

  router.get('/api/friend-requests/incoming', (ctx) => pendingTo.all(ctx.user.id).map((row) => requestRecord(row, ctx.user.id)));
  router.get('/api/friend-requests/outgoing', (ctx) => pendingFrom.all(ctx.user.id).map((row) => requestRecord(row, ctx.user.id)));

  /** The request `requestId` addressed to the caller, or 404 (others' requests are not revealed). */
  const addressedTo = (ctx) => {
    const request = byId.get(ctx.id('requestId'));
    if (!request || request.to_id !== ctx.user.id) throw notFound('Заявка не найдена');
    return request;
  };

  router.post('/api/friend-requests/:requestId/accept', (ctx) => {
    const request = addressedTo(ctx);
    if (request.status === 'accepted') return { status: 'accepted', id: request.id };
    if (request.status !== 'pending') throw conflict('Заявка уже отклонена');
    if (services.relations.isBlocked(request.from_id, request.to_id)) throw forbidden(BLOCKED);
    return accept(request);
  });

  router.post('/api/friend-requests/:requestId/reject', (ctx) => {
    const request = addressedTo(ctx);
    if (request.status === 'accepted') throw conflict('Заявка уже принята');
    // The asker is not told.
    if (request.status === 'pending') answer.run('rejected', now(), request.id);
    return { status: 'rejected', id: request.id };
  });
}
