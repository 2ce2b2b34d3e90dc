// End-to-end harness: a private X server, the real host driven over the engine's remote-debugging
// port, the development service and Debian's Chromium. Everything binds to 127.0.0.1 and is torn
// down by the caller (stop()).
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const hostBinary = process.env.ZORVANE_HOST_BINARY || join(repoRoot, 'build/zorvane');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

export function tempDir(prefix = 'zorvane-e2e-') {
  return mkdtempSync(join(tmpdir(), prefix));
}

async function waitFor(check, { timeout = 20000, interval = 100, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    try {
      const value = await check();
      if (value) return value;
    } catch {
      // not ready yet
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(interval);
  }
}
export { waitFor, sleep };

function collectOutput(proc) {
  const chunks = [];
  proc.stdout?.on('data', (d) => chunks.push(d));
  proc.stderr?.on('data', (d) => chunks.push(d));
  return () => Buffer.concat(chunks).toString('utf8');
}

function exitOf(proc) {
  return new Promise((r) => {
    if (proc.exitCode !== null || proc.signalCode !== null) r(proc.exitCode ?? proc.signalCode);
    else proc.once('exit', (code, signal) => r(code ?? signal));
  });
}

async function terminate(proc, graceMs = 3000) {
  if (!proc || proc.exitCode !== null || proc.signalCode !== null) return;
  const exited = exitOf(proc);
  proc.kill('SIGTERM');
  const done = await Promise.race([exited.then(() => true), sleep(graceMs).then(() => false)]);
  if (!done) {
    proc.kill('SIGKILL');
    await exited;
  }
}

/** A private Xvfb with the extensions capture needs. */
export async function startXvfb({ display, width = 1920, height = 1080 } = {}) {
  for (let attempt = 0; attempt < 20; attempt++) {
    const number = display ? Number(String(display).replace(':', '')) : 200 + Math.floor(Math.random() * 700);
    if (existsSync(`/tmp/.X11-unix/X${number}`) || existsSync(`/tmp/.X${number}-lock`)) {
      if (display) throw new Error(`display :${number} is taken`);
      continue;
    }
    const proc = spawn(
      'Xvfb',
      [`:${number}`, '-screen', '0', `${width}x${height}x24`, '-noreset', '-nolisten', 'tcp',
        '+extension', 'Composite', '+extension', 'DAMAGE', '+extension', 'RANDR'],
      { stdio: ['ignore', 'pipe', 'pipe'] },
    );
    const output = collectOutput(proc);
    try {
      await waitFor(() => existsSync(`/tmp/.X11-unix/X${number}`) || proc.exitCode !== null, { timeout: 10000, what: 'Xvfb' });
    } catch (e) {
      await terminate(proc);
      throw e;
    }
    if (proc.exitCode !== null) {
      if (display) throw new Error(`Xvfb failed: ${output()}`);
      continue;
    }
    return { display: `:${number}`, proc, stop: () => terminate(proc) };
  }
  throw new Error('no free X display');
}

/** Runs an X client on the display (trayer, xdotool, ...). */
export function runX(display, command, args, options = {}) {
  return spawn(command, args, { env: { ...process.env, DISPLAY: display }, stdio: ['ignore', 'pipe', 'pipe'], ...options });
}

/** Runs an X client to completion; resolves to { code, stdout, stderr }. */
export function execX(display, command, args) {
  return new Promise((resolveRun) => {
    const proc = runX(display, command, args);
    let stdout = '';
    let stderr = '';
    proc.stdout.on('data', (d) => (stdout += d));
    proc.stderr.on('data', (d) => (stderr += d));
    proc.on('exit', (code) => resolveRun({ code, stdout, stderr }));
  });
}

/** A reparenting window manager on the display (openbox), ready once it has taken the root window. */
export async function startWindowManager(display) {
  const wm = runX(display, 'openbox', ['--sm-disable']);
  await waitFor(async () => /window id/.test((await execX(display, 'xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'])).stdout), {
    what: 'openbox',
  });
  return wm;
}

/**
 * A tray panel on the display. `icon()` waits until the host's icon is embedded and resolves to its
 * centre as xdotool arguments; `chooseLast()` opens the menu and picks its last item.
 */
export function startTray(display) {
  const trayer = runX(display, 'trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'request', '--height', '32']);
  const icon = async () => {
    // The panel grows to hold the icon once it is embedded.
    const geometry = await waitFor(async () => {
      const search = await execX(display, 'xdotool', ['search', '--class', 'trayer']);
      for (const id of search.stdout.split('\n').filter(Boolean)) {
        const g = await execX(display, 'xdotool', ['getwindowgeometry', '--shell', id]);
        const v = Object.fromEntries(g.stdout.trim().split('\n').map((l) => l.split('=')));
        if (Number(v.WIDTH) >= 20 && Number(v.X) > 0) return v;
      }
      return null;
    }, { what: 'tray icon embedded' });
    return [String(Number(geometry.X) + Math.floor(Number(geometry.WIDTH) / 2)),
      String(Number(geometry.Y) + Math.floor(Number(geometry.HEIGHT) / 2))];
  };
  return {
    icon,
    async chooseLast() {
      const [cx, cy] = await icon();
      await execX(display, 'xdotool', ['mousemove', cx, cy, 'click', '3']);
      await sleep(500);
      await execX(display, 'xdotool', ['key', 'Up', 'Return']);
    },
    stop: () => trayer.kill(),
  };
}

/**
 * Starts the real host (the built one unless `binary` names another, e.g. an installed one). The
 * first instance with a profile also gets a CDP connection. With `namespace` (a network namespace
 * the test made) it runs there and opens its debugging port on `debugAddress`, an address of that
 * namespace the test reaches. Unless `env` says otherwise it names no STUN/TURN server
 * (ZORVANE_ICE_SERVERS=none; give '' to keep its configuration).
 */
export async function startHost({ binary = hostBinary, display, serviceUrl, profileDir, env = {}, args = [], connect = true, namespace, debugAddress = '127.0.0.1' } = {}) {
  if (!existsSync(binary)) throw new Error(`host binary missing: ${binary}`);
  const ownProfile = !profileDir;
  const profile = profileDir || tempDir('zorvane-profile-');
  const port = await freePort();
  const hostArgs = ['--profile-dir', profile, ...(serviceUrl ? ['--service-url', serviceUrl] : []), ...args];
  const [command, commandArgs] = namespace ? ['ip', ['netns', 'exec', namespace, binary, ...hostArgs]] : [binary, hostArgs];
  const proc = spawn(command, commandArgs, {
    env: {
      ...process.env,
      ZORVANE_ICE_SERVERS: 'none',
      DISPLAY: display,
      QTWEBENGINE_REMOTE_DEBUGGING: `${debugAddress}:${port}`,
      QTWEBENGINE_CHROMIUM_FLAGS: ['--disable-gpu', env.QTWEBENGINE_CHROMIUM_FLAGS].filter(Boolean).join(' '),
      ...Object.fromEntries(Object.entries(env).filter(([k]) => k !== 'QTWEBENGINE_CHROMIUM_FLAGS')),
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const log = collectOutput(proc);
  const host = {
    proc,
    port,
    profileDir: profile,
    browser: null,
    log,
    waitExit: (ms = 15000) =>
      Promise.race([exitOf(proc), sleep(ms).then(() => { throw new Error(`host did not exit in ${ms} ms\n${log()}`); })]),
    async page(prefix = 'zorvane://app/index.html') {
      return waitFor(
        async () => {
          for (const target of host.browser.targets()) {
            if (target.type() === 'page' && target.url().startsWith(prefix)) {
              const page = await target.page();
              if (page) return page;
            }
          }
          return null;
        },
        { what: `page ${prefix}` },
      );
    },
    async stop() {
      try {
        host.browser?.disconnect();
      } catch {
        // already gone
      }
      await terminate(proc);
      if (ownProfile) rmSync(profile, { recursive: true, force: true });
    },
  };
  if (connect) {
    try {
      await waitFor(
        async () => {
          if (proc.exitCode !== null) throw Object.assign(new Error(`host exited: ${proc.exitCode}\n${log()}`), { fatal: true });
          const res = await fetch(`http://${debugAddress}:${port}/json/version`);
          return res.ok;
        },
        { timeout: 30000, what: 'host remote debugging' },
      );
      host.browser = await puppeteer.connect({ browserURL: `http://${debugAddress}:${port}`, defaultViewport: null });
    } catch (e) {
      await host.stop();
      throw e;
    }
  }
  return host;
}

/** The development service on a free port with its own data folder; `address`: where it listens. */
export async function startDevService({ dataDir, port, staticDir, env = {}, args: extraArgs = [], address = '127.0.0.1' } = {}) {
  const ownData = !dataDir;
  const data = dataDir || tempDir('zorvane-svc-');
  const svcPort = port || (await freePort());
  const args = [join(repoRoot, 'devservice/server.js'), '--port', String(svcPort), '--data', data];
  if (staticDir) args.push('--static', staticDir);
  if (address !== '127.0.0.1') args.push('--host', address);
  args.push(...extraArgs);
  const proc = spawn(process.execPath, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  const log = collectOutput(proc);
  const url = `http://${address}:${svcPort}`;
  try {
    await waitFor(
      async () => {
        if (proc.exitCode !== null) throw new Error(`service exited\n${log()}`);
        const res = await fetch(`${url}/api/health`).catch(() => null);
        return res !== null;
      },
      // Under a heavily shared machine the service's first start (SQLite schema, imports) can take long.
      { timeout: 60000, what: 'development service' },
    );
  } catch (e) {
    await terminate(proc);
    throw e;
  }
  return {
    url,
    port: svcPort,
    dataDir: data,
    proc,
    log,
    async stop() {
      await terminate(proc);
      if (ownData) rmSync(data, { recursive: true, force: true });
    },
  };
}

export const chromiumFlags = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

/**
 * Debian's Chromium with a fresh profile. With `namespace` (a network namespace the test made) it
 * runs there, driven over a pipe (its debugging port would be out of reach).
 */
export async function launchChromium({ args = [], headless = true, namespace } = {}) {
  const userDataDir = tempDir('zorvane-chromium-');
  const chromium = process.env.CHROMIUM_PATH || '/usr/bin/chromium';
  let executablePath = chromium;
  if (namespace) {
    executablePath = join(userDataDir, 'chromium-in-namespace');
    writeFileSync(executablePath, `#!/bin/sh\nexec ip netns exec '${namespace}' '${chromium}' "$@"\n`);
    chmodSync(executablePath, 0o700);
  }
  const browser = await puppeteer.launch({
    executablePath,
    headless,
    userDataDir,
    pipe: Boolean(namespace),
    args: [...chromiumFlags.filter((f) => f !== '--headless'), ...args],
  });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close().catch(() => {});
    rmSync(userDataDir, { recursive: true, force: true });
  };
  return browser;
}

/** A process and all its descendants (the host and its engine processes). */
export function processTree(root) {
  const parents = new Map();
  for (const p of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      parents.set(Number(p), Number(readFileSync(`/proc/${p}/stat`, 'utf8').split(') ')[1].split(' ')[1]));
    } catch {
      // the process ended meanwhile
    }
  }
  const tree = [root];
  for (let i = 0; i < tree.length; i++) for (const [pid, parent] of parents) if (parent === tree[i]) tree.push(pid);
  return tree;
}

/** User and system CPU time of these processes, in clock ticks (100 a second). */
export function cpuTicks(pids) {
  let ticks = 0;
  for (const pid of pids) {
    try {
      const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch {
      // the process ended meanwhile
    }
  }
  return ticks;
}

/** Resident and proportional memory of a process tree, in KiB. */
export function treeMemoryKb(root) {
  let rss = 0;
  let pss = 0;
  for (const pid of processTree(root)) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      rss += Number(/^Rss:\s+(\d+)/m.exec(rollup)[1]);
      pss += Number(/^Pss:\s+(\d+)/m.exec(rollup)[1]);
    } catch {
      // the process ended meanwhile
    }
  }
  return { rss, pss };
}

const TICK_MS = 10; // USER_HZ = 100

/** CPU time (ms, user + system) used so far by each process of a tree: a browser's or the host's. */
export function treeCpuByPid(root) {
  const used = new Map();
  for (const pid of processTree(root)) {
    try {
      const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
      used.set(pid, (Number(fields[11]) + Number(fields[12])) * TICK_MS);
    } catch {
      // ended meanwhile
    }
  }
  return used;
}

/** CPU time (ms) used so far by a process tree, all its processes together. */
export const treeCpuMs = (root) => [...treeCpuByPid(root).values()].reduce((sum, ms) => sum + ms, 0);
