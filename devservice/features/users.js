// Accounts: registration, sign-in, the current user, user search and profiles, the own profile and
// avatar. Also creates the relation tables (contacts, blocks) that privacy rules read; the routes
// that manage them live with the contacts feature.
import { badRequest, conflict, notFound, unauthorized } from '../core/errors.js';
import { decoyHash, hashPassword, verifyPassword } from '../core/auth.js';
import { formFile, imageKind } from '../core/uploads.js';
import { likePattern, onlyKeys, text } from '../core/validate.js';

export const AVATAR_MAX_BYTES = 5 * 1024 * 1024;
const SEARCH_LIMIT = 20;

export const schema = [
  `CREATE TABLE users (
     id INTEGER PRIMARY KEY AUTOINCREMENT,
     login TEXT NOT NULL,
     login_key TEXT NOT NULL UNIQUE,
     nickname TEXT NOT NULL,
     nickname_key TEXT NOT NULL UNIQUE,
     password_hash TEXT NOT NULL,
     avatar TEXT NOT NULL DEFAULT '',
     created_at TEXT NOT NULL,
     last_seen_at TEXT
   )`,
  `CREATE TABLE contacts (
     owner_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
     contact_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
     display_name TEXT NOT NULL DEFAULT '',
     added_at TEXT NOT NULL,
     PRIMARY KEY (owner_id, contact_id)
   );
   CREATE TABLE blocks (
     blocker_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
     blocked_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
     created_at TEXT NOT NULL,
     PRIMARY KEY (blocker_id, blocked_id)
   )`,
];

// Logins and nicknames are unique regardless of case in any alphabet (SQLite's NOCASE folds ASCII only).
const fold = (value) => value.toLowerCase();

const LOGIN = { label: 'Email / Логин', min: 3, max: 254 };
const NICKNAME = { label: 'Никнейм', min: 2, max: 32 };

/** The current user record. */
export const currentUserRecord = (row) => ({ id: row.id, nickname: row.nickname, avatar: row.avatar || '', email: row.login });

export function setup({ db, router, sessions, uploads, services, now }) {
  db.migrate('users', schema);
  const byId = db.prepare('SELECT * FROM users WHERE id = ?');
  const loginStmt = db.prepare('SELECT * FROM users WHERE login_key = ?');
  const nicknameStmt = db.prepare('SELECT id FROM users WHERE nickname_key = ?');
  const byLogin = (login) => loginStmt.get(fold(login));
  const byNickname = (nickname) => nicknameStmt.get(fold(nickname));
  const insert = db.prepare(
    'INSERT INTO users (login, login_key, nickname, nickname_key, password_hash, created_at) VALUES (?, ?, ?, ?, ?, ?)',
  );
  const search = db.prepare(
    `SELECT id, nickname, avatar FROM users WHERE id != ? AND nickname_key LIKE ? ESCAPE '\\' ORDER BY nickname_key LIMIT ${SEARCH_LIMIT}`,
  );
  const setNickname = db.prepare('UPDATE users SET nickname = ?, nickname_key = ? WHERE id = ?');
  const setAvatar = db.prepare('UPDATE users SET avatar = ? WHERE id = ?');

  services.users = { byId: (id) => byId.get(id) ?? null };

  const login = (body) => {
    const value = text(body, 'login', LOGIN);
    if (/\s/.test(value)) throw badRequest('Логин не должен содержать пробелов');
    return value;
  };
  const password = (body) => {
    const value = text(body, 'password', { label: 'Пароль', min: 1, max: 256, trim: false, singleLine: false });
    return value;
  };

  router.post(
    '/api/register',
    async (ctx) => {
      const body = await ctx.json();
      const loginValue = login(body);
      const nickname = text(body, 'nickname', NICKNAME);
      const pass = password(body);
      if (pass.length < 6) throw badRequest('Пароль должен содержать не меньше 6 символов');
      if (byLogin(loginValue)) throw conflict('Этот логин уже занят');
      if (byNickname(nickname)) throw conflict('Этот никнейм уже занят');
      const hash = await hashPassword(pass);
      let id;
      try {
        id = Number(insert.run(loginValue, fold(loginValue), nickname, fold(nickname), hash, now()).lastInsertRowid);
      } catch (error) {
        // Two registrations raced past the checks above.
        if (error?.code === 'SQLITE_CONSTRAINT_UNIQUE') throw conflict('Этот логин или никнейм уже занят');
        throw error;
      }
      ctx.status = 201;
      return { token: sessions.create(id) };
    },
    { auth: false },
  );

  router.post(
    '/api/login',
    async (ctx) => {
      const body = await ctx.json();
      const loginValue = text(body, 'login', { label: 'Email / Логин', max: 254 });
      const pass = password(body);
      const user = byLogin(loginValue);
      const ok = await verifyPassword(pass, user ? user.password_hash : await decoyHash);
      if (!user || !ok) throw unauthorized('Неверный логин или пароль');
      return { token: sessions.create(user.id) };
    },
    { auth: false },
  );

  router.get('/api/me', (ctx) => {
    const row = byId.get(ctx.user.id);
    if (!row) throw unauthorized('Сессия недействительна, войдите снова');
    return currentUserRecord(row);
  });

  router.get('/api/users/search', (ctx) => {
    const q = (ctx.query.get('q') ?? '').trim();
    if (q === '') return [];
    if (q.length > 64) throw badRequest('Слишком длинный запрос');
    return search.all(ctx.user.id, likePattern(fold(q))).map((u) => ({ id: u.id, nickname: u.nickname, avatar: u.avatar || '' }));
  });

  router.get('/api/users/:userId', (ctx) => {
    const row = byId.get(ctx.id('userId'));
    if (!row) throw notFound('Пользователь не найден');
    return { id: row.id, nickname: row.nickname, avatar: row.avatar || '', ...services.presence.visibleTo(row, ctx.user.id) };
  });

  router.post('/api/profile', async (ctx) => {
    const body = await ctx.json();
    onlyKeys(body, ['nickname']);
    if (body.nickname !== undefined) {
      const nickname = text(body, 'nickname', NICKNAME);
      const taken = byNickname(nickname);
      if (taken && taken.id !== ctx.user.id) throw conflict('Этот никнейм уже занят');
      setNickname.run(nickname, fold(nickname), ctx.user.id);
    }
    return currentUserRecord(byId.get(ctx.user.id));
  });

  router.post('/api/profile/avatar', async (ctx) => {
    const form = await ctx.form(AVATAR_MAX_BYTES + 64 * 1024);
    const bytes = await formFile(form, 'avatar', AVATAR_MAX_BYTES, 'Файл слишком большой (не больше 5 МБ)');
    const kind = imageKind(bytes);
    if (!kind) throw badRequest('Нужно изображение JPEG, PNG, WebP или GIF');
    const previous = byId.get(ctx.user.id)?.avatar;
    const avatarUrl = await uploads.save('avatars', bytes, kind);
    setAvatar.run(avatarUrl, ctx.user.id);
    await uploads.remove(previous);
    return { avatarUrl };
  });
}
