// Shared helpers of the service's tests: a fresh in-process service per test file, REST calls,
// new accounts and real SignalR hub connections.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { request } from 'node:http';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import * as signalR from '@microsoft/signalr';
import { afterAll, beforeAll, expect } from 'vitest';
import { DEMO_TRACKS, demoTrackFile } from '../music/demo.js';
import { createService } from '../service.js';

/** Two one-second catalogue tracks: quicker to make than the demo library every service would write. */
function tinyLibrary(dataDir) {
  const dir = join(dataDir, 'music-tiny');
  mkdirSync(dir);
  for (const track of [DEMO_TRACKS[0], DEMO_TRACKS[3]]) writeFileSync(join(dir, `${track.title}.wav`), demoTrackFile(track, 1));
  return dir;
}

/**
 * Starts a service (in-memory database, temporary data folder) before the file's tests and closes
 * it after them. `options` go to createService; `options.before(dataDir)` prepares the folder and
 * may return more options. The catalogue is a tiny library unless `musicDir` is given (undefined:
 * the demo library). The returned handle is filled in once the service listens.
 */
export function useService({ before, ...options } = {}) {
  const svc = { service: null, base: '', dataDir: '', logged: [] };
  beforeAll(async () => {
    svc.dataDir = mkdtempSync(join(tmpdir(), 'zorvane-svc-test-'));
    const prepared = { ...options, ...(await before?.(svc.dataDir)) };
    if (!('musicDir' in prepared)) prepared.musicDir = tinyLibrary(svc.dataDir);
    // Test files register far more accounts from one address than people do; tests of that limit set their own.
    const limits = { registrationsPerAddress: { burst: 1e6, perSecond: 1e6 }, ...prepared.limits };
    svc.service = createService({ dataDir: svc.dataDir, database: ':memory:', log: (line) => svc.logged.push(line), ...prepared, limits });
    svc.base = `http://127.0.0.1:${await svc.service.listen(0)}`;
  });
  afterAll(async () => {
    await svc.service?.close();
    rmSync(svc.dataDir, { recursive: true, force: true });
  });

  /** One REST call; `body` is sent as JSON, `raw` as is (text or FormData). */
  svc.call = async (method, path, { body, token, raw, headers = {} } = {}) => {
    const response = await fetch(svc.base + path, {
      method,
      headers: {
        ...(body !== undefined ? { 'Content-Type': 'application/json' } : {}),
        ...(token ? { Authorization: `Bearer ${token}` } : {}),
        ...headers,
      },
      body: raw ?? (body === undefined ? undefined : JSON.stringify(body)),
    });
    const text = await response.text();
    let json = null;
    try {
      json = JSON.parse(text);
    } catch {
      // not JSON
    }
    return { status: response.status, json, text, headers: response.headers };
  };

  /**
   * A JSON request held in flight: everything but the last byte of its body is sent and has had
   * time to arrive, so the service has begun it; `release()` sends the rest and gives the answer
   * as call() does.
   */
  svc.heldCall = async (method, path, { body, token }) => {
    const bytes = Buffer.from(JSON.stringify(body));
    const req = request(svc.base + path, {
      method,
      headers: { 'Content-Type': 'application/json', 'Content-Length': bytes.length, Authorization: `Bearer ${token}` },
    });
    const answer = new Promise((resolve, reject) => {
      req.on('error', reject);
      req.on('response', (res) => {
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (chunk) => (text += chunk));
        res.on('end', () => resolve({ status: res.statusCode, json: JSON.parse(text || 'null') }));
      });
    });
    req.write(bytes.subarray(0, -1));
    await new Promise((resolve) => setTimeout(resolve, 200));
    return {
      release() {
        req.end(bytes.subarray(-1));
        return answer;
      },
    };
  };

  let counter = 0;
  /** Registers an account (nickname made unique unless given) and returns its token and record. */
  svc.newUser = async (nickname = `user${++counter}`) => {
    const login = `${nickname.toLowerCase()}@test.local`;
    const { status, json } = await svc.call('POST', '/api/register', { body: { login, nickname, password: 'secret1' } });
    expect(status).toBe(201);
    const me = await svc.call('GET', '/api/me', { token: json.token });
    return { token: json.token, ...me.json, login };
  };

  /** A hub connection (not started) through the official SignalR client. */
  svc.hubConnection = (token) =>
    new signalR.HubConnectionBuilder()
      .withUrl(`${svc.base}/hub`, { accessTokenFactory: () => token })
      .configureLogging(signalR.LogLevel.None)
      .build();

  /** A started hub connection that records the named events (see recordEvents). */
  svc.connect = async (token, ...events) => {
    const connection = recordEvents(svc.hubConnection(token), ...events);
    await connection.start();
    return connection;
  };

  return svc;
}

/** Whether a process with this id runs. */
export function processAlive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

/** The next `name` event of a connection (rejects after 5 s). */
export function nextEvent(connection, name) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no ${name}`)), 5000);
    const handler = (payload) => {
      clearTimeout(timer);
      connection.off(name, handler);
      resolve(payload);
    };
    connection.on(name, handler);
  });
}

/**
 * Records the named events of a connection as [name, payload] pairs in `connection.events`;
 * `await settled(connection)` then guarantees that every event the service sent before it has
 * arrived (an invocation's answer comes after them on the same socket), so a test can assert
 * that an event was not sent.
 */
export function recordEvents(connection, ...names) {
  connection.events ??= [];
  for (const name of names) connection.on(name, (payload) => connection.events.push([name, payload]));
  return connection;
}

export const settled = (connection) => connection.invoke('NoSuchMethod').catch(() => {});

/** A TCP port free on 127.0.0.1 just now. */
export function freePort() {
  return new Promise((resolve) => {
    const server = createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}
