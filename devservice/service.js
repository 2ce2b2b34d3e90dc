// The development service: REST under /api/, uploaded files under /uploads/, the hub at /hub and
// the built pages at /. createService() wires the core pieces and every feature of features/index.js, each after
// the features it needs.
import { mkdirSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { authenticator, createSessions } from './core/auth.js';
import { handleCors } from './core/cors.js';
import { createFiles } from './core/files.js';
import { nowIso, openDatabase } from './core/db.js';
import { sendJson } from './core/http.js';
import { createHub } from './core/hub.js';
import { limitsWith, rateGate } from './core/limits.js';
import { Router, routeNotFound } from './core/router.js';
import { createStatic } from './core/static.js';
import { createUploads } from './core/uploads.js';
import { setupFeatures } from './core/features.js';
import { features } from './features/index.js';

/**
 * options.dataDir: folder for the database and uploads; options.database: ':memory:' or a file
 * (default <dataDir>/zorvane.db); options.staticDir: built pages; options.log: diagnostics sink;
 * options.limits: overrides of core/limits.js; options.musicDir: the folder of audio files the music
 * catalogue offers (default: a demo library written into <dataDir>/music-demo); options.mediaAddress:
 * the one local address channel music gathers its ICE candidates on (default: every interface);
 * options.musicSender: the factory of channel-music senders (default: the native media process);
 * options.mediaServers: the HTTP API addresses of the Janus media servers voice channels use (none:
 * a voice channel's room holds two, as a personal call's).
 * options.turn: the service's TURN server, { urls, secret } (secret: its shared secret for
 * time-limited credentials, or none when it checks one static user).
 */
export function createService({ dataDir, database, staticDir, log = (line) => console.error(line), limits: overrides, musicDir, mediaAddress, musicSender, mediaServers = [], turn }) {
  mkdirSync(dataDir, { recursive: true });
  const limits = limitsWith(overrides);
  const db = openDatabase(database ?? join(dataDir, 'zorvane.db'));
  const sessions = createSessions(db);
  const sends = rateGate(limits.sendsPerUser, (seconds) => `Слишком много отправок подряд. Попробуйте снова через ${seconds} с`);
  const router = new Router({ authenticate: authenticator(sessions), log, limitSends: sends.pass });
  let ownOrigin = null; // http://<address>:<port> once listening
  const hub = createHub({ sessions, log, limits, ownOrigin: () => ownOrigin });
  const uploads = createUploads(dataDir);
  const files = createFiles(db, uploads);
  const servePages = staticDir ? createStatic(staticDir) : null;
  const closers = [];
  const ctx = { db, router, hub, sessions, files, log, limits, dataDir, musicDir, mediaAddress, musicSender, mediaServers, turn, now: nowIso, onClose: (fn) => closers.push(fn) };

  router.get('/api/health', () => ({ ok: true }), { auth: false });
  const services = setupFeatures(features, ctx);

  // A request that does not arrive whole in time (a slow body, say) is answered 408 and dropped.
  const timeouts = {
    requestTimeout: limits.requestTimeoutMs,
    headersTimeout: Math.min(limits.headersTimeoutMs, limits.requestTimeoutMs),
    connectionsCheckingInterval: Math.min(1000, limits.requestTimeoutMs / 2),
  };
  const server = createServer(timeouts, async (req, res) => {
    let url;
    try {
      url = new URL(req.url, 'http://service.invalid');
    } catch {
      req.resume();
      return sendJson(res, 400, { error: 'Некорректный адрес запроса' });
    }
    try {
      if (handleCors(req, res, ownOrigin)) return;
      const path = url.pathname;
      if (path === '/hub/negotiate') return hub.negotiate(req, res, url);
      if (path.startsWith('/api/')) {
        if (!(await router.handle(req, res, url))) {
          req.resume();
          routeNotFound(res);
        }
        return;
      }
      req.resume();
      if (path.startsWith('/uploads/') && (req.method === 'GET' || req.method === 'HEAD')) {
        if (await uploads.serve(req, res, path)) return;
      } else if (servePages && (await servePages(req, res, path))) {
        return;
      } else if (await router.handle(req, res, url)) {
        // the pages of the service outside /api/ (a public group's or channel's address)
        return;
      }
      if (path === '/' && !servePages) {
        res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
        return res.end('Страницы не собраны: выполните npx vite build');
      }
      routeNotFound(res);
    } catch (error) {
      log(`[devservice] ${req.method} ${url.pathname} failed: ${error?.stack || error}`);
      if (!res.headersSent) sendJson(res, 500, { error: 'Внутренняя ошибка сервера' });
      else res.destroy();
    }
  });

  server.on('upgrade', (req, socket, head) => {
    // Until the hub takes the socket over, a client that resets it must not go unheard.
    socket.on('error', () => socket.destroy());
    let url;
    try {
      url = new URL(req.url, 'http://service.invalid');
    } catch {
      return socket.destroy();
    }
    if (url.pathname !== '/hub') return socket.destroy();
    try {
      hub.upgrade(req, socket, head, url);
    } catch (error) {
      log(`[devservice] hub upgrade failed: ${error?.stack || error}`);
      socket.destroy();
    }
  });

  return {
    server,
    db,
    hub,
    services,
    listen(port, host = '127.0.0.1') {
      return new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, host, () => {
          const actual = server.address().port;
          ownOrigin = `http://${host.includes(':') ? `[${host}]` : host}:${actual}`;
          resolve(actual);
        });
      });
    },
    async close() {
      await Promise.allSettled(closers.map((fn) => fn()));
      await hub.close();
      await new Promise((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
      });
      db.close();
    },
  };
}
