// Community servers: the user's servers, creation (with a first text and voice channel), the
// invitation preview and joining by invite code.
import { randomBytes } from 'node:crypto';
import { notFound } from '../core/errors.js';
import { onlyKeys, text } from '../core/validate.js';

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
];

export function setup({ db, router, services, now }) {
  db.migrate('servers', schema);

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
    const row = typeof code === 'string' && /^[A-Za-z0-9_-]{4,64}$/.test(code) ? byCode.get(code) : undefined;
    if (!row) throw notFound('Приглашение недействительно');
    return row;
  };

  services.servers = { isMember: (serverId, userId) => !!isMember.get(serverId, userId) };

  router.get('/api/servers', (ctx) => mine.all(ctx.user.id).map((row) => serverRow(row, ctx.user.id)));

  router.post('/api/servers', async (ctx) => {
    const body = await ctx.json();
    onlyKeys(body, ['name']);
    const name = text(body, 'name', { label: 'Название', min: 2, max: 64 });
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
    addMember.run(row.id, ctx.user.id, 'member', now());
    return serverRow(row, ctx.user.id);
  });
}
