// Accounts: registration, sign-in, the current user, user search and profiles, the own profile and
// avatar. Also creates the relation tables (contacts, blocks) that privacy rules read; the routes
// that manage them live with the contacts feature.
import { badRequest, conflict, notFound, unauthorized } from '../core/errors.js';
import { decoyHash, hashPassword, loginLimiter, verifyPassword } from '../core/auth.js';
import { checkedImage } from '../core/images.js';
import { rateGate } from '../core/limits.js';
import { formFile } from '../core/uploads.js';
import { likePattern, name, nameKey, onlyKeys, searchKey, text } from '../core/validate.js';

export const AVATAR_MAX_BYTES = 5 * 1024 * 1024;
const SEARCH_LIMIT = 20;
// Register and login take three short fields.
const ACCOUNT_BODY_BYTES = 4 * 1024;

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
  // Names compare by nameKey(); accounts that an older, looser comparison let in keep their names
  // but get a key no new name can have, so the first holder keeps the name.
  `ALTER TABLE users ADD COLUMN login_norm TEXT;
   ALTER TABLE users ADD COLUMN nickname_norm TEXT;
   UPDATE users SET login_norm = name_key(login), nickname_norm = name_key(nickname);
   UPDATE users SET login_norm = login_norm || char(1) || id
     WHERE EXISTS (SELECT 1 FROM users o WHERE o.login_norm = users.login_norm AND o.id < users.id);
   UPDATE users SET nickname_norm = nickname_norm || char(1) || id
     WHERE EXISTS (SELECT 1 FROM users o WHERE o.nickname_norm = users.nickname_norm AND o.id < users.id);
   CREATE UNIQUE INDEX users_login_norm ON users (login_norm);
   CREATE INDEX users_login ON users (login);
   CREATE UNIQUE INDEX users_nickname_norm ON users (nickname_norm)`,
];

// The first key columns fold case only; they stay filled for older copies of the service.
const fold = (value) => value.toLowerCase();

// Each label of an e-mail-like login is one script ("аня@mail.example" is fine, "аlice@…" is not).
const LOGIN = { label: 'Email / Логин', min: 3, max: 254, parts: (value) => value.split(/[@.]/) };
const NICKNAME = { label: 'Никнейм', min: 2, max: 32 };

/** The current user record. */
export const currentUserRecord = (row) => ({ id: row.id, nickname: row.nickname, avatar: row.avatar || '', email: row.login });

export const feature = { name: 'users', needs: [], offers: ['users'], setup };

export function setup({ db, router, sessions, files, limits, now, offer }) {
  db.function('name_key', { deterministic: true }, nameKey);
  db.migrate('users', schema);
  files.referredBy('users', 'avatar');
  const byId = db.prepare('SELECT * FROM users WHERE id = ?');
  // A login stored as typed wins over one that only compares equal: accounts from before the
  // normalised comparison keep signing in with their own spelling.
  const loginStmt = db.prepare('SELECT * FROM users WHERE login = ? OR login_norm = ? ORDER BY login = ? DESC LIMIT 1');
  const nicknameStmt = db.prepare('SELECT id FROM users WHERE nickname_norm = ?');
  const byLogin = (login) => loginStmt.get(login, nameKey(login), login);
  const byNickname = (nickname) => nicknameStmt.get(nameKey(nickname));
  const insert = db.prepare(
    `INSERT INTO users (login, login_key, login_norm, nickname, nickname_key, nickname_norm, password_hash, created_at)
     VALUES (?, ?, ?, ?, ?, ?, ?, ?)`,
  );
  const search = db.prepare(
    `SELECT id, nickname, avatar FROM users WHERE id != ? AND nickname_norm LIKE ? ESCAPE '\\' ORDER BY nickname_norm LIMIT ${SEARCH_LIMIT}`,
  );
  const setNickname = db.prepare('UPDATE users SET nickname = ?, nickname_key = ?, nickname_norm = ? WHERE id = ?');
  const setAvatar = db.prepare('UPDATE users SET avatar = ? WHERE id = ?');

  offer('users', {
    byId: (id) => byId.get(id) ?? null,
    /** The account whose nickname compares equal to `nickname`, or null. */
    byNickname: (nickname) => {
      const found = byNickname(nickname);
      return found ? byId.get(found.id) : null;
    },
    /** Adds to every user's card what `part(row, viewerId)` returns (presence adds online and last seen). */
    addToCard: (part) => cardParts.push(part),
  });
  const cardParts = [];

  const limitLogins = loginLimiter(limits);
  const limitRegistrations = rateGate(limits.registrationsPerAddress, (seconds) => `Слишком много регистраций. Попробуйте снова через ${seconds} с`);

  const login = (body) => {
    const value = name(body, 'login', LOGIN);
    if (/\s/u.test(value)) throw badRequest('Логин не должен содержать пробелов');
    return value;
  };
  const password = (body) => text(body, 'password', { label: 'Пароль', min: 1, max: 256, trim: false, singleLine: false });

  router.post(
    '/api/register',
    async (ctx) => {
      const body = await ctx.json(ACCOUNT_BODY_BYTES);
      onlyKeys(body, ['login', 'nickname', 'password']);
      const loginValue = login(body);
      const nickname = name(body, 'nickname', NICKNAME);
      const pass = password(body);
      if (pass.length < 6) throw badRequest('Пароль должен содержать не меньше 6 символов');
      if (pass.trim() === '') throw badRequest('Пароль не может состоять из одних пробелов');
      if (byLogin(loginValue)) throw conflict('Этот логин уже занят');
      if (byNickname(nickname)) throw conflict('Этот никнейм уже занят');
      // Counted once the request would create an account: a typo costs nothing.
      limitRegistrations.pass(ctx.req.socket.remoteAddress || 'unknown');
      const hash = await hashPassword(pass);
      let id;
      try {
        const keys = [fold(loginValue), nameKey(loginValue), nickname, fold(nickname), nameKey(nickname)];
        id = Number(insert.run(loginValue, ...keys, hash, now()).lastInsertRowid);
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
      const body = await ctx.json(ACCOUNT_BODY_BYTES);
      const loginValue = text(body, 'login', { label: 'Email / Логин', max: 254 });
      const pass = password(body);
      const loginKey = nameKey(loginValue);
      const address = ctx.req.socket.remoteAddress;
      limitLogins.check(address, loginKey);
      const user = byLogin(loginValue);
      const ok = await verifyPassword(pass, user ? user.password_hash : await decoyHash);
      if (!user || !ok) throw unauthorized('Неверный логин или пароль');
      limitLogins.succeeded(address, loginKey);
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
    const q = searchKey(ctx.query);
    if (q === '') return [];
    return search.all(ctx.user.id, likePattern(q)).map((u) => ({ id: u.id, nickname: u.nickname, avatar: u.avatar || '' }));
  });

  router.get('/api/users/:userId', (ctx) => {
    const row = byId.get(ctx.id('userId'));
    if (!row) throw notFound('Пользователь не найден');
    return Object.assign({ id: row.id, nickname: row.nickname, avatar: row.avatar || '' }, ...cardParts.map((part) => part(row, ctx.user.id)));
  });

  router.post('/api/profile', async (ctx) => {
    const body = await ctx.json();
    onlyKeys(body, ['nickname']);
    if (body.nickname !== undefined) {
      const nickname = name(body, 'nickname', NICKNAME);
      const taken = byNickname(nickname);
      if (taken && taken.id !== ctx.user.id) throw conflict('Этот никнейм уже занят');
      setNickname.run(nickname, fold(nickname), nameKey(nickname), ctx.user.id);
    }
    return currentUserRecord(byId.get(ctx.user.id));
  });

  router.post('/api/profile/avatar', async (ctx) => {
    const form = await ctx.form(AVATAR_MAX_BYTES + 64 * 1024);
    const bytes = await formFile(form, 'avatar', AVATAR_MAX_BYTES, 'Файл слишком большой (не больше 5 МБ)');
    const kind = checkedImage(bytes);
    // The old one is read as the new one replaces it: another upload may have landed meanwhile.
    const avatarUrl = await files.replace('avatars', bytes, kind, ctx.user.id, (path) => {
      const previous = byId.get(ctx.user.id)?.avatar;
      setAvatar.run(path, ctx.user.id);
      return previous;
    });
    return { avatarUrl };
  }, { send: true });
}
