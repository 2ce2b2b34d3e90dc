// The overlay window of the real host under a private X server, bare and under a reparenting window
// manager: created on first use with its X11 properties, click-through checked with real clicks, the
// call card's answer reaching the main page, and hostile texts arriving unchanged.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { execX, sleep, startHost, startWindowManager, startXvfb, treeMemoryKb, waitFor } from './harness.mjs';

const hostile = `He said "hi" \\ 'x' </script><script>window.pwned=1</script><b>b</b>\n\r\tline\u2028sep\u2029 \`\${1}\` ❤ 😀`;

// Polls from here rather than in the page: a hidden page draws no frames, and a page that is still
// navigating swaps its document under a waiting task.
const until = (page, fn, arg) => waitFor(() => page.evaluate(fn, arg), { timeout: 30000, interval: 50, what: String(fn) });

const invoke = (page, command, args) =>
  page.evaluate(
    (c, a) => window.__ZORVANE_HOST__.invoke(c, a).then((v) => ({ ok: v }), (e) => ({ err: String(e) })),
    command,
    args,
  );

async function x(display, command, ...args) {
  const r = await execX(display, command, args);
  if (r.code !== 0) throw new Error(`${command} ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
}

// xprop's lines as name → value text.
async function props(display, id) {
  const out = await x(display, 'xprop', '-id', id);
  const map = {};
  let last = null;
  for (const line of out.split('\n')) {
    const m = /^([A-Z_a-z0-9]+)\([^)]*\)\s*(?:=|:)\s?(.*)$/.exec(line);
    if (m) map[(last = m[1])] = m[2];
    else if (last && line.startsWith('\t')) map[last] += ' ' + line.trim();
  }
  return map;
}

async function geometry(display, id) {
  const out = await x(display, 'xwininfo', '-id', id);
  const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(out)[1]);
  return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'), height: num('Height') };
}

async function visibleWindows(display, pid) {
  const r = await execX(display, 'xdotool', ['search', '--all', '--pid', String(pid), '--onlyvisible', '--name', '.*']);
  return r.stdout.split('\n').filter(Boolean);
}

// Resident and proportional memory of the host and its engine processes, in MB.
function memory(pid) {
  const { rss, pss } = treeMemoryKb(pid);
  return { rss: Math.round(rss / 1024), pss: Math.round(pss / 1024) };
}

// OVERLAY_WM=0 or 1 runs only the bare or only the managed case.
for (const withWm of process.env.OVERLAY_WM === '1' ? [true] : process.env.OVERLAY_WM === '0' ? [false] : [false, true]) {
  describe(`overlay window ${withWm ? 'under openbox' : 'without a window manager'}`, () => {
    test('created on first use, click-through until the call card, answer reaches the main page', async (t) => {
      const xvfb = await startXvfb();
      const display = xvfb.display;
      const wm = withWm ? await startWindowManager(display) : null;
      const host = await startHost({ display, env: { ZORVANE_LOG: 'debug' } });
      try {
        const main = await host.page();
        const mainId = (await x(display, 'xdotool', 'search', '--onlyvisible', '--pid', String(host.proc.pid), '--name', '^ZORVANE$')).trim();
        // Every mouse press and overlay event the main page sees; none reaches its own handlers.
        await main.evaluate(() => {
          window.__presses = 0;
          window.__actions = [];
          for (const type of ['mousedown', 'mouseup', 'click']) {
            window.addEventListener(type, (e) => {
              if (type === 'mousedown') window.__presses++;
              e.stopImmediatePropagation();
              e.preventDefault();
            }, true);
          }
          window.addEventListener('overlay-call-action', (e) => window.__actions.push(e.detail));
        });
        const inner = (await invoke(main, 'window|inner_position', {})).ok;
        // A point of the main window away from the centred call card.
        const spot = [String(inner.x + 100), String(inner.y + 100)];
        const presses = () => main.evaluate(() => window.__presses);
        const clickAt = async ([px, py]) => {
          await x(display, 'xdotool', 'mousemove', px, py);
          await sleep(150);
          await x(display, 'xdotool', 'click', '1');
          await sleep(400);
        };
        const windowUnderPointer = async () => /WINDOW=(\d+)/.exec(await x(display, 'xdotool', 'getmouselocation', '--shell'))[1];

        // No overlay for a hide.
        assert.deepEqual(await invoke(main, 'hide_overlay_call', {}), { ok: null });
        await sleep(500);
        assert.equal(host.browser.targets().filter((tg) => tg.url().includes('overlay.html')).length, 0);
        assert.deepEqual(await visibleWindows(display, host.proc.pid), [mainId]);

        // First notification: the overlay appears.
        await sleep(1000);
        const before = memory(host.proc.pid);
        // Each card lives 5.4 s: watch for the page before asking, so the first card is not missed.
        const overlayTarget = host.browser.waitForTarget((tg) => tg.url().includes('overlay.html'), { timeout: 30000 });
        let started = Date.now();
        assert.deepEqual(await invoke(main, 'show_overlay_notification', { title: 'Анна', body: 'Привет', avatar: '' }), { ok: null });
        const created = Date.now() - started;
        const overlay = await (await overlayTarget).page();
        const cardTitled = (title) =>
          until(overlay, (text) => [...document.querySelectorAll('.notif-title')].some((e) => e.textContent === text), title);
        // The page loads during the command; a slow machine may attach after the first card's 5.4 s.
        const first = await until(overlay, () =>
          location.href.endsWith('/overlay.html') && document.readyState === 'complete'
            ? {
                titles: [...document.querySelectorAll('.notif-title')].map((e) => e.textContent),
                age: performance.now(),
                loaded: Math.round(performance.getEntriesByType('navigation')[0].loadEventEnd),
              }
            : null,
        );
        if (first.titles.length === 0 && first.age > 5000) t.diagnostic('first card gone before the test could look');
        else {
          await cardTitled('Анна').catch((e) => {
            throw new Error(`${e.message}; when the page was first seen: ${JSON.stringify(first)}`);
          });
        }
        const windows = await visibleWindows(display, host.proc.pid);
        const overlayId = windows.find((w) => w !== mainId);
        assert.equal(windows.length, 2);

        assert.deepEqual(await geometry(display, overlayId), { x: 0, y: 0, width: 1920, height: 1080 });
        const p = await props(display, overlayId);
        assert.match(p._NET_WM_STATE, /_NET_WM_STATE_ABOVE/);
        assert.match(p._NET_WM_STATE, /_NET_WM_STATE_SKIP_TASKBAR/);
        assert.match(p._NET_WM_WINDOW_TYPE, /^_NET_WM_WINDOW_TYPE_UTILITY/);
        assert.equal(p._MOTIF_WM_HINTS.split(',')[2].trim(), '0x0', 'no decorations');
        assert.match(p.WM_HINTS, /Client accepts input or input focus: False/);
        assert.equal(p.WM_NAME, '');
        assert.equal(p._NET_WM_NAME, '');
        assert.match(p.WM_NORMAL_HINTS, /program specified minimum size: 1920 by 1080.*program specified maximum size: 1920 by 1080/);
        assert.equal((await geometry(display, mainId)).width, 1200, 'main window unchanged');
        // Without a window manager the focus stays with the pointer root, which xdotool reports as an error.
        const focus = await execX(display, 'xdotool', ['getwindowfocus']);
        assert.notEqual(focus.stdout.trim(), overlayId, 'the overlay takes no focus');
        assert.equal(await overlay.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgba(0, 0, 0, 0)');

        // Click-through: the pointer over the overlay is over the main window, and its clicks land there.
        await x(display, 'xdotool', 'mousemove', ...spot);
        assert.notEqual(await windowUnderPointer(), overlayId);
        await clickAt(spot);
        assert.equal(await presses(), 1);

        // A later notification reuses the same window and page.
        await overlay.evaluate(() => (window.__marker = 'same page'));
        started = Date.now();
        assert.deepEqual(await invoke(main, 'show_overlay_notification', { title: hostile, body: hostile, avatar: 'x.png' }), { ok: null });
        const reused = Date.now() - started;
        // HTML parsing turns a carriage return into a line feed; both show as white space.
        const shownText = hostile.replace(/\r\n?/g, '\n');
        await cardTitled(shownText);
        assert.deepEqual(await visibleWindows(display, host.proc.pid), windows);
        assert.equal(host.browser.targets().filter((tg) => tg.url().includes('overlay.html')).length, 1);
        const latest = await overlay.evaluate(() => {
          const card = document.querySelector('#notif-container > .notif:last-child');
          return {
            marker: window.__marker,
            title: card.querySelector('.notif-title').textContent,
            body: card.querySelector('.notif-body').textContent,
            pwned: typeof window.pwned,
          };
        });
        assert.deepEqual(latest, { marker: 'same page', title: shownText, body: shownText, pwned: 'undefined' });
        await sleep(2000);
        const after = memory(host.proc.pid);
        t.diagnostic(
          `overlay creation: first show_overlay_notification ${created} ms (later ones ${reused} ms), ` +
            `overlay page loaded ${first.loaded} ms after its navigation started; memory ${before.rss} → ${after.rss} MB RSS (+${after.rss - before.rss}), ` +
            `${before.pss} → ${after.pss} MB PSS (+${after.pss - before.pss})`,
        );

        // The call card takes clicks; a notification meanwhile leaves it that way.
        assert.deepEqual(await invoke(main, 'show_overlay_call', { caller: hostile }), { ok: null });
        await until(overlay, () => getComputedStyle(document.getElementById('call-overlay')).opacity === '1');
        assert.deepEqual(
          await overlay.evaluate(() => ({
            name: document.getElementById('call-name').textContent,
            avatar: document.getElementById('call-avatar').textContent,
            pwned: typeof window.pwned,
          })),
          { name: hostile, avatar: 'H', pwned: 'undefined' },
        );
        assert.deepEqual(await invoke(main, 'show_overlay_notification', { title: 't', body: 'b', avatar: '' }), { ok: null });
        await overlay.evaluate(() => {
          window.__overlayPresses = 0;
          window.addEventListener('mousedown', () => window.__overlayPresses++, true);
        });
        await clickAt(spot);
        assert.equal(await presses(), 1, 'the overlay caught the click');
        assert.equal(await overlay.evaluate(() => window.__overlayPresses), 1);

        // Accept with a real click while the main window is hidden.
        assert.deepEqual(await invoke(main, 'window|hide', {}), { ok: null });
        const button = await overlay.$eval('#call-accept', (b) => {
          const r = b.getBoundingClientRect();
          return [String(Math.round(r.left + r.width / 2)), String(Math.round(r.top + r.height / 2))];
        });
        await clickAt(button);
        await until(main, () => window.__actions.length === 1);
        assert.deepEqual(await main.evaluate(() => window.__actions), ['accept']);
        assert.equal(await overlay.evaluate(() => document.getElementById('call-overlay').classList.contains('visible')), false);
        assert.deepEqual(await invoke(main, 'window|show', {}), { ok: null });
        await sleep(500);
        await clickAt(spot);
        assert.equal(await presses(), 2, 'click-through again after the answer');

        // Any action text reaches the main page as it was sent.
        assert.deepEqual(await invoke(overlay, 'overlay_call_action', { action: hostile }), { ok: null });
        await until(main, () => window.__actions.length === 2);
        assert.deepEqual(await main.evaluate(() => [window.__actions[1], typeof window.pwned]), [hostile, 'undefined']);

        // The host hides the card: click-through again.
        assert.deepEqual(await invoke(main, 'show_overlay_call', { caller: '' }), { ok: null });
        await until(overlay, () => document.getElementById('call-overlay').classList.contains('visible'));
        await clickAt(spot);
        assert.equal(await presses(), 2);
        assert.deepEqual(await invoke(main, 'hide_overlay_call', {}), { ok: null });
        await until(overlay, () => !document.getElementById('call-overlay').classList.contains('visible'));
        await clickAt(spot);
        assert.equal(await presses(), 3);
        assert.deepEqual(await visibleWindows(display, host.proc.pid), windows, 'still one overlay');

        // Closed from outside, the overlay returns with the next notification, click-through again.
        assert.deepEqual(await invoke(main, 'window|close', { label: 'overlay' }), { ok: null });
        await waitFor(async () => (await visibleWindows(display, host.proc.pid)).length === 1, { what: 'overlay closed' });
        assert.deepEqual(await invoke(main, 'show_overlay_notification', { title: 'снова', body: '', avatar: '' }), { ok: null });
        // The card first: it lives 5.4 s, and the window queries below are slow on a busy machine.
        await cardTitled('снова');
        // The toolkit gives it a new native window; the page is the same.
        const back = await waitFor(async () => {
          const list = await visibleWindows(display, host.proc.pid);
          return list.length === 2 && list.find((w) => w !== mainId);
        }, { what: 'overlay back' });
        const backState = (await props(display, back))._NET_WM_STATE;
        assert.match(backState, /_NET_WM_STATE_ABOVE/);
        assert.match(backState, /_NET_WM_STATE_SKIP_TASKBAR/);
        assert.equal(await overlay.evaluate(() => window.__marker), 'same page');
        await clickAt(spot);
        assert.equal(await presses(), 4);
      } catch (e) {
        console.log(host.log());
        throw e;
      } finally {
        await host.stop();
        wm?.kill();
        await xvfb.stop();
      }
    });
  });
}

describe('overlay window with two monitors', () => {
  test('covers only the primary monitor and keeps its place when the monitors change', async () => {
    const xvfb = await startXvfb();
    const display = xvfb.display;
    await x(display, 'xrandr', '--setmonitor', 'LEFT', '960/254x1080/286+0+0', 'none');
    await x(display, 'xrandr', '--setmonitor', '*RIGHT', '960/254x1080/286+960+0', 'none');
    const host = await startHost({ display });
    try {
      const main = await host.page();
      // Before the overlay exists the main window is the host's only visible one.
      const [mainId] = await waitFor(async () => {
        const windows = await visibleWindows(display, host.proc.pid);
        return windows.length === 1 && windows;
      });
      const overlayGeometry = async () => {
        const others = (await visibleWindows(display, host.proc.pid)).filter((w) => w !== mainId);
        assert.equal(others.length, 1);
        return geometry(display, others[0]);
      };
      assert.deepEqual(await invoke(main, 'show_overlay_notification', { title: 't', body: 'b', avatar: '' }), { ok: null });
      const placed = await waitFor(async () => (await visibleWindows(display, host.proc.pid)).length === 2 && overlayGeometry());
      assert.deepEqual(placed, { x: 960, y: 0, width: 960, height: 1080 });

      await x(display, 'xrandr', '--delmonitor', 'RIGHT');
      await x(display, 'xrandr', '--delmonitor', 'LEFT');
      await waitFor(async () => (await invoke(main, 'window|primary_monitor', {})).ok?.size.width === 1920, { what: 'one monitor' });
      assert.deepEqual(await invoke(main, 'show_overlay_notification', { title: 't', body: 'b', avatar: '' }), { ok: null });
      await sleep(1000);
      assert.deepEqual(await overlayGeometry(), placed);
    } finally {
      await host.stop();
      await xvfb.stop();
    }
  });
});
