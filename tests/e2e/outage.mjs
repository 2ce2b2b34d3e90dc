// A service that goes away and comes back, for the tests of what the pages do meanwhile: the
// service on a fixed port and data folder, and a front server that keeps serving the pages.
import { rmSync } from 'node:fs';
import { createServer, request as httpRequest } from 'node:http';
import { connect as netConnect } from 'node:net';
import { join } from 'node:path';
import { createStatic } from '../../devservice/core/static.js';
import { freePort, repoRoot, startDevService, tempDir } from './harness.mjs';

export const distDir = process.env.ZORVANE_DIST_DIR || join(repoRoot, 'dist');
export const PASSWORD = 'secret-1';

export async function call(url, method, path, token, body) {
  const response = await fetch(url + path, {
    method,
    headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${text}`);
  return text ? JSON.parse(text) : {};
}

export async function register(url, login, nickname) {
  const { token } = await call(url, 'POST', '/api/register', null, { login, nickname, password: PASSWORD });
  return { token, login, ...(await call(url, 'GET', '/api/me', token)) };
}

/**
 * The development service on a fixed port and data folder, so that it can be stopped and started
 * again with its accounts and sessions intact.
 */
export async function restartableService() {
  const dataDir = tempDir('zorvane-session-svc-');
  const port = await freePort();
  let svc = await startDevService({ dataDir, port, staticDir: distDir });
  return {
    url: svc.url,
    port,
    up: () => svc !== null,
    async stop() {
      await svc?.stop();
      svc = null;
    },
    async start() {
      if (!svc) svc = await startDevService({ dataDir, port, staticDir: distDir });
    },
    async dispose() {
      await svc?.stop();
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

/**
 * The pages from an origin of their own with the service behind it, as a deployment's front server
 * has them: the pages are always there, service requests answer 502 while the service is down.
 */
export async function startFront(servicePort) {
  const serveStatic = createStatic(distDir);
  const server = createServer(async (req, res) => {
    const path = new URL(req.url, 'http://front').pathname;
    if (!/^\/(api|hub|uploads)(\/|$)/.test(path) && (await serveStatic(req, res, path))) return;
    const upstream = httpRequest({ host: '127.0.0.1', port: servicePort, method: req.method, path: req.url, headers: req.headers, agent: false }, (answer) => {
      res.writeHead(answer.statusCode, answer.headers);
      answer.pipe(res);
    });
    upstream.on('error', () => {
      if (res.headersSent) res.destroy();
      else res.writeHead(502, { 'Content-Type': 'text/plain' }).end('Bad Gateway');
    });
    req.pipe(upstream);
  });
  const sockets = new Set();
  server.on('upgrade', (req, socket, head) => {
    const upstream = netConnect(servicePort, '127.0.0.1', () => {
      const lines = [`${req.method} ${req.url} HTTP/1.1`];
      for (let i = 0; i < req.rawHeaders.length; i += 2) lines.push(`${req.rawHeaders[i]}: ${req.rawHeaders[i + 1]}`);
      upstream.write(`${lines.join('\r\n')}\r\n\r\n`);
      upstream.write(head);
      socket.pipe(upstream).pipe(socket);
    });
    sockets.add(socket);
    const close = () => {
      sockets.delete(socket);
      socket.destroy();
      upstream.destroy();
    };
    for (const end of [socket, upstream]) end.on('error', close).on('close', close);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    stop: () =>
      new Promise((resolve) => {
        for (const socket of sockets) socket.destroy();
        server.closeAllConnections();
        server.close(resolve);
      }),
  };
}
