// Host measurements (a benchmark, not a test): cold and warm start to the main page loaded, memory
// of the whole process tree at idle, signed in and idle against the bare engine showing a blank page
// (same switches, same debugging port), bridge round trip, CPU of the idle hidden host.
// "start": a signed-in start of the main page against a local service, each mark timed from the
// page's navigation (DOMContentLoaded, the splash's "Добро пожаловать", the splash gone, the list
// painted), beside the same engine navigating to a blank page in the same run.
// "call": CPU of the host in a voice channel with both cameras on, against Debian's Chromium showing
// the same page in a window of the same size on the same display, in turns, each process by its
// engine role; the peers run in a private network namespace (the file re-runs itself inside
// `unshare -n`, needs root and built pages: npx vite build). BENCH_HOST_ENV (a JSON object) adds to
// the host's environment there, to compare engine and Qt settings in the same run of the machine.
// Usage: node tests/bench/host_bench.mjs [idle-seconds=60 | memory | start [rounds=7] | call [rounds=2]]
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { callAs, registerUser } from '../e2e/appSession.mjs';
import {
  cpuTicks, hostBinary, launchChromium, processTree, repoRoot, sleep, startDevService, startHost, startXvfb, tempDir,
  treeCpuByPid, treeMemoryKb, waitFor,
} from '../e2e/harness.mjs';
import { joinVoice, mediaFlags, openHostUser, openUser, roomStats, signIn, voiceServer, waitGrowth } from '../e2e/voiceSession.mjs';

const memoryOnly = process.argv[2] === 'memory';
const startOnly = process.argv[2] === 'start';
const callOnly = process.argv[2] === 'call';
const idleSeconds = memoryOnly || startOnly || callOnly ? 0 : Number(process.argv[2] || 60);
const ticksPerSecond = 100;

const settleMs = 15000;
const mib = (kb) => +(kb / 1024).toFixed(1);

/** The engine role of a process of the tree: "browser" for the root, else its --type (and sub-type). */
function engineRole(root, pid) {
  // Chromium rewrites its processes' titles: the switches may come separated by spaces.
  const args = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split(/[\0 ]/);
  const flag = (name) => args.find((a) => a.startsWith(`--${name}=`))?.split('=')[1];
  return (pid !== root && [flag('type'), flag('utility-sub-type')].filter(Boolean).join(':')) || 'browser';
}

/** Each process of the tree by its engine role, with its resident and proportional memory in MiB. */
function processesByRole(root) {
  const out = [];
  for (const pid of processTree(root)) {
    try {
      const role = engineRole(root, pid);
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      out.push({ role, rssMiB: mib(Number(/^Rss:\s+(\d+)/m.exec(rollup)[1])), pssMiB: mib(Number(/^Pss:\s+(\d+)/m.exec(rollup)[1])) });
    } catch {
      // gone
    }
  }
  return out;
}

/** The host signed in and idle next to the bare engine, one after the other on the same display. */
async function signedInAgainstBareEngine(display) {
  const svc = await startDevService();
  try {
    const user = await registerUser(svc, 'Bench');
    const host = await startHost({ display, serviceUrl: svc.url });
    let app;
    let engineEnv;
    try {
      const page = await host.page();
      const lines = [];
      page.on('console', (message) => lines.push(message.text()));
      await page.evaluate((token) => localStorage.setItem('token', token), user.token);
      await page.reload();
      await page.waitForSelector('.nav-rail', { timeout: 30000 });
      await waitFor(() => lines.includes('[SignalR] Connected successfully'), { timeout: 30000, what: 'hub connection' });
      await sleep(settleMs);
      app = { ...treeMemoryKb(host.proc.pid), processes: processesByRole(host.proc.pid) };
      // The engine switches and sandbox setting as the host hands them to its engine processes.
      const environ = readFileSync(`/proc/${processTree(host.proc.pid)[1]}/environ`, 'utf8').split('\0');
      engineEnv = Object.fromEntries(environ.map((v) => v.split(/=(.*)/s, 2))
        .filter(([k]) => k === 'QTWEBENGINE_CHROMIUM_FLAGS' || k === 'QTWEBENGINE_DISABLE_SANDBOX'));
    } finally {
      await host.stop();
    }
    const bare = await startHost({ binary: join(hostBinary, '../bare_engine'), display, env: engineEnv });
    let engine;
    try {
      await bare.page('about:blank');
      await sleep(settleMs);
      engine = { ...treeMemoryKb(bare.proc.pid), processes: processesByRole(bare.proc.pid) };
    } finally {
      await bare.stop();
      rmSync(bare.profileDir, { recursive: true, force: true });
    }
    return {
      hostRssMiB: mib(app.rss), hostPssMiB: mib(app.pss),
      bareEngineRssMiB: mib(engine.rss), bareEnginePssMiB: mib(engine.pss),
      rssRatio: +(app.rss / engine.rss).toFixed(3), pssRatio: +(app.pss / engine.pss).toFixed(3),
      hostProcesses: app.processes, bareEngineProcesses: engine.processes,
    };
  } finally {
    await svc.stop();
  }
}

// Runs in every new document before its scripts: milliseconds from the navigation to each mark.
function recordStartMarks() {
  const marks = (window.__startMarks = {});
  const seen = (name, found) => {
    if (marks[name] === undefined && found) marks[name] = performance.now();
  };
  new MutationObserver(() => {
    seen('splashShown', document.querySelector('.update-splash'));
    seen('welcome', document.querySelector('.update-splash [role="status"]')?.textContent === 'Добро пожаловать');
    if (marks.welcome !== undefined) seen('splashGone', !document.querySelector('.update-splash'));
    seen('listPainted', document.querySelector('.list-row'));
  }).observe(document, { childList: true, subtree: true, characterData: true });
  document.addEventListener('DOMContentLoaded', () => seen('domContentLoaded', true));
  // The update check index.html asks for: when it was asked and when its answer came.
  let check;
  Object.defineProperty(window, '__zorvaneStartupCheck', {
    configurable: true,
    get: () => check,
    set: (started) => {
      check = started;
      seen('checkAsked', started);
      started?.then(() => seen('checkAnswered', true), () => seen('checkAnswered', true));
    },
  });
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

/** Milliseconds from navigation to the load of a blank page in the bare engine (same switches). */
async function blankPageLoads(display, rounds) {
  // As root the engine needs its sandbox off, as the host switches it off for itself.
  const env = process.getuid?.() === 0 ? { QTWEBENGINE_DISABLE_SANDBOX: '1' } : {};
  const bare = await startHost({ binary: join(hostBinary, '../bare_engine'), display, env });
  try {
    const page = await bare.page('about:blank');
    const loads = [];
    for (let round = 0; round < rounds; round++) {
      await page.goto(`data:text/html,<title>blank ${round}</title>`, { waitUntil: 'load' });
      loads.push(await page.evaluate(() => performance.getEntriesByType('navigation')[0].loadEventEnd));
    }
    return loads;
  } finally {
    await bare.stop();
  }
}

/** Signed-in start of the main page, navigation after navigation, against the bare engine's blank page. */
async function signedInStart(display, rounds) {
  const svc = await startDevService();
  const host = await startHost({ display, serviceUrl: svc.url });
  const marks = [];
  try {
    const user = await registerUser(svc, 'Bench');
    const friend = await registerUser(svc, 'Friend');
    await callAs(svc, friend, '/api/messages', { method: 'POST', body: { receiverId: user.id, text: 'привет' } });
    const page = await host.page();
    await page.evaluate((token) => localStorage.setItem('token', token), user.token);
    await page.evaluateOnNewDocument(recordStartMarks);
    for (let round = 0; round < rounds; round++) {
      await page.reload();
      await waitFor(() => page.evaluate(() => window.__startMarks?.listPainted !== undefined), { interval: 50, what: 'list painted' });
      marks.push(await page.evaluate(() => window.__startMarks));
    }
  } finally {
    await host.stop();
    await svc.stop();
  }
  const blankMs = median(await blankPageLoads(display, rounds));
  const summary = {};
  for (const name of ['checkAsked', 'domContentLoaded', 'splashShown', 'checkAnswered', 'welcome', 'splashGone', 'listPainted']) summary[name] = Math.round(median(marks.map((m) => m[name])));
  return {
    loadAverage: loadavg().map((v) => +v.toFixed(2)),
    rounds,
    medianMsFromNavigation: summary,
    blankPageLoadMs: +blankMs.toFixed(1),
    welcomeOverBlank: +(summary.welcome / blankMs).toFixed(1),
    listPaintedAfterSplashMs: summary.listPainted - summary.splashGone,
    // On a shared machine the best round shows what the page itself needs.
    welcomeBest: Math.round(Math.min(...marks.map((m) => m.welcome))),
    welcomeAll: marks.map((m) => Math.round(m.welcome)),
  };
}

const callSampleMs = 10000;

/** Percent of one core each engine role of the tree used over the sample window, and the whole tree's. */
async function cpuByRole(root) {
  const before = treeCpuByPid(root);
  const roles = new Map();
  const roleOf = (pid) => {
    if (!roles.has(pid)) {
      try {
        roles.set(pid, engineRole(root, pid));
      } catch {
        roles.set(pid, 'other'); // gone
      }
    }
    return roles.get(pid);
  };
  for (const pid of before.keys()) roleOf(pid);
  await sleep(callSampleMs);
  const byRole = {};
  let total = 0;
  for (const [pid, used] of treeCpuByPid(root)) {
    const percent = (100 * (used - (before.get(pid) ?? 0))) / callSampleMs;
    byRole[roleOf(pid)] = (byRole[roleOf(pid)] ?? 0) + percent;
    total += percent;
  }
  return { total: +total.toFixed(1), byRole: Object.fromEntries(Object.entries(byRole).map(([role, p]) => [role, +p.toFixed(1)])) };
}

/** Clicks the element that is there now (the call's controls re-render with its statistics). */
const clickNow = (page, selector) => page.evaluate((s) => document.querySelector(s).click(), selector);

/** Debian's Chromium with a window on the display, the size of the host's main window, signed in. */
async function headfulChromiumUser(url, user, display) {
  process.env.DISPLAY = display;
  const browser = await launchChromium({ headless: false, args: [...mediaFlags, '--window-size=1200,800'] });
  const [page] = await browser.pages();
  await page.setViewport(null);
  await page.goto(url);
  await signIn(page, user);
  return { page, pid: browser.process().pid, close: () => browser.close() };
}

/**
 * The host and headful Chromium in turns as the second member of a voice channel with both cameras
 * on; the first member is a headless Chromium that stays in the channel throughout.
 */
async function cameraCall(display, rounds) {
  const staticDir = process.env.ZORVANE_DIST_DIR || join(repoRoot, 'dist');
  if (!existsSync(join(staticDir, 'index.html'))) throw new Error(`built pages missing in ${staticDir}: run npx vite build`);
  const svc = await startDevService({ staticDir });
  const samples = { host: [], chromium: [] };
  let owner;
  try {
    const { owner: ownerUser, guest, server, voice } = await voiceServer(svc, 'Benchowner', 'Benchguest');
    owner = await openUser(svc.url, ownerUser);
    await joinVoice(owner.page, server.id, voice.id);
    await clickNow(owner.page, '.call-controls button[title="Включить камеру"]');
    const sides = {
      host: async () => {
        const side = await openHostUser(svc.url, guest, display, JSON.parse(process.env.BENCH_HOST_ENV || '{}'));
        return { page: side.page, pid: side.pid, close: () => side.host.stop() };
      },
      chromium: () => headfulChromiumUser(svc.url, guest, display),
    };
    for (let round = 0; round < rounds; round++) {
      for (const [name, open] of Object.entries(sides)) {
        const side = await open();
        try {
          await joinVoice(side.page, server.id, voice.id);
          await clickNow(side.page, '.call-controls button[title="Включить камеру"]');
          for (const page of [side.page, owner.page]) await waitGrowth(page, 'framesDecoded', 30, `camera frames at ${name === 'host' ? 'the host' : 'Chromium'}`, 60000);
          await sleep(2000);
          samples[name].push(await cpuByRole(side.pid));
          await clickNow(side.page, '.call-controls button[title="Отключиться"]');
          await waitFor(async () => (await roomStats(side.page)) === null, { what: 'channel left' });
        } finally {
          await side.close();
        }
      }
    }
  } finally {
    await owner?.browser.close();
    await svc.stop();
  }
  const typical = (list) => [...list].sort((a, b) => a.total - b.total)[Math.floor(list.length / 2)];
  const [host, chromium] = [typical(samples.host), typical(samples.chromium)];
  return {
    loadAverage: loadavg().map((v) => +v.toFixed(2)),
    rounds,
    sampleSeconds: callSampleMs / 1000,
    percentOfOneCore: { host: host.total, chromium: chromium.total },
    hostOverChromium: +(host.total / chromium.total).toFixed(2),
    // The median round of each, process by process.
    byRole: { host: host.byRole, chromium: chromium.byRole },
    all: { host: samples.host.map((s) => s.total), chromium: samples.chromium.map((s) => s.total) },
  };
}

async function timedStart(display, profileDir) {
  const t0 = performance.now();
  const host = await startHost({ display, profileDir });
  const page = await host.page();
  await waitFor(() => page.evaluate(() => document.readyState === 'complete' && !!window.__ZORVANE_HOST__), {
    interval: 10,
    what: 'main page loaded',
  });
  return { host, page, ms: performance.now() - t0 };
}

if (callOnly && process.env.ZORVANE_HOST_BENCH_NETNS !== '1') {
  const run = spawnSync('unshare', ['-n', 'sh', '-c', 'ip link set lo up && exec "$0" "$@"', process.execPath, fileURLToPath(import.meta.url), ...process.argv.slice(2)], {
    env: { ...process.env, ZORVANE_HOST_BENCH_NETNS: '1' },
    stdio: 'inherit',
  });
  process.exit(run.status ?? 1);
}

const x = await startXvfb();
const profile = tempDir('zorvane-bench-');
try {
  if (callOnly) {
    console.log(JSON.stringify({ cameraCall: await cameraCall(x.display, Number(process.argv[3] || 2)) }, null, 2));
    rmSync(profile, { recursive: true, force: true });
    await x.stop();
    process.exit(0);
  }
  if (startOnly) {
    console.log(JSON.stringify({ signedInStart: await signedInStart(x.display, Number(process.argv[3] || 7)) }, null, 2));
    rmSync(profile, { recursive: true, force: true });
    await x.stop();
    process.exit(0);
  }
  if (memoryOnly) {
    console.log(JSON.stringify({ signedInIdle: await signedInAgainstBareEngine(x.display) }, null, 2));
    rmSync(profile, { recursive: true, force: true });
    await x.stop();
    process.exit(0);
  }
  const cold = await timedStart(x.display, profile);
  await cold.host.stop();
  const warm = await timedStart(x.display, profile);
  const { host, page } = warm;

  const rtt = await page.evaluate(async () => {
    const host = window.__ZORVANE_HOST__;
    const measure = async (command) => {
      for (let i = 0; i < 50; i++) await host.invoke(command);
      const t0 = performance.now();
      for (let i = 0; i < 1000; i++) await host.invoke(command);
      return (performance.now() - t0) / 1000;
    };
    return { mainThread: await measure('window|is_visible'), async: await measure('capture_and_send_frame') };
  });

  await sleep(5000);
  const idleMemory = treeMemoryKb(host.proc.pid);

  await page.evaluate(() => window.__ZORVANE_HOST__.invoke('window|hide'));
  await sleep(2000);
  const before = cpuTicks(processTree(host.proc.pid));
  await sleep(idleSeconds * 1000);
  const cpuSeconds = (cpuTicks(processTree(host.proc.pid)) - before) / ticksPerSecond;
  await host.stop();
  const signedInIdle = await signedInAgainstBareEngine(x.display);

  console.log(JSON.stringify({
    coldStartToMainPageMs: Math.round(cold.ms),
    warmStartToMainPageMs: Math.round(warm.ms),
    idleTreeRssMiB: +(idleMemory.rss / 1024).toFixed(1),
    idleTreePssMiB: +(idleMemory.pss / 1024).toFixed(1),
    bridgeRoundTripMs: { mainThread: +rtt.mainThread.toFixed(3), async: +rtt.async.toFixed(3) },
    idleHiddenCpu: { seconds: idleSeconds, cpuSeconds, percentOfOneCore: +((100 * cpuSeconds) / idleSeconds).toFixed(2) },
    signedInIdle,
  }, null, 2));
} finally {
  rmSync(profile, { recursive: true, force: true });
  await x.stop();
}
