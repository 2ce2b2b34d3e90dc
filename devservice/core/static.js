// The built pages at "/". index.html gets a marker telling the page that this origin is its service.
import { readFile, stat } from 'node:fs/promises';
import { extname, join, resolve, sep } from 'node:path';
import { sendFile } from './media.js';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.ico': 'image/x-icon',
  '.woff2': 'font/woff2',
  '.mp3': 'audio/mpeg',
  '.ogg': 'audio/ogg',
  '.wav': 'audio/wav',
};

const MARKER = '<meta name="zorvane-same-origin-service" content="1" />';

export function createStatic(staticDir) {
  const root = resolve(staticDir);
  return async function serve(req, res, pathname) {
    if (req.method !== 'GET' && req.method !== 'HEAD') return false;
    let relative;
    try {
      relative = decodeURIComponent(pathname === '/' ? '/index.html' : pathname);
    } catch {
      return false;
    }
    const file = resolve(root, `.${relative}`);
    if (file !== root && !file.startsWith(root + sep)) return false;
    const type = TYPES[extname(file)] || 'application/octet-stream';
    if (file === join(root, 'index.html')) {
      const info = await stat(file).catch(() => null);
      if (!info?.isFile()) return false;
      const html = (await readFile(file, 'utf8')).replace('<head>', `<head>\n    ${MARKER}`);
      res.writeHead(200, { 'Content-Type': type, 'Cache-Control': 'no-cache' });
      res.end(req.method === 'HEAD' ? undefined : html);
      return true;
    }
    // The build's own files: they may be pages and scripts, unlike anything a user stored.
    return sendFile(req, res, file, { type, download: false });
  };
}
