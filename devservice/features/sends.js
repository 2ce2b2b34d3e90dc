// Sends that a client may repeat: a message send can carry the sender's own id for it (`clientId`,
// made once per message by the page). The first send with an id stores the message and remembers
// it; a repeat of that id by the same user stores nothing and answers with the stored message, so
// a page that resends after a lost answer never posts the same message twice.
import { badRequest, notFound } from '../core/errors.js';

export const schema = [
  `CREATE TABLE client_sends (
     user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
     client_id TEXT NOT NULL,
     kind TEXT NOT NULL,
     message_id INTEGER NOT NULL,
     PRIMARY KEY (user_id, client_id)
   ) WITHOUT ROWID`,
];

const CLIENT_ID = /^[A-Za-z0-9_-]{8,64}$/;

/** The client id of a send, if it carries one (8–64 letters, digits, "-" or "_"). */
export function clientIdOf(value) {
  if (value === undefined || value === null) return undefined;
  if (typeof value !== 'string' || !CLIENT_ID.test(value)) throw badRequest('Некорректный идентификатор отправки');
  return value;
}

export const feature = { name: 'sends', needs: ['users'], offers: ['sends'], setup };

export function setup({ db, offer }) {
  db.migrate('sends', schema);
  const find = db.prepare('SELECT kind, message_id FROM client_sends WHERE user_id = ? AND client_id = ?');
  const remember = db.prepare('INSERT INTO client_sends (user_id, client_id, kind, message_id) VALUES (?, ?, ?, ?)');

  offer('sends', {
    /**
     * Stores a message once per (user, client id): `store()` runs and its record is remembered, or,
     * for a repeated id, `stored(messageId)` answers with the message of the first send. Without a
     * client id every call stores. Synchronous, so two repeats cannot both pass the check.
     */
    once(userId, clientId, kind, { store, stored }) {
      if (clientId === undefined) return store();
      const earlier = find.get(userId, clientId);
      if (!earlier) {
        const record = store();
        remember.run(userId, clientId, kind, record.id);
        return record;
      }
      if (earlier.kind !== kind) throw badRequest('Идентификатор отправки уже использован');
      const record = stored(earlier.message_id);
      if (!record) throw notFound('Сообщение уже отправлено и удалено');
      return record;
    },
  });
}
