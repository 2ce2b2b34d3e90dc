// Benchmark (not a test): whether long histories hold up everybody else. A direct conversation and
// a server text channel each get 3 000 long messages; five opens of each run at once while health
// checks and another user's sends are timed. Prints the slowest and the median of those unrelated
// requests beside the quiet service, the size of one open, and the machine's load.
//   node devservice/history.bench.mjs [--server path/to/server.js]   (another copy, for a before figure)
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Worker } from 'node:worker_threads';
import Database from 'better-sqlite3';

const MESSAGES = 3000;
const OPENS = 5;
const ROUNDS = 3;

const here = dirname(fileURLToPath(import.meta.url));
const serverScript = process.argv.includes('--server') ? process.argv[process.argv.indexOf('--server') + 1] : join(here, 'server.js');
const dataDir = mkdtempSync(join(tmpdir(), 'zorvane-history-'));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

let proc;
let base;
async function start() {
  proc = spawn(process.execPath, [...(process.env.LOOP ? ['--import', process.env.LOOP] : []), serverScript, '--port', '0', '--data', dataDir, '--static', join(dataDir, 'none')], { stdio: ['ignore', 'pipe', 'inherit'] });
  base = await new Promise((resolve) => proc.stdout.on('data', (d) => resolve(/http:\/\/[\d.:]+/.exec(String(d))?.[0])));
}
async function stop() {
  proc.kill('SIGTERM');
  await new Promise((resolve) => proc.once('exit', resolve));
}

async function call(method, path, { body, token } = {}, retried = false) {
  const response = await fetch(base + path, {
    method,
    headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
  }).catch((error) => {
    // A kept-alive socket the service closed at that moment: once more on a new one.
    if (retried) throw error;
    return null;
  });
  if (!response) return call(method, path, { body, token }, true);
  const text = await response.text();
  return { status: response.status, text, json: text.startsWith('{') || text.startsWith('[') ? JSON.parse(text) : null };
}

let users = 0;
async function newUser() {
  const nickname = `hist${++users}`;
  const { json } = await call('POST', '/api/register', { body: { login: `${nickname}@bench.local`, nickname, password: 'secret-1' } });
  return { token: json.token, id: (await call('GET', '/api/me', { token: json.token })).json.id };
}

await start();
const [alice, bob] = [await newUser(), await newUser()];
const members = [alice, bob, await newUser(), await newUser(), await newUser()];
const server = (await call('POST', '/api/servers', { token: alice.token, body: { name: 'Длинный' } })).json;
const { inviteCode, channels } = (await call('GET', `/api/servers/${server.id}`, { token: alice.token })).json;
for (const member of members.slice(1)) await call('POST', `/api/servers/join/${inviteCode}`, { token: member.token });
const textChannel = channels.find((c) => c.type === 'text');
// Bystanders: they write to each other while the histories are opened.
const bystanders = [await newUser(), await newUser(), await newUser(), await newUser()];
await stop();

// Long texts, written straight into the stopped service's database: quicker than 6 000 requests.
const db = new Database(join(dataDir, 'zorvane.db'));
const words = 'сообщение длинной истории проверяет что сервис отвечает остальным пока отдаёт её целиком '.repeat(60);
const longText = (i) => `${i}: ${words}`.slice(0, 4000);
const at = (i) => new Date(Date.UTC(2026, 0, 1) + i * 60000).toISOString();
db.transaction(() => {
  const direct = db.prepare('INSERT INTO direct_messages (sender_id, receiver_id, text, created_at) VALUES (?, ?, ?, ?)');
  const channel = db.prepare('INSERT INTO server_messages (channel_id, sender_id, text, created_at) VALUES (?, ?, ?, ?)');
  for (let i = 0; i < MESSAGES; i++) {
    const [from, to] = i % 2 ? [alice, bob] : [bob, alice];
    direct.run(from.id, to.id, longText(i), at(i));
    channel.run(textChannel.id, members[i % members.length].id, longText(i), at(i));
  }
})();
db.close();
await start();

/** Times health checks and bystanders' sends while `during` runs: slowest and median of each. */
async function latency(during) {
  const samples = { health: [], send: [] };
  let running = true;
  const health = (async () => {
    while (running) {
      const begun = performance.now();
      const { status } = await call('GET', '/api/health').catch(() => ({ status: 0 }));
      samples.health.push(status === 200 ? performance.now() - begun : Infinity);
      await sleep(10);
    }
  })();
  const sends = (async () => {
    for (let i = 0; running; i++) {
      const [from, to] = [bystanders[i % bystanders.length], bystanders[(i + 1) % bystanders.length]];
      const begun = performance.now();
      const { status } = await call('POST', '/api/messages', { token: from.token, body: { receiverId: to.id, text: `пока грузят историю ${i}` } });
      samples.send.push(status === 201 ? performance.now() - begun : Infinity);
      await sleep(250);
    }
  })();
  await sleep(300);
  const result = await during();
  await sleep(300);
  running = false;
  await Promise.all([health, sends]);
  const stats = (list) => {
    list.sort((a, b) => a - b);
    return { median: list[Math.floor(list.length / 2)], max: list.at(-1), count: list.length };
  };
  return { health: stats(samples.health), send: stats(samples.send), result };
}

const fmt = (ms) => (Number.isFinite(ms) ? `${ms.toFixed(0)} ms` : 'failed');
const load = () => loadavg().map((l) => l.toFixed(2)).join(' ');
const rows = [];
const quiet = await latency(() => sleep(1500));
rows.push(`quiet: health median ${quiet.health.median.toFixed(1)} ms, slowest ${fmt(quiet.health.max)}; send median ${quiet.send.median.toFixed(1)} ms, slowest ${fmt(quiet.send.max)}`);

// The opens run on a thread of their own, so that reading their long answers never delays this
// thread's timing of the unrelated requests.
const OPENER = `
  const { parentPort, workerData } = require('node:worker_threads');
  (async () => {
    const { base, round, size } = workerData;
    let bytes = 0;
    let slowestOpen = 0;
    for (let r = 0; r < ${ROUNDS}; r++) {
      const sizes = await Promise.all(round.map(async ({ path, token }) => {
        const begun = performance.now();
        const response = await fetch(base + path, { headers: { Authorization: 'Bearer ' + token } });
        const body = Buffer.from(await response.arrayBuffer());
        slowestOpen = Math.max(slowestOpen, performance.now() - begun);
        // A whole answer: an array that ends where it should, as long as the first one.
        if (response.status !== 200 || body[0] !== 0x5b || body.at(-1) !== 0x5d || body.length < size) throw new Error(path + ' answered ' + response.status + ' with ' + body.length + ' bytes');
        return body.length;
      }));
      bytes = sizes[0];
    }
    parentPort.postMessage({ bytes, slowestOpen });
  })().catch((error) => parentPort.postMessage({ error: String(error) + (error.cause ? ' (' + error.cause + ')' : '') }));
`;

async function opens(what, path, openers) {
  // One whole answer, read before the timing: every timed open must be as long.
  const whole = await call('GET', path(openers[0]), { token: openers[0].token });
  if (whole.json?.length < MESSAGES) throw new Error(`${what}: ${whole.json?.length} messages`);
  const size = Buffer.byteLength(whole.text) * 0.99;
  const measured = await latency(async () => {
    const round = openers.map((user) => ({ path: path(user), token: user.token }));
    const worker = new Worker(OPENER, { eval: true, workerData: { base, round, size } });
    const { bytes, slowestOpen, error } = await new Promise((resolve) => worker.once('message', resolve));
    await worker.terminate();
    if (error) throw new Error(`${what}: ${error}`);
    return `${(bytes / 1e6).toFixed(1)} MB per open, slowest open ${fmt(slowestOpen)}`;
  });
  const slowest = Math.max(measured.health.max, measured.send.max);
  rows.push(
    `${what}, ${OPENS} opens at once × ${ROUNDS}: slowest unrelated request ${fmt(slowest)} (health median ${measured.health.median.toFixed(1)} ms, ` +
      `slowest ${fmt(measured.health.max)}; send median ${measured.send.median.toFixed(1)} ms, slowest ${fmt(measured.send.max)}, ` +
      `×${(slowest / Math.max(quiet.health.max, quiet.send.max)).toFixed(1)} the quiet slowest); ${measured.result}`,
  );
}

// A direct conversation has two people: their five opens come from both (several windows).
await opens(`direct conversation of ${MESSAGES} messages`, (user) => `/api/messages/${user === alice ? bob.id : alice.id}`, [alice, bob, alice, bob, alice]);
await opens(`server channel of ${MESSAGES} messages`, () => `/api/servers/${server.id}/channels/${textChannel.id}/messages`, members);

console.log(`load average ${load()} (2 cores shared with other work)`);
for (const row of rows) console.log(row);
await stop();
rmSync(dataDir, { recursive: true, force: true });
