// Benchmark (not a test) of the music page in Chromium against the development service and its
// demo library: opening the page until its rows are painted, the main-thread time per animation
// frame while a track plays (with the visualiser, and without WebGL, where it is skipped; the mini
// player on another tab is the reference), and the memory the page adds.
//   npx vite build && node tests/bench/music_bench.mjs
import { join } from 'node:path';
import { launchChromium, repoRoot, sleep, startDevService, treeCpuMs, treeMemoryKb, waitFor } from '../e2e/harness.mjs';
import { openSignedIn, registerUser, selectTab } from '../e2e/appSession.mjs';

const staticDir = process.env.ZORVANE_DIST_DIR || join(repoRoot, 'dist');
const OPENS = 7;
const SAMPLE_MS = 5000;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

/**
 * Over a window of the page's life: animation frames, CPU time of all the browser's processes per
 * frame (wall-clock task times mislead on a loaded machine), and the renderer's script time.
 */
async function busyPerFrame(page, cdp) {
  const metric = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
  await page.evaluate(() => {
    window.__frames = 0;
    const count = () => {
      window.__frames++;
      requestAnimationFrame(count);
    };
    requestAnimationFrame(count);
  });
  const root = page.browser().process().pid;
  const before = await metric();
  const cpu0 = treeCpuMs(root);
  const frames0 = await page.evaluate(() => window.__frames);
  await sleep(SAMPLE_MS);
  const after = await metric();
  const cpuMs = treeCpuMs(root) - cpu0;
  const frames = Math.max(1, (await page.evaluate(() => window.__frames)) - frames0);
  const scriptMs = (after.ScriptDuration - before.ScriptDuration) * 1000;
  return { frames, perFrameMs: cpuMs / frames, scriptPerFrameMs: scriptMs / frames, cpuShare: cpuMs / SAMPLE_MS };
}

async function heapKb(cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  const { metrics } = await cdp.send('Performance.getMetrics');
  return metrics.find((m) => m.name === 'JSHeapUsedSize').value / 1024;
}

async function run(label, args) {
  const svc = await startDevService({ staticDir });
  const browser = await launchChromium({ args: ['--autoplay-policy=no-user-gesture-required', ...args] });
  try {
    const user = await registerUser(svc, `Bench${label.length}`);
    const { page } = await openSignedIn(browser, svc, user);
    const cdp = await page.createCDPSession();
    await cdp.send('Performance.enable');
    await sleep(500);
    const idle = await busyPerFrame(page, cdp);
    const heapBefore = await heapKb(cdp);
    const treeBefore = treeMemoryKb(browser.process().pid);

    // Rail click → rows of the library painted (two animation frames after they exist).
    const opens = [];
    for (let i = 0; i < OPENS; i++) {
      await selectTab(page, 'chats');
      await page.waitForSelector('.mp-shell', { hidden: true });
      await sleep(300);
      const ms = await page.evaluate(
        () =>
          new Promise((resolve) => {
            const start = performance.now();
            document.querySelector('.rail-entry[data-tab="music"]').click();
            const check = () => {
              if (document.querySelector('.mp-row[data-track]')) requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - start)));
              else requestAnimationFrame(check);
            };
            requestAnimationFrame(check);
          }),
      );
      opens.push(ms);
    }
    const webgl = await page.$eval('.mp-visualiser', (el) => el.dataset.webgl);
    await sleep(1000);
    const heapMusic = await heapKb(cdp);
    const treeMusic = treeMemoryKb(browser.process().pid);

    await page.click('.mp-row[data-track]');
    await waitFor(() => page.evaluate(() => (window.zorvaneMusicPlayer?.audioElement()?.currentTime ?? 0) > 0.3), { what: 'playback' });
    const music = await busyPerFrame(page, cdp);
    await selectTab(page, 'chats');
    await page.waitForSelector('.mp-mini');
    const mini = await busyPerFrame(page, cdp);
    return {
      label,
      webgl,
      openMedianMs: median(opens),
      idleReference: idle,
      musicPage: music,
      miniPlayerReference: mini,
      jsHeapAddedKb: heapMusic - heapBefore,
      processPssAddedKb: treeMusic.pss - treeBefore.pss,
    };
  } finally {
    await browser.close();
    await svc.stop();
  }
}

const line = (name, m) =>
  `  ${name}: ${m.perFrameMs.toFixed(2)} ms CPU per frame, script ${m.scriptPerFrameMs.toFixed(2)} ms (${m.frames} frames in ${SAMPLE_MS} ms, ${(m.cpuShare * 100).toFixed(0)} % of a core)`;

const results = [await run('with WebGL', []), await run('without WebGL', ['--disable-3d-apis'])];
for (const r of results) {
  console.log(`${r.label} (visualiser ${r.webgl})`);
  console.log(`  music page open → rows painted: median ${r.openMedianMs.toFixed(0)} ms of ${OPENS}`);
  console.log(line('idle chats tab (reference)', r.idleReference));
  console.log(line('playing on the music page', r.musicPage));
  console.log(line('playing with the mini player', r.miniPlayerReference));
  console.log(`  memory the music page adds: JS heap ${r.jsHeapAddedKb.toFixed(0)} KiB, browser processes PSS ${r.processPssAddedKb} KiB`);
}
