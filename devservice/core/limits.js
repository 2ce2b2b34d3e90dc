// Limits that keep one client from slowing everybody else down. createService({ limits }) replaces
// any of these defaults (tests use small ones).
export const DEFAULT_LIMITS = {
  /** Open hub connections of one account (a few windows and devices, with room for reconnections). */
  hubConnectionsPerUser: 10,
  /** Hub invocations: a connection and an account each get a burst, then a steady rate. */
  hubCallsPerConnection: { burst: 60, perSecond: 20 },
  hubCallsPerUser: { burst: 120, perSecond: 40 },
  /** Sign-in attempts per login and per client address. */
  loginsPerLogin: { burst: 5, perSecond: 1 / 12 },
  loginsPerAddress: { burst: 20, perSecond: 1 / 3 },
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
