// Host measurements (a benchmark, not a test): cold and warm start to the main page loaded, memory
// of the whole process tree at idle, signed in and idle against the bare engine showing a blank page
// (same switches, same debugging port), bridge round trip, CPU of the idle hidden host.
// "start": a signed-in start of the main page against a local service, each mark timed from the
// page's navigation (DOMContentLoaded, the splash's "Добро пожаловать", the splash gone, the list
// painted), beside the same engine navigating to a blank page in the same run.
// Usage: node tests/bench/host_bench.mjs [idle-seconds=60 | memory | start [rounds=7]]
import { readFileSync, rmSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { callAs, registerUser } from '../e2e/appSession.mjs';
import {
  cpuTicks, hostBinary, processTree, sleep, startDevService, startHost, startXvfb, tempDir, treeMemoryKb, waitFor,
} from '../e2e/harness.mjs';

const memoryOnly = process.argv[2] === 'memory';
const startOnly = process.argv[2] === 'start';
const idleSeconds = memoryOnly || startOnly ? 0 : Number(process.argv[2] || 60);
const ticksPerSecond = 100;

const settleMs = 15000;
const mib = (kb) => +(kb / 1024).toFixed(1);

/** Each process of the tree by its engine role, with its resident and proportional memory in MiB. */
function processesByRole(root) {
  const out = [];
  for (const pid of processTree(root)) {
    try {
      const args = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
      const flag = (name) => args.find((a) => a.startsWith(`--${name}=`))?.split('=')[1];
      const role = pid === root ? 'browser' : [flag('type'), flag('utility-sub-type')].filter(Boolean).join(':') || 'other';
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
    seen('welcome', document.querySelector('.update-splash [role="status"]')?.textContent === 'Добро пожаловать');
    if (marks.welcome !== undefined) seen('splashGone', !document.querySelector('.update-splash'));
    seen('listPainted', document.querySelector('.list-row'));
  }).observe(document, { childList: true, subtree: true, characterData: true });
  document.addEventListener('DOMContentLoaded', () => seen('domContentLoaded', true));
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
  for (const name of ['domContentLoaded', 'welcome', 'splashGone', 'listPainted']) summary[name] = Math.round(median(marks.map((m) => m[name])));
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

const x = await startXvfb();
const profile = tempDir('zorvane-bench-');
try {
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
