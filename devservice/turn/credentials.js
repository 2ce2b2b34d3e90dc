// Time-limited TURN credentials from a shared secret, as coturn checks them (use-auth-secret): the
// user name is "<expiry in Unix seconds>:<user id>", the credential the Base64 HMAC-SHA1 of that
// name under the secret. Anyone holding one can relay until it expires, and no longer.
import { createHmac } from 'node:crypto';

export const TURN_CREDENTIAL_TTL_S = 6 * 3600;

export function timeLimitedCredential(secret, userId, nowMs = Date.now(), ttlS = TURN_CREDENTIAL_TTL_S) {
  const username = `${Math.floor(nowMs / 1000) + ttlS}:${userId}`;
  return { username, credential: createHmac('sha1', secret).update(username).digest('base64'), ttl: ttlS };
}
