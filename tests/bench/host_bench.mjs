// Host measurements (a benchmark, not a test): cold and warm start to the main page loaded, memory
// of the whole process tree at idle, bridge round trip, CPU of the idle hidden host.
// Usage: node tests/bench/host_bench.mjs [idle-seconds=60]
import { readFileSync, rmSync } from 'node:fs';
import { processTree, sleep, startHost, startXvfb, tempDir, treeMemoryKb, waitFor } from '../e2e/harness.mjs';

const idleSeconds = Number(process.argv[2] || 60);
const ticksPerSecond = 100;

function cpuTicks(pids) {
  let ticks = 0;
  for (const pid of pids) {
    try {
      const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch {
      // gone
    }
  }
  return ticks;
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

  console.log(JSON.stringify({
    coldStartToMainPageMs: Math.round(cold.ms),
    warmStartToMainPageMs: Math.round(warm.ms),
    idleTreeRssMiB: +(idleMemory.rss / 1024).toFixed(1),
    idleTreePssMiB: +(idleMemory.pss / 1024).toFixed(1),
    bridgeRoundTripMs: { mainThread: +rtt.mainThread.toFixed(3), async: +rtt.async.toFixed(3) },
    idleHiddenCpu: { seconds: idleSeconds, cpuSeconds, percentOfOneCore: +((100 * cpuSeconds) / idleSeconds).toFixed(2) },
  }, null, 2));
} finally {
  rmSync(profile, { recursive: true, force: true });
  await x.stop();
}
