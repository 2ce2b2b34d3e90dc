// Media tests run their peers in a private network namespace with only loopback up: the test file
// re-runs itself inside `unshare -n` (needs root, as the test machines run) with a flag set.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { test } from 'node:test';

/** Runs `file` under node's test runner inside a new network namespace with `flag`=1; fails unless its tests pass. */
export async function runInPrivateNetwork(file, flag) {
  const env = { ...process.env, [flag]: '1' };
  delete env.NODE_TEST_CONTEXT;
  const child = spawn('unshare', ['-n', 'sh', '-c', 'ip link set lo up && exec "$0" --test-reporter=tap "$1"', process.execPath, file], {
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
