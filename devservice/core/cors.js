// Cross-origin access for the app's own origins only: the host's page scheme, pages served from
// this machine (the page build's dev server, or a browser on 127.0.0.1 / localhost), and the
// service's own origin (`ownOrigin`: the pages it serves when it listens on another address).
const LOCAL_ORIGIN = /^https?:\/\/(localhost|127\.0\.0\.1|\[::1\])(:\d{1,5})?$/;

export function isAllowedOrigin(origin, ownOrigin = null) {
  return origin === 'zorvane://app' || LOCAL_ORIGIN.test(origin) || (ownOrigin !== null && origin === ownOrigin);
}

const ALLOWED_HEADERS = 'Content-Type, Authorization, X-Requested-With, X-SignalR-User-Agent';
const ALLOWED_METHODS = 'GET, POST, PUT, PATCH, DELETE, OPTIONS';

/** Adds CORS headers for an allowed origin. Returns true when the request was a preflight and is answered. */
export function handleCors(req, res, ownOrigin = null) {
  const origin = req.headers.origin;
  res.setHeader('Vary', 'Origin');
  const allowed = typeof origin === 'string' && isAllowedOrigin(origin, ownOrigin);
  // Sign-in is a bearer token, never a cookie, so no answer allows credentials.
  if (allowed) res.setHeader('Access-Control-Allow-Origin', origin);
  if (req.method !== 'OPTIONS') return false;
  if (allowed) {
    res.setHeader('Access-Control-Allow-Methods', ALLOWED_METHODS);
    res.setHeader('Access-Control-Allow-Headers', ALLOWED_HEADERS);
    res.setHeader('Access-Control-Max-Age', '600');
  }
  res.writeHead(allowed ? 204 : 403);
  res.end();
  return true;
}
