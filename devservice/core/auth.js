// Passwords (scrypt with a per-user salt) and bearer sessions. Tokens are random; only their SHA-256
// is stored, so a copy of the database does not hand out sessions.
import { createHash, randomBytes, scrypt as scryptCb, timingSafeEqual } from 'node:crypto';
import { promisify } from 'node:util';
import { unauthorized } from './errors.js';
import { nowIso } from './db.js';
import { rateGate } from './limits.js';

const scryptAsync = promisify(scryptCb);
const KDF = { N: 16384, r: 8, p: 1, keyLength: 32 };

// Hashing runs on the thread pool that file reads share (four threads); two hashes at a time leave
// the others free, however many sign-ins arrive at once.
const HASHES_AT_ONCE = 2;
let hashing = 0;
const waiting = [];

async function scrypt(...args) {
  if (hashing < HASHES_AT_ONCE) hashing++;
  else await new Promise((resolve) => waiting.push(resolve)); // the finishing hash hands its slot over
  try {
    return await scryptAsync(...args);
  } finally {
    const next = waiting.shift();
    if (next) next();
    else hashing--;
  }
}

export async function hashPassword(password) {
  const salt = randomBytes(16);
  const key = await scrypt(password, salt, KDF.keyLength, { N: KDF.N, r: KDF.r, p: KDF.p });
  return `scrypt$${KDF.N}$${KDF.r}$${KDF.p}$${salt.toString('base64')}$${key.toString('base64')}`;
}

export async function verifyPassword(password, stored) {
  const [scheme, n, r, p, salt, key] = String(stored).split('$');
  if (scheme !== 'scrypt') return false;
  const expected = Buffer.from(key, 'base64');
  const actual = await scrypt(password, Buffer.from(salt, 'base64'), expected.length, { N: Number(n), r: Number(r), p: Number(p), maxmem: 64 * 1024 * 1024 });
  return timingSafeEqual(actual, expected);
}

/** A stored hash of a password nobody has, so unknown logins cost the same time as wrong passwords. */
export const decoyHash = hashPassword(randomBytes(16).toString('hex'));

const digest = (token) => createHash('sha256').update(token).digest('hex');

export function createSessions(db) {
  db.migrate('sessions', [
    `CREATE TABLE sessions (
       token_hash TEXT PRIMARY KEY,
       user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
       created_at TEXT NOT NULL
     )`,
  ]);
  // Prepared on first use: the users table is created by its feature after this.
  let statements = null;
  const prepared = () =>
    (statements ??= {
      insert: db.prepare('INSERT INTO sessions (token_hash, user_id, created_at) VALUES (?, ?, ?)'),
      lookup: db.prepare('SELECT u.id, u.nickname, u.login FROM sessions s JOIN users u ON u.id = s.user_id WHERE s.token_hash = ?'),
    });
  return {
    create(userId) {
      const token = randomBytes(32).toString('base64url');
      prepared().insert.run(digest(token), userId, nowIso());
      return token;
    },
    /** The user of a token, or null. */
    userOf(token) {
      if (typeof token !== 'string' || token.length === 0 || token.length > 200) return null;
      return prepared().lookup.get(digest(token)) ?? null;
    },
  };
}

/** The bearer token of a request: the Authorization header, else (for the hub) the access_token query value. */
export function bearerToken(req, url) {
  const header = req.headers.authorization;
  if (typeof header === 'string') {
    const match = /^Bearer\s+(\S+)$/i.exec(header.trim());
    return match ? match[1] : null;
  }
  return url?.searchParams.get('access_token') ?? null;
}

/**
 * Sign-in attempts (`limits.loginsPerLoginAndAddress`, `loginsPerLogin`): check(address, loginKey)
 * throws a 429 once the login has used up its attempts from that address, or from everywhere.
 * succeeded() gives them back, so that only guesses count against an account and its owner,
 * signing out and in again, is never shut out of it. Other logins from the same address are not
 * touched: one person's guesses do not lock out the others behind that address.
 */
export function loginLimiter(limits) {
  const text = (seconds) => `Слишком много попыток входа. Попробуйте снова через ${seconds} с`;
  const fromAddress = rateGate(limits.loginsPerLoginAndAddress, text);
  const fromAnywhere = rateGate(limits.loginsPerLogin, text);
  const pairKey = (address, loginKey) => `${address || 'unknown'}\n${loginKey}`;
  return {
    check(address, loginKey) {
      fromAddress.pass(pairKey(address, loginKey));
      fromAnywhere.pass(loginKey);
    },
    succeeded(address, loginKey) {
      fromAddress.forget(pairKey(address, loginKey));
      fromAnywhere.forget(loginKey);
    },
  };
}

export function authenticator(sessions) {
  return (req) => {
    const token = bearerToken(req);
    if (!token) throw unauthorized();
    const user = sessions.userOf(token);
    if (!user) throw unauthorized('Сессия недействительна, войдите снова');
    return user;
  };
}
