// Media tests run their peers in a private network namespace with only loopback up: the test file
// re-runs itself inside `unshare -n` (needs root, as the test machines run) with a flag set. Tests
// of users behind separate networks make several namespaces (`ip netns`) and run inside the service's.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { test } from 'node:test';

/**
 * Runs `file` under node's test runner with `flag`=1 inside a new network namespace (only loopback
 * up), or inside `namespace` when given; fails unless its tests pass.
 */
export async function runInPrivateNetwork(file, flag, { namespace, env: extraEnv = {} } = {}) {
  const env = { ...process.env, ...extraEnv, [flag]: '1' };
  delete env.NODE_TEST_CONTEXT;
  const [command, args] = namespace
    ? ['ip', ['netns', 'exec', namespace, process.execPath, '--test-reporter=tap', file]]
    : ['unshare', ['-n', 'sh', '-c', 'ip link set lo up && exec "$0" --test-reporter=tap "$1"', process.execPath, file]];
  const child = spawn(command, args, {
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  const code = await new Promise((r) => child.on('exit', (c, s) => r(c ?? s)));
  process.stdout.write(output.split('\n').map((l) => `# ${l}`).join('\n') + '\n');
  assert.equal(code, 0, 'the namespaced run failed (output above)');
  assert.match(output, /^# pass [1-9]/m, 'the namespaced run ran its tests');
  assert.match(output, /^# fail 0$/m);
}

/**
 * The usual shape of such a file: outside the namespace it registers one test that re-runs the file
 * inside it and returns false; inside (the inner run) it returns true and the file registers its tests.
 */
export function inPrivateNetwork(file, flag, title, timeout = 400000) {
  if (process.env[flag] === '1') return true;
  test(`${title} (inside a private network namespace)`, { timeout }, () => runInPrivateNetwork(file, flag));
  return false;
}

const run = (args) =>
  new Promise((resolveRun, reject) => {
    const child = spawn('ip', args, { stdio: ['ignore', 'ignore', 'pipe'] });
    let error = '';
    child.stderr.on('data', (d) => (error += d));
    child.on('exit', (code) => (code === 0 ? resolveRun() : reject(new Error(`ip ${args.join(' ')}: ${error.trim()}`))));
  });

/**
 * Users behind separate networks: a namespace for the service (its one address `serviceAddress`)
 * and one per user, each user's namespace linked to the service's by a veth pair and routed to the
 * service address only. The service's namespace forwards nothing, so the users reach the service
 * (and the relay beside it) but never each other. Every address lies inside these namespaces.
 * Resolves to { service, serviceAddress, users: { name: { namespace, address } }, remove() }.
 */
export async function isolatedUsers(names, tag = String(process.pid)) {
  const service = `zv${tag}s`;
  const serviceAddress = '10.77.0.1';
  const made = [];
  const remove = async () => {
    for (const namespace of made.reverse()) await run(['netns', 'delete', namespace]).catch(() => {});
  };
  try {
    await run(['netns', 'add', service]);
    made.push(service);
    const inService = (...args) => run(['-n', service, ...args]);
    await inService('link', 'set', 'lo', 'up');
    // Not a loopback address, though it sits on the loopback link (no dummy links in every kernel).
    await inService('addr', 'add', `${serviceAddress}/32`, 'dev', 'lo');
    const users = {};
    for (const [i, name] of names.entries()) {
      const namespace = `zv${tag}${name}`;
      await run(['netns', 'add', namespace]);
      made.push(namespace);
      const [near, far] = [`10.77.${i + 1}.1`, `10.77.${i + 1}.2`];
      await inService('link', 'add', `v${name}`, 'type', 'veth', 'peer', 'name', 'eth0', 'netns', namespace);
      await inService('addr', 'add', `${near}/24`, 'dev', `v${name}`);
      await inService('link', 'set', `v${name}`, 'up');
      const inUser = (...args) => run(['-n', namespace, ...args]);
      await inUser('link', 'set', 'lo', 'up');
      await inUser('addr', 'add', `${far}/24`, 'dev', 'eth0');
      await inUser('link', 'set', 'eth0', 'up');
      await inUser('route', 'add', `${serviceAddress}/32`, 'via', near);
      users[name] = { namespace, address: far };
    }
    // Whatever the kernel's defaults for new namespaces: the service side forwards nothing.
    await run(['netns', 'exec', service, 'sysctl', '-q', '-w', 'net.ipv4.ip_forward=0', 'net.ipv4.conf.all.forwarding=0']);
    return { service, serviceAddress, users, remove };
  } catch (error) {
    await remove();
    throw error;
  }
}

/**
 * Like inPrivateNetwork, for a test of users behind separate networks: outside, it makes the
 * namespaces of `names`, re-runs the file inside the service's namespace (with `flag`=1 and the
 * topology in ZORVANE_TOPOLOGY as JSON) and removes them afterwards.
 */
export function inIsolatedNetworks(file, flag, title, names, timeout = 400000) {
  if (process.env[flag] === '1') return JSON.parse(process.env.ZORVANE_TOPOLOGY);
  test(`${title} (users in separate network namespaces)`, { timeout }, async () => {
    const topology = await isolatedUsers(names);
    try {
      await runInPrivateNetwork(file, flag, { namespace: topology.service, env: { ZORVANE_TOPOLOGY: JSON.stringify(topology) } });
    } finally {
      await topology.remove();
    }
  });
  return null;
}

/** What a TCP connection from inside `namespace` to `address`:`port` meets: 'connected' or the error code. */
export function reachFrom(namespace, address, port) {
  const probe = `require('net').connect(${Number(port)}, ${JSON.stringify(address)})
    .on('connect', () => { console.log('connected'); process.exit(0); })
    .on('error', (e) => { console.log(e.code); process.exit(0); })
    .setTimeout(3000, () => { console.log('ETIMEDOUT'); process.exit(0); });`;
  return new Promise((resolveProbe) => {
    const child = spawn('ip', ['netns', 'exec', namespace, process.execPath, '-e', probe], { stdio: ['ignore', 'pipe', 'ignore'] });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.on('exit', () => resolveProbe(out.trim()));
  });
}
