// The personal address book: contacts with a private display name. The table is created with the
// accounts (privacy rules read it); these are its routes.
import { badRequest, notFound } from '../core/errors.js';
import { integer, onlyKeys, shownName } from '../core/validate.js';

const DISPLAY_NAME = { label: 'Имя контакта', min: 0, max: 64, optional: true };

export const feature = { name: 'contacts', needs: ['users', 'presence'], offers: ['contacts'], setup };

export function setup({ db, router, services, now, offer }) {
  const list = db.prepare(
    `SELECT u.*, c.display_name, c.added_at FROM contacts c JOIN users u ON u.id = c.contact_id
     WHERE c.owner_id = ? ORDER BY c.added_at, u.id`,
  );
  const upsert = db.prepare(
    `INSERT INTO contacts (owner_id, contact_id, display_name, added_at) VALUES (?, ?, ?, ?)
     ON CONFLICT (owner_id, contact_id) DO UPDATE SET display_name = CASE WHEN excluded.display_name != '' THEN excluded.display_name ELSE display_name END`,
  );
  const rename = db.prepare('UPDATE contacts SET display_name = ? WHERE owner_id = ? AND contact_id = ?');
  const remove = db.prepare('DELETE FROM contacts WHERE owner_id = ? AND contact_id = ?');

  offer('contacts', {
    /** The user's contacts by id (display names for notifications and lists). */
    of: (ownerId) => new Map(list.all(ownerId).map((row) => [row.id, row])),
  });

  router.get('/api/contacts', (ctx) =>
    list.all(ctx.user.id).map((row) => ({
      id: row.id,
      nickname: row.nickname,
      displayName: row.display_name,
      avatar: row.avatar || '',
      online: services.presence.visibleTo(row, ctx.user.id).online,
      addedAt: row.added_at,
    })),
  );

  router.post('/api/contacts', async (ctx) => {
    const body = await ctx.json();
    onlyKeys(body, ['userId', 'displayName']);
    const userId = integer(body, 'userId', { label: 'Пользователь' });
    const displayName = shownName(body, 'displayName', DISPLAY_NAME) ?? '';
    if (userId === ctx.user.id) throw badRequest('Нельзя добавить в контакты самого себя');
    if (!services.users.byId(userId)) throw notFound('Пользователь не найден');
    upsert.run(ctx.user.id, userId, displayName, now());
    ctx.status = 201;
  });

  router.patch('/api/contacts/:userId', async (ctx) => {
    const body = await ctx.json();
    onlyKeys(body, ['displayName']);
    const displayName = shownName(body, 'displayName', { ...DISPLAY_NAME, optional: false });
    if (rename.run(displayName, ctx.user.id, ctx.id('userId')).changes === 0) throw notFound('Контакт не найден');
  });

  router.delete('/api/contacts/:userId', (ctx) => {
    if (remove.run(ctx.user.id, ctx.id('userId')).changes === 0) throw notFound('Контакт не найден');
  });
}
