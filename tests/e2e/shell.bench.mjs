// Benchmark (not a test): how the list panel's cost grows with the length of the list. For a small
// and a large account it measures, in Chromium against the development service, the time from a
// search key stroke to the updated rows, and the number of rows in the document.
//   ZORVANE_DIST_DIR=/tmp/dist node tests/e2e/shell.bench.mjs
import { join } from 'node:path';
import { launchChromium, repoRoot, startDevService, waitFor } from './harness.mjs';

const staticDir = process.env.ZORVANE_DIST_DIR || join(repoRoot, 'dist');
const SIZES = [50, 2000];
const ROUNDS = 15;

async function call(svc, method, path, token, body) {
  const response = await fetch(svc.url + path, {
    method,
    headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!response.ok) throw new Error(`${method} ${path}: ${response.status}`);
  return response.json();
}

async function measure(size) {
  const svc = await startDevService({ staticDir });
  const browser = await launchChromium();
  try {
    const { token } = await call(svc, 'POST', '/api/register', null, { login: 'bench@test.local', nickname: 'Bench', password: 'secret-1' });
    for (let i = 0; i < size; i++) await call(svc, 'POST', '/api/groups', token, { name: `Группа ${String(i).padStart(5, '0')}`, memberIds: [] });
    const page = await browser.newPage();
    await page.setViewport({ width: 1400, height: 900 });
    await page.goto(svc.url);
    await page.evaluate((t) => localStorage.setItem('token', t), token);
    await page.reload();
    await page.waitForSelector('.list-panel');
    await waitFor(() => page.$eval('.list-scroll', (el, n) => el.scrollHeight >= n * 64, size), { what: 'rows', timeout: 60000 });
    const rows = await page.$$eval('.list-row', (els) => els.length);
    // Key stroke → rows filtered and drawn, timed in the page (two animation frames: the paint is done).
    const times = [];
    for (let round = 0; round < ROUNDS; round++) {
      const text = round % 2 === 0 ? '7' : '';
      times.push(
        await page.evaluate(
          (value) =>
            new Promise((resolve) => {
              const input = document.querySelector('.list-search input');
              const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
              const start = performance.now();
              setter.call(input, value);
              input.dispatchEvent(new Event('input', { bubbles: true }));
              requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - start)));
            }),
          text,
        ),
      );
    }
    times.sort((a, b) => a - b);
    return { size, rows, medianMs: times[Math.floor(times.length / 2)] };
  } finally {
    await browser.close();
    await svc.stop();
  }
}

const results = [];
for (const size of SIZES) results.push(await measure(size));
for (const r of results) console.log(`${r.size} entries: ${r.rows} rows in the document, key stroke to painted rows ${r.medianMs.toFixed(1)} ms (median of ${ROUNDS})`);
const [small, large] = results;
console.log(`ratio ${large.size / small.size}× entries → ${(large.medianMs / small.medianMs).toFixed(2)}× time, ${(large.rows / small.rows).toFixed(2)}× rows`);
