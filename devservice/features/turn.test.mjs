// The service's TURN server (real coturn on 127.0.0.1) and its time-limited users: a signed-in user
// gets a pair the relay accepts for an allocation, a tampered or expired pair is refused, the
// build's static user works when no secret is set, the route is closed then, and the relay ends
// with the service even when the service is killed outright.
import { spawn, spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { freePort, processAlive, useService } from '../test/helpers.mjs';
import { timeLimitedCredential } from '../turn/credentials.js';
import { BUILD_TURN_CREDENTIAL, BUILD_TURN_USERNAME, startTurnServer } from '../turn/turnServer.js';

/** One TURN allocation with coturn's own test client; true when the relay granted it. */
function allocates(port, username, credential) {
  return new Promise((resolve) => {
    const client = spawn('turnutils_uclient', ['-y', '-n', '1', '-m', '1', '-u', username, '-w', credential, '-p', String(port), '127.0.0.1']);
    let output = '';
    client.stdout.on('data', (d) => (output += d));
    client.stderr.on('data', (d) => (output += d));
    client.on('exit', (code) => resolve(code === 0 && !/Cannot complete Allocation|error/i.test(output)));
  });
}

const SECRET = 'relay-secret-for-tests';

describe('time-limited relay users', () => {
  let turn;
  const svc = useService({
    before: async () => {
      turn = await startTurnServer({ address: '127.0.0.1', port: await freePort(), secret: SECRET });
      return { turn: { urls: turn.urls, secret: SECRET } };
    },
  });
  afterAll(() => turn?.stop());

  it('a signed-in user gets a pair the relay accepts; forged and expired pairs are refused', { timeout: 90000 }, async () => {
    const user = await svc.newUser('Relay');
    const answer = await svc.call('GET', '/api/turn-credentials', { token: user.token });
    expect(answer.status).toBe(200);
    expect(answer.json.urls).toEqual(turn.urls);
    expect(answer.json.username).toMatch(new RegExp(`^\\d+:${user.id}$`));
    expect(answer.json.ttl).toBeGreaterThan(0);
    const port = Number(turn.urls[0].split(':').at(-1));
    expect(await allocates(port, answer.json.username, answer.json.credential)).toBe(true);
    expect(await allocates(port, answer.json.username, `${answer.json.credential.slice(1)}A`)).toBe(false);
    const expired = timeLimitedCredential(SECRET, user.id, Date.now() - 7 * 3600 * 1000);
    expect(await allocates(port, expired.username, expired.credential)).toBe(false);
    expect(await allocates(port, BUILD_TURN_USERNAME, BUILD_TURN_CREDENTIAL)).toBe(false);
  });

  it('needs a signed-in user', async () => {
    expect((await svc.call('GET', '/api/turn-credentials')).status).toBe(401);
  });
});

describe('the static build user', () => {
  let turn;
  const svc = useService({
    before: async () => {
      turn = await startTurnServer({ address: '127.0.0.1', port: await freePort() });
      return { turn: { urls: turn.urls } };
    },
  });
  afterAll(() => turn?.stop());

  it('the relay takes the build pair and the service offers no users of its own', { timeout: 60000 }, async () => {
    const port = Number(turn.urls[0].split(':').at(-1));
    expect(await allocates(port, BUILD_TURN_USERNAME, BUILD_TURN_CREDENTIAL)).toBe(true);
    expect(await allocates(port, BUILD_TURN_USERNAME, 'wrong')).toBe(false);
    const user = await svc.newUser('Static');
    expect((await svc.call('GET', '/api/turn-credentials', { token: user.token })).status).toBe(404);
  });

  it("the defaults are the host build's", () => {
    const cmake = readFileSync(join(import.meta.dirname, '../../CMakeLists.txt'), 'utf8');
    expect(cmake).toContain(`set(ZORVANE_TURN_USERNAME "${BUILD_TURN_USERNAME}"`);
    expect(cmake).toContain(`set(ZORVANE_TURN_CREDENTIAL "${BUILD_TURN_CREDENTIAL}"`);
  });
});

describe('the relay as the service child', () => {
  const serverJs = join(import.meta.dirname, '../server.js');
  const children = (pid) =>
    readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').split(' ').filter(Boolean).map(Number);

  let data;
  beforeAll(() => {
    data = spawnSync('mktemp', ['-d'], { encoding: 'utf8' }).stdout.trim();
  });
  afterAll(() => spawnSync('rm', ['-rf', data]));

  it('ends with the service, even one killed outright', { timeout: 60000 }, async () => {
    const service = spawn(process.execPath, [serverJs, '--port', '0', '--data', data, '--static', data, '--turn-port', String(await freePort())], {
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let output = '';
    service.stdout.on('data', (d) => (output += d));
    service.stderr.on('data', (d) => (output += d));
    await expect.poll(() => output, { timeout: 50000 }).toContain('listening on');
    const [relay] = children(service.pid);
    expect(readFileSync(`/proc/${relay}/comm`, 'utf8').trim()).toBe('turnserver');
    // The credential is in no command line.
    expect(readFileSync(`/proc/${relay}/cmdline`, 'utf8')).not.toContain(BUILD_TURN_CREDENTIAL);
    service.kill('SIGKILL');
    await expect.poll(() => processAlive(relay), { timeout: 5000 }).toBe(false);
  });

  it('says so when turnserver is not installed', { timeout: 60000 }, () => {
    const run = spawnSync(process.execPath, [serverJs, '--port', '0', '--data', data, '--turn-port', '3478'], {
      encoding: 'utf8',
      env: { ...process.env, PATH: '/nonexistent' },
      timeout: 50000,
    });
    expect(run.status).toBe(1);
    expect(run.stderr).toContain('turnserver is not installed: install the Debian package coturn');
  });
});
