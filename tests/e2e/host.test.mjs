// The real host under a private X server: stored pages, the bridge, close-to-hide, single instance,
// the tray and developer tools.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createServer } from 'node:http';
import { after, before, describe, test } from 'node:test';
import { execX, freePort, processTree, sleep, startHost, startTray, startXvfb, waitFor } from './harness.mjs';

const invoke = (page, command, args) =>
  page.evaluate(
    (c, a) => window.__ZORVANE_HOST__.invoke(c, a).then((v) => ({ ok: v }), (e) => ({ err: String(e) })),
    command,
    args,
  );

// A page of another origin that speaks the raw web-channel protocol, to show that even a page that
// finds the transport gets its calls refused.
const foreignPage = `<!doctype html><title>foreign</title><iframe id="frame" src="/frame"></iframe><script>
window.rawInvoke = () => new Promise((resolve) => {
  if (typeof qt === 'undefined' || !qt.webChannelTransport) { resolve('no transport'); return; }
  const t = qt.webChannelTransport;
  t.onmessage = (m) => {
    const msg = JSON.parse(m.data);
    if (msg.id === 1) {
      const meta = msg.data.zorvaneHost;
      const sig = meta.signals.find((s) => s[0] === 'resolved')[1];
      const method = meta.methods.find((x) => x[0] === 'invoke')[1];
      t.send(JSON.stringify({ type: 7, object: 'zorvaneHost', signal: sig }));
      t.send(JSON.stringify({ type: 6, object: 'zorvaneHost', method, args: [7, 'capture_and_send_frame', '{}'], id: 2 }));
    } else if (msg.type === 1 && msg.args && msg.args[0] === 7) resolve(msg.args[1] + ':' + msg.args[2]);
  };
  t.send(JSON.stringify({ type: 3, id: 1 }));
});
</script>`;

describe('host', () => {
  let x;
  let foreign;
  let foreignUrl;
  before(async () => {
    x = await startXvfb();
    foreign = createServer((req, res) => {
      res.setHeader('content-type', 'text/html');
      res.end(req.url === '/frame' ? '<!doctype html><title>frame</title>' : foreignPage);
    });
    const port = await freePort();
    await new Promise((r) => foreign.listen(port, '127.0.0.1', r));
    foreignUrl = `http://127.0.0.1:${port}/`;
  });
  after(async () => {
    foreign?.close();
    await x?.stop();
  });

  test('serves the stored pages in a secure context with the exact webview switches', async () => {
    const host = await startHost({ display: x.display });
    try {
      const page = await host.page();
      const state = await page.evaluate(() => ({
        secure: window.isSecureContext,
        origin: location.origin,
        bridge: typeof window.__ZORVANE_HOST__?.invoke,
        rendered: !!document.getElementById('root'),
      }));
      assert.deepEqual(state, { secure: true, origin: 'zorvane://app', bridge: 'function', rendered: true });
      // The variable is set at run time, so it shows in the environment the engine's processes inherit;
      // the engine itself runs without the media prompt bypass.
      const children = processTree(host.proc.pid).slice(1);
      assert.ok(children.length > 0);
      const environ = readFileSync(`/proc/${children[0]}/environ`, 'utf8').split('\0');
      assert.ok(
        environ.includes(
          'WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS=--use-fake-ui-for-media-stream --enable-media-stream ' +
            '--allow-running-insecure-content --autoplay-policy=no-user-gesture-required ' +
            '--unsafely-treat-insecure-origin-as-secure=http://localhost:5173',
        ),
      );
      const flags = environ.find((v) => v.startsWith('QTWEBENGINE_CHROMIUM_FLAGS='));
      assert.match(flags, /--enable-media-stream/);
      assert.doesNotMatch(flags, /--use-fake-ui-for-media-stream/);
    } finally {
      await host.stop();
    }
  });

  test('bridge contract and bad input', async () => {
    const host = await startHost({ display: x.display });
    try {
      const page = await host.page();
      assert.deepEqual(await invoke(page, 'capture_and_send_frame'), { ok: 0 });
      const missing = await invoke(page, 'show_overlay_call', {});
      assert.match(missing.err, /show_overlay_call/);
      assert.match(missing.err, /caller/);
      const wrongType = await invoke(page, 'get_source_thumbnail', { sourceId: 5 });
      assert.match(wrongType.err, /get_source_thumbnail/);
      assert.match(wrongType.err, /sourceId/);
      const unknown = await invoke(page, 'no_such_command', {});
      assert.match(unknown.err, /no_such_command/);
      assert.match((await invoke(page, 'window|destroy', {})).err, /not allowed/);
      assert.match((await invoke(page, 'process|relaunch', {})).err, /not allowed/);
      // Arguments that are not an object, a huge payload and an unserialisable value.
      assert.match((await invoke(page, 'open_devtools', [1, 2])).err, /open_devtools/);
      const huge = await page.evaluate(() =>
        window.__ZORVANE_HOST__.invoke('get_source_thumbnail', { sourceId: 7, pad: 'x'.repeat(16 << 20) }).catch(String),
      );
      assert.match(huge, /sourceId/);
      const cyclic = await page.evaluate(() => {
        const a = {};
        a.self = a;
        return window.__ZORVANE_HOST__.invoke('capture_and_send_frame', a).catch(String);
      });
      assert.match(cyclic, /capture_and_send_frame/);
      // Raw garbage on the transport, and arguments that are not JSON.
      const raw = await page.evaluate(
        () =>
          new Promise((resolve) => {
            qt.webChannelTransport.send('this is not json');
            qt.webChannelTransport.send('{"type":6,"object":"nope","method":0,"args":[],"id":99}');
            resolve('sent');
          }),
      );
      assert.equal(raw, 'sent');
      assert.deepEqual(await invoke(page, 'capture_and_send_frame'), { ok: 0 }, 'host still answers');
    } finally {
      await host.stop();
    }
  });

  test('pages and frames of another origin get no bridge and are refused', async () => {
    const host = await startHost({ display: x.display });
    try {
      const page = await host.page();
      // A frame of another origin inside our page: the engine either refuses to load it or it
      // loads without a bridge.
      await page.evaluate((url) => {
        const frame = document.createElement('iframe');
        frame.src = url + 'frame';
        document.body.appendChild(frame);
      }, foreignUrl);
      const inner = await waitFor(() => page.frames().find((f) => f !== page.mainFrame()), { what: 'frame' });
      await sleep(500);
      assert.equal(await inner.evaluate(() => typeof window.__ZORVANE_HOST__).catch(() => 'undefined'), 'undefined');
      // The main frame stays on our origin whichever way it is sent elsewhere.
      await page.goto(foreignUrl).catch(() => {});
      assert.equal(await page.evaluate(() => location.origin), 'zorvane://app');
      assert.equal(await page.evaluate(() => typeof window.__ZORVANE_HOST__.invoke), 'function');
    } finally {
      await host.stop();
    }
  });

  test('media goes to our own page only, by the page\'s permission hook', async () => {
    const host = await startHost({
      display: x.display,
      env: { QTWEBENGINE_CHROMIUM_FLAGS: '--use-fake-device-for-media-stream' },
    });
    try {
      const page = await host.page();
      const getMedia = () =>
        navigator.mediaDevices.getUserMedia({ audio: true, video: true }).then(
          (stream) => {
            stream.getTracks().forEach((t) => t.stop());
            return 'granted';
          },
          (e) => e.name,
        );
      assert.equal(await page.evaluate(getMedia), 'granted');
      await page.evaluate((url) => {
        const frame = document.createElement('iframe');
        frame.allow = 'camera *; microphone *; display-capture *';
        frame.src = url + 'frame';
        document.body.appendChild(frame);
      }, foreignUrl);
      const inner = await waitFor(() => page.frames().find((f) => f.url().endsWith('/frame')), { what: 'frame' });
      assert.equal(await inner.evaluate(getMedia), 'NotAllowedError');
    } finally {
      await host.stop();
    }
  });

  test('a link to another origin opens in the desktop browser; the page stays ours', async () => {
    const bin = mkdtempSync(join(tmpdir(), 'zorvane-xdg-'));
    const opened = join(bin, 'opened');
    writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\necho "$1" >> '${opened}'\n`, { mode: 0o755 });
    const host = await startHost({ display: x.display, env: { PATH: `${bin}:${process.env.PATH}` } });
    try {
      const page = await host.page();
      await page.evaluate((url) => {
        const link = document.createElement('a');
        link.href = url + 'docs?x=1';
        link.textContent = 'docs';
        link.id = 'outside';
        document.body.appendChild(link);
        const other = document.createElement('a');
        other.href = 'file:///etc/passwd';
        other.id = 'file';
        document.body.appendChild(other);
      }, foreignUrl);
      await page.evaluate(() => {
        document.getElementById('file').click();
        document.getElementById('outside').click();
      });
      const text = await waitFor(() => (existsSync(opened) ? readFileSync(opened, 'utf8') : null), { what: 'browser opened' });
      assert.equal(text, `${foreignUrl}docs?x=1\n`, 'only the web link went to the browser');
      assert.equal(await page.evaluate(() => location.href), 'zorvane://app/index.html');
    } finally {
      await host.stop();
      rmSync(bin, { recursive: true, force: true });
    }
  });

  test('a reload ends the old page\'s stream; its frames never reach the new page', async () => {
    const host = await startHost({ display: x.display });
    try {
      let page = await host.page();
      const { ok: sources } = await invoke(page, 'get_screen_sources', {});
      const screen = sources.find((s) => s.source_type === 'screen');
      const oldChannel = await page.evaluate(async (id) => {
        window.__frames = 0;
        const channel = new window.__ZORVANE_HOST__.Channel();
        channel.onmessage = () => window.__frames++;
        await window.__ZORVANE_HOST__.invoke('start_screen_capture', { sourceId: id, onFrame: channel });
        return channel.id;
      }, screen.id);
      await waitFor(() => page.evaluate(() => window.__frames > 2), { what: 'old page frames' });
      await page.reload();
      page = await host.page();
      // The new page's channel with the old one's number, and a stream of its own to wait on.
      await page.evaluate(async (oldId, id) => {
        window.__stray = 0;
        window.__frames = 0;
        let channel;
        do {
          channel = new window.__ZORVANE_HOST__.Channel();
        } while (channel.id < oldId);
        channel.onmessage = () => window.__stray++;
        const fresh = new window.__ZORVANE_HOST__.Channel();
        fresh.onmessage = () => window.__frames++;
        await window.__ZORVANE_HOST__.invoke('start_screen_capture', { sourceId: id, onFrame: fresh });
      }, oldChannel, screen.id);
      await waitFor(() => page.evaluate(() => window.__frames > 2), { what: 'new page frames' });
      assert.equal(await page.evaluate(() => window.__stray), 0);
      // The page forgets a channel once its stream is over: a restart ends the first, a stop the second.
      const closed = await page.evaluate(async (id) => {
        const closes = [];
        const channelFor = (name) => {
          const channel = new window.__ZORVANE_HOST__.Channel();
          channel.onclose = () => closes.push(name);
          return channel;
        };
        await window.__ZORVANE_HOST__.invoke('start_screen_capture', { sourceId: id, onFrame: channelFor('first') });
        await window.__ZORVANE_HOST__.invoke('start_screen_capture', { sourceId: id, onFrame: channelFor('second') });
        await window.__ZORVANE_HOST__.invoke('stop_screen_capture', {});
        await new Promise((resolve) => {
          const check = () => (closes.length === 2 ? resolve() : setTimeout(check, 20));
          check();
        });
        return closes;
      }, screen.id);
      assert.deepEqual(closed, ['first', 'second']);
    } finally {
      await host.stop();
    }
  });

  test('close hides, a second start restores, developer tools open for the caller', async () => {
    const host = await startHost({ display: x.display });
    try {
      const page = await host.page();
      await page.evaluate(() => {
        window.closeRequests = 0;
        window.__ZORVANE_HOST__.listen('close-requested', () => window.closeRequests++);
      });
      await invoke(page, 'window|close', {});
      assert.deepEqual(await invoke(page, 'window|is_visible', {}), { ok: false });
      assert.equal(await page.evaluate(() => window.closeRequests), 1);
      assert.equal(host.proc.exitCode, null, 'process lives on');

      const second = await startHost({ display: x.display, profileDir: host.profileDir, connect: false });
      assert.equal(await second.waitExit(20000), 0);
      await waitFor(async () => (await invoke(page, 'window|is_visible', {})).ok === true, { what: 'main restored' });

      assert.deepEqual(await invoke(page, 'open_devtools', {}), { ok: null });
      const found = await waitFor(async () => {
        const r = await execX(x.display, 'xdotool', ['search', '--name', 'Developer tools — main']);
        return r.code === 0 ? r.stdout.trim() : null;
      }, { what: 'developer tools window' });
      assert.ok(found);
    } finally {
      await host.stop();
    }
  });

  test('tray: left click restores, the menu item Выход ends the process with 0', async () => {
    const tray = startTray(x.display);
    try {
      const host = await startHost({ display: x.display });
      try {
        const page = await host.page();
        await invoke(page, 'window|hide', {});
        assert.deepEqual(await invoke(page, 'window|is_visible', {}), { ok: false });
        const [cx, cy] = await tray.icon();
        await execX(x.display, 'xdotool', ['mousemove', cx, cy, 'click', '1']);
        await waitFor(async () => (await invoke(page, 'window|is_visible', {})).ok === true, { what: 'restored by click' });

        await invoke(page, 'window|hide', {});
        await execX(x.display, 'xdotool', ['mousemove', cx, cy, 'click', '3']);
        await sleep(300);
        assert.deepEqual(await invoke(page, 'window|is_visible', {}), { ok: false }, 'right click does not restore');
        await sleep(500);
        await execX(x.display, 'xdotool', ['key', 'Up', 'Return']);
        assert.equal(await host.waitExit(15000), 0);
      } finally {
        await host.stop();
      }
    } finally {
      tray.stop();
    }
  });
});
