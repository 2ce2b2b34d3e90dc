// Limits that keep one client from slowing everybody else down. createService({ limits }) replaces
// any of these defaults (tests use small ones). Every counter lives in memory: a restart starts
// them all afresh.
import { tooManyRequests } from './errors.js';

export const DEFAULT_LIMITS = {
  /** Open hub connections of one account (a few windows and devices, with room for reconnections). */
  hubConnectionsPerUser: 10,
  /** Hub invocations: a connection and an account each get a burst, then a steady rate. */
  hubCallsPerConnection: { burst: 60, perSecond: 20 },
  hubCallsPerUser: { burst: 120, perSecond: 40 },
  /** Everything else a connection sends (pings, completions): the client's keep-alive needs one in 15 s. */
  hubOtherMessagesPerConnection: { burst: 60, perSecond: 20 },
  /**
   * Sign-in attempts at one login from one client address, and at one login from anywhere. The
   * second regains tokens as fast as the first, so guesses from one address never use it up for the
   * others; people sharing an address (a home, an office) do not share attempts.
   */
  loginsPerLoginAndAddress: { burst: 5, perSecond: 1 / 12 },
  loginsPerLogin: { burst: 20, perSecond: 1 / 12 },
  /** New accounts per client address. */
  registrationsPerAddress: { burst: 30, perSecond: 1 / 20 },
  /** Messages, posts, comments and uploads of one user (more than anyone types; a pasted batch of files fits). */
  sendsPerUser: { burst: 40, perSecond: 2 },
  /** A presence change of one user goes out at most this often; the settled state follows. */
  presenceIntervalMs: 1000,
  /** A room or voice-channel member whose last connection dropped keeps its place this long (a reload rejoins). */
  roomGraceMs: 5000,
  /** Participants one voice channel holds (with a media server; without one its room holds two). */
  voiceChannelSize: 25,
  /** An unanswered call invitation rings this long, then ends for both sides. */
  callRingMs: 45000,
  /** Call invitations one user may send: a few in a row, then one every six seconds. */
  callInvitesPerUser: { burst: 5, perSecond: 1 / 6 },
  /** A request must arrive whole (headers and body) within this time. */
  requestTimeoutMs: 30000,
  headersTimeoutMs: 10000,
};

/** Merges overrides into the defaults. */
export const limitsWith = (overrides = {}) => ({ ...DEFAULT_LIMITS, ...overrides });

const MAX_KEYS = 10000;

/**
 * Token buckets by key: each key holds up to `burst` tokens and regains `perSecond` of them per
 * second. take(key) spends one token, or tells how long until there is one.
 */
export function tokenBuckets({ burst, perSecond }, clock = Date.now) {
  const buckets = new Map(); // key → { tokens, at }
  const level = (bucket, now) => Math.min(burst, bucket.tokens + ((now - bucket.at) / 1000) * perSecond);
  return {
    /** 0 when a token was taken, else the milliseconds until one is available. */
    take(key) {
      const now = clock();
      const bucket = buckets.get(key) ?? { tokens: burst, at: now };
      const tokens = level(bucket, now);
      if (tokens < 1) return Math.ceil(((1 - tokens) / perSecond) * 1000);
      buckets.set(key, { tokens: tokens - 1, at: now });
      if (buckets.size > MAX_KEYS) {
        // Full buckets carry no information; forget them.
        for (const [k, b] of buckets) if (level(b, now) >= burst) buckets.delete(k);
      }
      return 0;
    },
    forget(key) {
      buckets.delete(key);
    },
  };
}

/**
 * A gate over token buckets: pass(key) returns when the key has a token and otherwise throws a 429
 * whose text `message(seconds)` says when to try again (Retry-After carries the same).
 */
export function rateGate(spec, message, clock) {
  const buckets = tokenBuckets(spec, clock);
  return {
    pass(key) {
      const wait = buckets.take(key);
      if (wait > 0) throw tooManyRequests(message(Math.ceil(wait / 1000)), wait);
    },
    forget: (key) => buckets.forget(key),
  };
}
