// Benchmark (not a test): how much one misbehaving client slows everybody else. Against a service
// in its own process it measures the median time of a health check and of a file download while a
// burst of sign-ins, deeply nested bodies or an activity toggle loop runs, as a ratio to the quiet
// service, and counts what the floods got through (frames to observers, hub connections accepted,
// slow bodies still held).
//   node devservice/floods.bench.mjs
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as signalR from '@microsoft/signalr';

const here = dirname(fileURLToPath(import.meta.url));
const dataDir = mkdtempSync(join(tmpdir(), 'zorvane-floods-'));
const proc = spawn(process.execPath, [join(here, 'server.js'), '--port', '0', '--data', dataDir, '--static', join(dataDir, 'none')], {
  stdio: ['ignore', 'pipe', 'inherit'],
});
const base = await new Promise((resolve) => proc.stdout.on('data', (d) => resolve(/http:\/\/[\d.:]+/.exec(String(d))?.[0])));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function call(method, path, { body, token, raw, type = 'application/json' } = {}) {
  const response = await fetch(base + path, {
    method,
    headers: { 'Content-Type': type, ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: raw ?? (body === undefined ? undefined : JSON.stringify(body)),
  }).catch(() => null); // a refused body may close the connection while it is still being sent
  if (!response) return { status: 'connection closed', json: null };
  const text = await response.text();
  return { status: response.status, json: text.startsWith('{') || text.startsWith('[') ? JSON.parse(text) : null };
}

let users = 0;
async function newUser() {
  const nickname = `bench${++users}`;
  const { json } = await call('POST', '/api/register', { body: { login: `${nickname}@bench.local`, nickname, password: 'secret-1' } });
  return { token: json.token, id: (await call('GET', '/api/me', { token: json.token })).json.id, login: `${nickname}@bench.local` };
}
const hub = (token) =>
  new signalR.HubConnectionBuilder().withUrl(`${base}/hub`, { accessTokenFactory: () => token }).configureLogging(signalR.LogLevel.None).build();

// A 512 × 512 PNG header, uploaded once and downloaded while the floods run.
const owner = await newUser();
const { png } = await import('./test/pictures.mjs');
const form = new FormData();
form.append('avatar', new Blob([png(512, 512)]), 'a.png');
const avatarUrl = (await fetch(`${base}/api/profile/avatar`, { method: 'POST', headers: { Authorization: `Bearer ${owner.token}` }, body: form }).then((r) => r.json())).avatarUrl;

/** Median and slowest milliseconds of a health check and of a file download while `during` runs. */
async function latency(during = async () => {}) {
  const samples = { health: [], file: [] };
  let running = true;
  const sampler = (async () => {
    while (running) {
      for (const [name, path] of [['health', '/api/health'], ['file', avatarUrl]]) {
        const start = performance.now();
        const ok = await fetch(base + path).then((r) => r.arrayBuffer(), () => null);
        samples[name].push(ok ? performance.now() - start : Infinity); // a failed request counts as the slowest
      }
      await sleep(20);
    }
  })();
  await sleep(200);
  const result = await during();
  running = false;
  await sampler;
  const stats = (list) => {
    list.sort((a, b) => a - b);
    return { median: list[Math.floor(list.length / 2)], max: list.at(-1) };
  };
  return { health: stats(samples.health), file: stats(samples.file), result };
}

const quiet = await latency(() => sleep(1500));
const rows = [];
const ratio = (measured, name) =>
  `${name} median ×${(measured[name].median / quiet[name].median).toFixed(2)}, slowest ${measured[name].max.toFixed(0)} ms (quiet ${quiet[name].max.toFixed(0)} ms)`;
const report = (what, measured) => rows.push(`${what}: ${ratio(measured, 'health')}, ${ratio(measured, 'file')}; ${measured.result}`);

report(
  '300 sign-in guesses at once',
  await latency(async () => {
    const answers = await Promise.all(Array.from({ length: 300 }, (_, i) => call('POST', '/api/login', { body: { login: owner.login, password: `guess-${i}` } })));
    const refused = answers.filter((a) => a.status === 429).length;
    return `${refused} answered 429`;
  }),
);
report(
  '20 bodies of 1 MiB nesting',
  await latency(async () => {
    const nested = '['.repeat(512 * 1024) + ']'.repeat(512 * 1024);
    const answers = await Promise.all(Array.from({ length: 20 }, () => call('POST', '/api/profile', { token: owner.token, raw: nested })));
    return `statuses ${[...new Set(answers.map((a) => a.status))].join(', ')}`;
  }),
);

const observers = await Promise.all(Array.from({ length: 20 }, newUser));
const watchers = observers.map((o) => hub(o.token));
let frames = 0;
for (const w of watchers) w.on('PresenceChanged', () => frames++);
await Promise.all(watchers.map((w) => w.start()));
const flooder = await newUser();
const loop = hub(flooder.token);
await loop.start();
report(
  'one client toggling its activity 5000 times, 20 observers',
  await latency(async () => {
    const results = await Promise.allSettled(Array.from({ length: 5000 }, (_, i) => loop.invoke(i % 2 ? 'SetIdle' : 'SetActive')));
    await sleep(1200);
    return `${results.filter((r) => r.status === 'rejected').length} calls refused, ${frames} frames to observers`;
  }),
);
await Promise.all([...watchers, loop].map((w) => w.stop()));

const many = Array.from({ length: 200 }, () => hub(owner.token));
const started = await Promise.allSettled(many.map((c) => c.start()));
rows.push(`200 hub connections with one token: ${started.filter((s) => s.status === 'fulfilled').length} accepted`);
await Promise.all(many.map((c) => c.stop().catch(() => {})));

// Slow bodies: headers and a few bytes, then silence; how many are still open after 35 s.
const port = Number(new URL(base).port);
const slow = Array.from({ length: 50 }, () => {
  const socket = connect(port, '127.0.0.1');
  socket.write('POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n{"lo');
  socket.on('error', () => {});
  socket.resume();
  return socket;
});
await sleep(35000);
rows.push(`50 slow bodies: ${slow.filter((s) => !s.closed).length} still held after 35 s`);
for (const s of slow) s.destroy();

console.log(`quiet: health ${quiet.health.median.toFixed(1)} ms, file ${quiet.file.median.toFixed(1)} ms (medians)`);
for (const row of rows) console.log(row);
proc.kill('SIGTERM');
await new Promise((resolve) => proc.once('exit', resolve));
rmSync(dataDir, { recursive: true, force: true });
