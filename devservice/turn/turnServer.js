// The development service's TURN server: coturn (`turnserver`, Debian package coturn) as a child
// process, so calls between users who cannot reach each other are relayed as they are in production.
//
//   const turn = await startTurnServer({ address: '127.0.0.1', port: 3478, username, credential, log });
//   turn.urls            // ['turn:127.0.0.1:3478']
//   await turn.stop();
//
// With `secret` it checks time-limited credentials made from that shared secret (see credentials.js)
// instead of the one static user. Its settings go into a configuration file in a private folder,
// never on its command line, so no credential shows in a process list or in our log. The child gets
// the kernel's parent-death signal: it ends with the service even when the service is killed outright.
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { createSocket } from 'node:dgram';
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

/** The host build's TURN user name and credential (ZORVANE_TURN_USERNAME, ZORVANE_TURN_CREDENTIAL in CMakeLists.txt). */
export const BUILD_TURN_USERNAME = 'zorvane';
export const BUILD_TURN_CREDENTIAL = 'devturn2026';
export const TURN_REALM = 'zorvane';

const START_TIMEOUT_MS = 15000;
const STOP_WAIT_MS = 3000;

/** A value coturn's configuration file reads back unchanged: no line breaks, no quotes, no spaces. */
function checkedSetting(name, value) {
  if (typeof value !== 'string' || value === '' || /[\s"'#\\]/.test(value)) throw new Error(`${name}: no spaces, quotes, '#' or '\\' allowed`);
  return value;
}

function configText({ address, port, username, credential, secret, dir }) {
  const lines = [
    `userdb=${join(dir, 'turndb')}`,
    `listening-ip=${checkedSetting('--turn-address', address)}`,
    `relay-ip=${address}`,
    `listening-port=${port}`,
    `realm=${TURN_REALM}`,
    'fingerprint',
    'lt-cred-mech',
    'no-cli',
    'no-tls',
    'no-dtls',
    'no-software-attribute',
    'no-multicast-peers',
    'log-file=stdout',
    'simple-log',
  ];
  if (secret) lines.push('use-auth-secret', `static-auth-secret=${checkedSetting('ZORVANE_TURN_SECRET', secret)}`);
  else lines.push(`user=${checkedSetting('--turn-user', username)}:${checkedSetting('--turn-credential', credential)}`);
  // A relay that any client reaches from outside must not open the way to this machine's own local
  // ports; only a server that itself listens on the loopback (one machine) lets loopback peers in.
  if (address.startsWith('127.') || address === '::1') lines.push('allow-loopback-peers');
  return `${lines.join('\n')}\n`;
}

/** Resolves once a STUN binding request to `address`:`port` (UDP) is answered; rejects after `timeoutMs`. */
function answersBinding(address, port, timeoutMs) {
  return new Promise((resolve, reject) => {
    const socket = createSocket(address.includes(':') ? 'udp6' : 'udp4');
    const transaction = randomBytes(12);
    // Binding request: type 0x0001, no attributes, the magic cookie, a transaction id.
    const request = Buffer.concat([Buffer.from([0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xa4, 0x42]), transaction]);
    const finish = (error) => {
      clearInterval(resend);
      clearTimeout(timer);
      socket.close();
      if (error) reject(error);
      else resolve();
    };
    socket.on('message', (reply) => {
      if (reply.length >= 20 && reply.readUInt16BE(0) === 0x0101 && reply.subarray(8, 20).equals(transaction)) finish();
    });
    socket.on('error', () => {}); // refused while it starts: the next resend tries again
    const send = () => socket.send(request, port, address);
    const resend = setInterval(send, 100);
    const timer = setTimeout(() => finish(new Error(`turnserver did not answer on ${address}:${port} in ${timeoutMs} ms`)), timeoutMs);
    send();
  });
}

/** The TURN URL pages use for a server at `address`:`port`. */
export function turnUrl(address, port) {
  return `turn:${address.includes(':') ? `[${address}]` : address}:${port}`;
}

/**
 * Starts coturn on `address`:`port` (UDP and TCP) and resolves once it listens. Rejects with a clear
 * text when `turnserver` is not installed or it exits before listening.
 */
export async function startTurnServer({ address, port, username = BUILD_TURN_USERNAME, credential = BUILD_TURN_CREDENTIAL, secret, binary = 'turnserver', log = () => {} }) {
  if (!Number.isInteger(port) || port < 1 || port > 65535) throw new Error('--turn-port: a port from 1 to 65535');
  const dir = mkdtempSync(join(tmpdir(), 'zorvane-turn-'));
  chmodSync(dir, 0o700);
  const configFile = join(dir, 'turnserver.conf');
  try {
    writeFileSync(configFile, configText({ address, port, username, credential, secret, dir }), { mode: 0o600 });
  } catch (error) {
    rmSync(dir, { recursive: true, force: true });
    throw error;
  }
  const child = spawn('/usr/bin/setpriv', ['--pdeathsig', 'KILL', '--', binary, '-c', configFile, '--pidfile', join(dir, 'turnserver.pid')], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stopping = false;
  let started = false;
  const exited = new Promise((resolve) => {
    child.once('exit', (code, signal) => resolve(code ?? signal));
    child.once('error', () => resolve(127)); // could not be started at all
  });
  exited.then((how) => {
    rmSync(dir, { recursive: true, force: true });
    if (started && !stopping) log(`[devservice] turn: turnserver ended (${how}); calls that need the relay fail until the service restarts`);
  });
  // Until it answers, its output is kept for the error; afterwards only its errors reach our log.
  const tail = [];
  const onLine = (line) => {
    if (started) {
      if (/ERROR/.test(line)) log(`[devservice] turn: ${line}`);
    } else if (tail.push(line) > 20) tail.shift();
  };
  createInterface({ input: child.stdout }).on('line', onLine);
  createInterface({ input: child.stderr }).on('line', onLine);
  const ended = exited.then((how) => {
    throw new Error(how === 127
      ? `${binary} is not installed: install the Debian package coturn (scripts/apt-packages.txt)`
      : `turnserver ended before it answered (${how}):\n${tail.join('\n')}`);
  });
  try {
    await Promise.race([answersBinding(address, port, START_TIMEOUT_MS), ended]);
    started = true;
  } catch (error) {
    stopping = true;
    child.kill('SIGKILL');
    await exited;
    throw error;
  }
  log(`[devservice] turn: relay on ${address}:${port} (${secret ? 'time-limited credentials' : `user ${username}`})`);
  return {
    urls: [turnUrl(address, port)],
    pid: child.pid,
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      stopping = true;
      child.kill('SIGTERM');
      const done = await Promise.race([exited.then(() => true), new Promise((r) => setTimeout(() => r(false), STOP_WAIT_MS))]);
      if (!done) {
        child.kill('SIGKILL');
        await exited;
      }
    },
  };
}
