// Privacy settings: who sees the user's online status and last-seen time, who may write to them or
// add them to groups, and whether they send read receipts. Other features ask `services.privacy`.
import { badRequest } from '../core/errors.js';
import { boolean, oneOf, onlyKeys } from '../core/validate.js';

export const DEFAULT_PRIVACY = {
  onlineVisibility: 'all',
  lastSeenVisibility: 'all',
  whoCanMessage: 'all',
  whoCanAddToGroups: 'all',
  showReadReceipts: true,
};

const CHOICES = {
  onlineVisibility: ['all', 'contacts', 'none'],
  lastSeenVisibility: ['all', 'contacts', 'none'],
  whoCanMessage: ['all', 'contacts'],
  whoCanAddToGroups: ['all', 'contacts', 'none'],
};

const COLUMNS = {
  onlineVisibility: 'online_visibility',
  lastSeenVisibility: 'last_seen_visibility',
  whoCanMessage: 'who_can_message',
  whoCanAddToGroups: 'who_can_add_to_groups',
  showReadReceipts: 'show_read_receipts',
};

export const schema = [
  `CREATE TABLE privacy (
     user_id INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
     online_visibility TEXT NOT NULL DEFAULT 'all',
     last_seen_visibility TEXT NOT NULL DEFAULT 'all',
     who_can_message TEXT NOT NULL DEFAULT 'all',
     who_can_add_to_groups TEXT NOT NULL DEFAULT 'all',
     show_read_receipts INTEGER NOT NULL DEFAULT 1
   )`,
];

export const feature = { name: 'privacy', needs: ['users'], offers: ['privacy'], setup };

export function setup({ db, router, offer }) {
  db.migrate('privacy', schema);
  const select = db.prepare('SELECT * FROM privacy WHERE user_id = ?');
  const ensure = db.prepare('INSERT OR IGNORE INTO privacy (user_id) VALUES (?)');
  const isContact = db.prepare('SELECT 1 FROM contacts WHERE owner_id = ? AND contact_id = ?');
  // Column names come from the fixed COLUMNS table, never from the request.
  const updates = Object.fromEntries(
    Object.entries(COLUMNS).map(([key, column]) => [key, db.prepare(`UPDATE privacy SET ${column} = ? WHERE user_id = ?`)]),
  );

  const settingsOf = (userId) => {
    const row = select.get(userId);
    if (!row) return { ...DEFAULT_PRIVACY };
    return {
      onlineVisibility: row.online_visibility,
      lastSeenVisibility: row.last_seen_visibility,
      whoCanMessage: row.who_can_message,
      whoCanAddToGroups: row.who_can_add_to_groups,
      showReadReceipts: row.show_read_receipts === 1,
    };
  };

  /** Whether `viewerId` passes the owner's choice ("all", "contacts" or "none") for `setting`. */
  const allows = (ownerId, viewerId, setting) => {
    if (ownerId === viewerId) return true;
    const choice = settingsOf(ownerId)[setting];
    if (choice === 'all') return true;
    if (choice === 'contacts') return Boolean(isContact.get(ownerId, viewerId));
    return false;
  };

  // Whoever shows a user's presence (the presence feature) hears of a change of who may see it.
  const visibilityGuards = [];
  const changeVisibility = (userId, change) => visibilityGuards.reduce((inner, guard) => () => guard([userId], inner), change)();

  offer('privacy', {
    settingsOf,
    allows,
    /** guard(userIds, change) runs every change of who may see those users' presence and returns its result. */
    guardVisibility: (guard) => visibilityGuards.push(guard),
  });

  router.get('/api/privacy', (ctx) => settingsOf(ctx.user.id));

  router.put('/api/privacy', async (ctx) => {
    const body = await ctx.json();
    onlyKeys(body, Object.keys(COLUMNS));
    const keys = Object.keys(body);
    if (keys.length === 0) throw badRequest('Не указано, какую настройку изменить');
    const values = {};
    for (const key of keys) {
      values[key] = key === 'showReadReceipts' ? (boolean(body, key) ? 1 : 0) : oneOf(body, key, CHOICES[key]);
    }
    const store = db.transaction(() => {
      ensure.run(ctx.user.id);
      for (const key of keys) updates[key].run(values[key], ctx.user.id);
    });
    // Observers hear of it only when what they see of the user's presence changed.
    if ('onlineVisibility' in values || 'lastSeenVisibility' in values) changeVisibility(ctx.user.id, store);
    else store();
    return settingsOf(ctx.user.id);
  });
}
