// The overlay page on its own in Chromium, with its timers replaced by a clock the test advances and
// the host bridge replaced by a recorder (or left out, as in an ordinary browser).
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { launchChromium, repoRoot } from './harness.mjs';

const pageUrl = pathToFileURL(join(repoRoot, 'ui/overlay/overlay.html')).href;

// Runs before the page's own script: a manual clock for setTimeout/clearTimeout and, when asked, a
// bridge that records every call and never answers (the page must not wait for it).
function installFakes(withBridge) {
  let now = 0;
  let nextId = 1;
  const timers = new Map();
  window.setTimeout = (fn, ms = 0, ...args) => {
    const id = nextId++;
    timers.set(id, { at: now + Math.max(0, Number(ms) || 0), fn, args });
    return id;
  };
  window.clearTimeout = (id) => timers.delete(id);
  window.__clock = {
    advance(ms) {
      const end = now + ms;
      for (;;) {
        let due = null;
        for (const [id, t] of timers) if (t.at <= end && (!due || t.at < due.t.at)) due = { id, t };
        if (!due) break;
        timers.delete(due.id);
        now = due.t.at;
        due.t.fn(...due.t.args);
      }
      now = end;
    },
  };
  window.__calls = [];
  if (withBridge) {
    window.__ZORVANE_HOST__ = {
      invoke(command, args) {
        window.__calls.push([command, args]);
        return new Promise(() => {});
      },
    };
  }
}

describe('overlay page', () => {
  let browser;
  before(async () => {
    browser = await launchChromium();
  });
  after(async () => {
    await browser?.close();
  });

  async function openPage({ withBridge = true } = {}) {
    const page = await browser.newPage();
    const errors = [];
    const requests = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    page.on('request', (r) => requests.push(r.url()));
    await page.evaluateOnNewDocument(installFakes, withBridge);
    await page.goto(pageUrl);
    return { page, errors, requests };
  }

  const cards = (page) =>
    page.$$eval('#notif-container > .notif', (list) =>
      list.map((c) => ({
        icon: c.querySelector('.notif-icon').textContent,
        title: c.querySelector('.notif-title').textContent,
        body: c.querySelector('.notif-body').textContent,
        exit: c.classList.contains('exit'),
        top: c.getBoundingClientRect().top,
      })),
    );

  test('notifications: four at most, newest on top, each leaving after 5 s + 0.4 s', async () => {
    const { page, errors, requests } = await openPage();
    for (const n of ['1', '2', '3', '4', '5']) await page.evaluate((t) => showNotification(t, 'body ' + t), n);
    let list = await cards(page);
    // The first card is gone at once, not leaving.
    assert.deepEqual(list.map((c) => [c.title, c.exit]), [['2', false], ['3', false], ['4', false], ['5', false]]);
    assert.ok(list[3].top < list[0].top, 'later cards are drawn above earlier ones');
    const layout = await page.evaluate(() => {
      const box = document.getElementById('notif-container').getBoundingClientRect();
      return { right: innerWidth - box.right, bottom: innerHeight - box.bottom, width: document.querySelector('.notif').offsetWidth };
    });
    assert.deepEqual(layout, { right: 20, bottom: 80, width: 360 });

    await page.evaluate(() => __clock.advance(4999));
    assert.equal((await cards(page)).filter((c) => c.exit).length, 0);
    await page.evaluate(() => __clock.advance(1));
    list = await cards(page);
    assert.deepEqual(list.map((c) => c.exit), [true, true, true, true]);
    await page.evaluate(() => __clock.advance(399));
    assert.equal((await cards(page)).length, 4);
    await page.evaluate(() => __clock.advance(1));
    assert.equal((await cards(page)).length, 0);
    // Notifications alone never touch click-through; nothing was fetched but the page itself.
    assert.deepEqual(await page.evaluate(() => __calls), []);
    assert.deepEqual(requests, [pageUrl]);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('notification texts are shown literally', async () => {
    const { page, errors } = await openPage();
    await page.evaluate(() =>
      showNotification('<b>жирный</b> & <img src=x onerror="window.hacked=1">', '<script>window.hacked=2</script>'),
    );
    await page.evaluate(() => {
      showNotification('', 'пусто');
      showNotification();
      showNotification('😀 смайл', null);
    });
    const list = await cards(page);
    assert.deepEqual(list.map(({ icon, title, body }) => ({ icon, title, body })), [
      { icon: '<', title: '<b>жирный</b> & <img src=x onerror="window.hacked=1">', body: '<script>window.hacked=2</script>' },
      { icon: 'N', title: '', body: 'пусто' },
      { icon: 'N', title: '', body: '' },
      { icon: '😀', title: '😀 смайл', body: '' },
    ]);
    const injected = await page.evaluate(() => ({
      elements: document.querySelectorAll('#notif-container b, #notif-container img, #notif-container script').length,
      hacked: window.hacked,
      time: document.querySelector('.notif-time').textContent,
    }));
    assert.equal(injected.elements, 0);
    assert.equal(injected.hacked, undefined);
    assert.match(injected.time, /^\d\d:\d\d/);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('call card: shows the caller, asks for clicks, hides itself after 30 s', async () => {
    const { page, errors } = await openPage();
    const state = () =>
      page.evaluate(() => ({
        visible: document.getElementById('call-overlay').classList.contains('visible'),
        pointer: getComputedStyle(document.getElementById('call-overlay')).pointerEvents,
        avatar: document.getElementById('call-avatar').textContent,
        name: document.getElementById('call-name').textContent,
        calls: window.__calls.splice(0),
      }));
    const initial = await state();
    assert.deepEqual(initial, { visible: false, pointer: 'none', avatar: '?', name: 'Входящий звонок', calls: [] });

    await page.evaluate(() => showIncomingCall('анна "А" </script>'));
    assert.deepEqual(await state(), {
      visible: true,
      pointer: 'auto',
      avatar: 'А',
      name: 'анна "А" </script>',
      calls: [['window|set_ignore_cursor_events', { label: 'overlay', ignore: false }]],
    });
    // Notifications go on under the card, which stays above them.
    await page.evaluate(() => showNotification('t', 'b'));
    assert.equal((await cards(page)).length, 1);
    assert.equal(await page.$eval('#call-overlay', (e) => getComputedStyle(e).zIndex), '10');

    // A second call restarts the 30 s.
    await page.evaluate(() => __clock.advance(20000));
    await page.evaluate(() => showIncomingCall(''));
    let s = await state();
    assert.deepEqual([s.visible, s.avatar, s.name], [true, '?', 'Неизвестный']);
    await page.evaluate(() => __clock.advance(29999));
    assert.equal((await state()).visible, true);
    await page.evaluate(() => __clock.advance(1));
    s = await state();
    assert.equal(s.visible, false);
    assert.deepEqual(s.calls, [['window|set_ignore_cursor_events', { label: 'overlay', ignore: true }]]);

    // Hidden from outside: the pending time-out is gone too.
    await page.evaluate(() => {
      showIncomingCall('B');
      hideIncomingCall();
      __calls.length = 0;
      __clock.advance(60000);
    });
    assert.deepEqual((await state()).calls, []);
    assert.deepEqual(errors, []);
    await page.close();
  });

  for (const [button, action] of [['#call-accept', 'accept'], ['#call-reject', 'reject']]) {
    test(`button ${action} hides the card at once and answers the host`, async () => {
      const { page, errors } = await openPage();
      await page.evaluate(() => showIncomingCall('Анна'));
      // Wait for the card's entrance so the click lands on the button itself.
      await page.waitForFunction(() => getComputedStyle(document.getElementById('call-overlay')).opacity === '1');
      await page.evaluate(() => (__calls.length = 0));
      await page.click(button);
      const after = await page.evaluate(() => ({
        visible: document.getElementById('call-overlay').classList.contains('visible'),
        calls: window.__calls,
      }));
      assert.deepEqual(after, {
        visible: false,
        calls: [
          ['window|set_ignore_cursor_events', { label: 'overlay', ignore: true }],
          ['overlay_call_action', { action }],
        ],
      });
      // The card's time-out went with it.
      await page.evaluate(() => (__calls.length = 0) || __clock.advance(30000));
      assert.deepEqual(await page.evaluate(() => __calls), []);
      assert.deepEqual(errors, []);
      await page.close();
    });
  }

  test('in an ordinary browser and with a failing bridge nothing breaks', async () => {
    for (const bridge of [
      null,
      () => Promise.reject(new Error('refused')),
      () => {
        throw new Error('gone');
      },
    ]) {
      const { page, errors } = await openPage({ withBridge: false });
      if (bridge) await page.evaluate((src) => (window.__ZORVANE_HOST__ = { invoke: eval(src) }), `(${bridge})`);
      await page.evaluate(() => {
        showNotification('t', 'b');
        showIncomingCall('c');
        __clock.advance(30000);
        showIncomingCall('d');
      });
      await page.click('#call-accept');
      await new Promise((r) => setTimeout(r, 50));
      const visible = await page.$eval('#call-overlay', (e) => e.classList.contains('visible'));
      assert.equal(visible, false);
      assert.deepEqual(errors, [], String(bridge));
      await page.close();
    }
  });
});
