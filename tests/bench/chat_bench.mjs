// Chat measurements (a benchmark, not a test): opening a direct chat with a long history in
// Chromium against the development service — time from the click to the first painted frame that
// shows the newest message, frames during a programmatic scroll through the history, JS heap and
// DOM size — with a 100-message chat as the reference in the same run, opened in turns with it.
// The browser's own reading and parsing of the history answer is measured apart, so the page's
// share of "answer → painted" shows on its own.
// Usage: node tests/bench/chat_bench.mjs [messages=10000]
import { loadavg } from 'node:os';
import { join } from 'node:path';
import Database from 'better-sqlite3';
import { launchChromium, repoRoot, startDevService, waitFor } from '../e2e/harness.mjs';

const LONG = Number(process.argv[2] || 10000);
const SHORT = 100;
const TARGET_MS = 300;
const RUNS = 7;
const median = (values) => [...values].sort((x, y) => x - y)[Math.floor(values.length / 2)];

const svc = await startDevService({ staticDir: join(repoRoot, 'dist') });
const browser = await launchChromium();

async function register(nickname) {
  const body = JSON.stringify({ login: `${nickname}@bench.local`, nickname, password: 'secret12' });
  const { token } = await (await fetch(`${svc.url}/api/register`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body })).json();
  const me = await (await fetch(`${svc.url}/api/me`, { headers: { Authorization: `Bearer ${token}` } })).json();
  return { token, ...me };
}

/** Writes `count` messages between a and b straight into the service's database, one a minute. */
function seed(a, b, count) {
  const db = new Database(join(svc.dataDir, 'zorvane.db'));
  db.pragma('busy_timeout = 5000');
  const insert = db.prepare('INSERT INTO direct_messages (sender_id, receiver_id, text, created_at, read_at) VALUES (?, ?, ?, ?, ?)');
  const start = Date.now() - count * 60000;
  db.transaction(() => {
    for (let i = 0; i < count; i++) {
      const at = new Date(start + i * 60000).toISOString();
      const [from, to] = i % 3 === 0 ? [b, a] : [a, b];
      insert.run(from.id, to.id, `сообщение ${i + 1} ${'текст '.repeat(i % 7)}`, at, at);
    }
  })();
  db.close();
}

async function openChat(viewer, partner, lastText) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  await page.setViewport({ width: 1280, height: 800 });
  await page.goto(svc.url);
  await page.evaluate((t) => localStorage.setItem('token', t), viewer.token);
  await page.reload();
  await page.waitForSelector(`[data-row="conversation-${partner.id}"]`);
  // Click and wait inside the page: the time ends at the frame after the newest message is in the DOM.
  const ms = await page.evaluate(
    (row, text) =>
      new Promise((resolve) => {
        const t0 = performance.now();
        document.querySelector(row).click();
        const check = () => {
          const shown = [...document.querySelectorAll('[data-testid="message"]')].some((el) => el.textContent.includes(text));
          if (!shown) {
            requestAnimationFrame(check);
            return;
          }
          requestAnimationFrame(() => {
            const painted = performance.now();
            // The history's answer: from its arrival to the painted frame is the page's own work.
            const answer = performance.getEntriesByType('resource').filter((e) => /\/api\/messages\/\d+$/.test(e.name)).pop();
            resolve({ total: painted - t0, render: answer ? painted - answer.responseEnd : NaN });
          });
        };
        requestAnimationFrame(check);
      }),
    `[data-row="conversation-${partner.id}"]`,
    lastText,
  );
  return { context, page, ms };
}

async function scrollFrames(page) {
  return page.evaluate(
    () =>
      new Promise((resolve) => {
        const list = document.querySelector('[data-testid="message-list"]');
        const start = list.scrollTop;
        const duration = 2000;
        const t0 = performance.now();
        const gaps = [];
        let last = t0;
        const step = (now) => {
          gaps.push(now - last);
          last = now;
          const p = Math.min(1, (now - t0) / duration);
          list.scrollTop = start * (1 - p);
          if (p < 1) requestAnimationFrame(step);
          else resolve({ frames: gaps.length, worstMs: Math.max(...gaps.slice(1)), longFrames: gaps.filter((g) => g > 50).length });
        };
        requestAnimationFrame(step);
      }),
  );
}

/** A chat of `count` messages, ready to be opened. */
async function prepare(count) {
  const a = await register(`a${count}`);
  const b = await register(`b${count}`);
  seed(a, b, count);
  return { count, a, b, lastText: `сообщение ${count} `, times: [], renders: [] };
}

/**
 * The browser's own share of "answer → painted": the same history fetched by hand in the open page,
 * from its answer to the text read and parsed (no page code runs in it). Median of RUNS.
 */
async function bodyFloor(opened, chat) {
  const floors = [];
  for (let run = 0; run < RUNS; run++) {
    floors.push(
      await opened.page.evaluate(async (url, token) => {
        const response = await fetch(url, { headers: { Authorization: `Bearer ${token}` } });
        JSON.parse(await response.text());
        const done = performance.now();
        return done - performance.getEntriesByName(url).pop().responseEnd;
      }, `${svc.url}/api/messages/${chat.b.id}?floor=${run}`, chat.a.token),
    );
  }
  return median(floors);
}

/** Scrolling, heap and DOM of an open chat (its page is closed afterwards). */
async function inspect(opened) {
  await waitFor(() => opened.page.$('[data-testid="message-list"]'));
  const scroll = await scrollFrames(opened.page);
  const client = await opened.page.createCDPSession();
  await client.send('HeapProfiler.collectGarbage');
  await client.send('Performance.enable');
  const { metrics } = await client.send('Performance.getMetrics');
  const metric = (name) => metrics.find((m) => m.name === name)?.value ?? NaN;
  const heapMb = metric('JSHeapUsedSize') / 1048576;
  const nodes = await opened.page.evaluate(() => document.getElementsByTagName('*').length);
  const rendered = await opened.page.evaluate(() => document.querySelectorAll('[data-testid="message"]').length);
  await opened.context.close();
  return { scroll, heapMb, nodes, rendered };
}

async function measure(chats) {
  // The chats are opened in turns, so a change of the machine's load falls on both sizes alike.
  const lastOpened = new Map();
  for (let run = 0; run < RUNS; run++) {
    for (const chat of chats) {
      const opened = await openChat(chat.a, chat.b, chat.lastText);
      chat.times.push(opened.ms.total);
      chat.renders.push(opened.ms.render);
      if (run < RUNS - 1) await opened.context.close();
      else lastOpened.set(chat, opened);
    }
  }
  const results = [];
  for (const chat of chats) {
    const { count, times, renders } = chat;
    const floorMs = await bodyFloor(lastOpened.get(chat), chat);
    const details = await inspect(lastOpened.get(chat));
    results.push({ count, firstPaintMs: Math.min(...times), medianMs: median(times), renderMs: Math.min(...renders), renderMedianMs: median(renders), floorMs, ...details });
  }
  return results;
}

try {
  const [short, long] = await measure([await prepare(SHORT), await prepare(LONG)]);
  for (const r of [short, long]) {
    console.log(
      `${String(r.count).padStart(6)} messages: click → first paint ${r.firstPaintMs.toFixed(0)} ms (median of ${RUNS} ${r.medianMs.toFixed(0)} ms, ` +
        `of which history answer → painted ${r.renderMs.toFixed(0)} ms, median ${r.renderMedianMs.toFixed(0)} ms, ` +
        `the browser reading and parsing the answer alone ${r.floorMs.toFixed(0)} ms); ` +
        `scroll ${r.scroll.frames} frames in 2 s, worst ${r.scroll.worstMs.toFixed(0)} ms, ${r.scroll.longFrames} over 50 ms; ` +
        `heap ${r.heapMb.toFixed(1)} MB, ${r.nodes} DOM elements, ${r.rendered} messages rendered`,
    );
  }
  console.log(
    `ratio ${LONG}/${SHORT}: first paint ×${(long.firstPaintMs / short.firstPaintMs).toFixed(2)}, render ×${(long.renderMs / short.renderMs).toFixed(2)} (medians ×${(long.renderMedianMs / short.renderMedianMs).toFixed(2)}), heap ×${(long.heapMb / short.heapMb).toFixed(2)}`,
  );
  const pageWork = (r) => r.renderMedianMs - r.floorMs;
  console.log(`page's own work (median answer → painted less the browser's reading and parsing): ×${(pageWork(long) / pageWork(short)).toFixed(2)} (${pageWork(short).toFixed(0)} → ${pageWork(long).toFixed(0)} ms)`);
  console.log(`load average while measuring: ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
  // The click-to-paint time includes the shell's 200 ms cross-fade and the history request.
  console.log(`target: ${LONG} messages painted under ${TARGET_MS} ms after the history arrives — ${long.renderMs < TARGET_MS ? 'met' : 'missed'} (${long.renderMs.toFixed(0)} ms)`);
} finally {
  await browser.close();
  await svc.stop();
}
