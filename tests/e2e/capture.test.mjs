// Screen capture through the real host's bridge under a private X server: the source list, PNG
// thumbnails, the JPEG frame stream on a page channel and the polling commands, with real X
// clients (the capture test window and Debian's xclock) as sources.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, describe, test } from 'node:test';
import { execX, hostBinary, sleep, startHost, startXvfb, waitFor } from './harness.mjs';

const testWindowBinary = process.env.ZORVANE_TEST_WINDOW || join(dirname(hostBinary), 'capture_test_window');

async function startXvfbInRange() {
  for (let n = 120; n <= 129; n++) {
    try {
      return await startXvfb({ display: `:${n}` });
    } catch {
      // taken, try the next one
    }
  }
  return startXvfb();
}

/** The capture test window (src/capture/tests/test_window.cpp) as its own X client. */
async function openWindow(display, args = []) {
  const proc = spawn(testWindowBinary, args, { env: { ...process.env, DISPLAY: display }, stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: proc.stdout })[Symbol.asyncIterator]();
  const first = await Promise.race([lines.next(), sleep(10000).then(() => ({ value: '' }))]);
  if (!first.value) {
    proc.kill();
    throw new Error('test window did not start');
  }
  return {
    id: `window:${first.value.trim()}`,
    async command(line) {
      proc.stdin.write(`${line}\n`);
      await lines.next();
    },
    async close() {
      // A window killed earlier has a signalCode and no exitCode; its 'exit' event is long gone.
      if (proc.exitCode !== null || proc.signalCode !== null) return;
      const exited = new Promise((r) => proc.once('exit', r));
      proc.kill();
      await exited;
    },
  };
}

const invoke = (page, command, args) =>
  page.evaluate(
    (c, a) => window.__ZORVANE_HOST__.invoke(c, a).then((v) => ({ ok: v }), (e) => ({ err: String(e) })),
    command,
    args,
  );

// Starts a stream into a named page channel that records every message's first bytes and size.
const startStream = (page, name, sourceId) =>
  page.evaluate(
    (n, id) => {
      window.__streams ??= {};
      const received = (window.__streams[n] = []);
      const channel = new window.__ZORVANE_HOST__.Channel();
      channel.onmessage = (m) => {
        received.push(m);
        window.__lastFrame = m;
      };
      return window.__ZORVANE_HOST__.invoke('start_screen_capture', { sourceId: id, onFrame: channel });
    },
    name,
    sourceId,
  );

const received = (page, name) => page.evaluate((n) => (window.__streams?.[n] ?? []).length, name);

const messageFacts = (page, name) =>
  page.evaluate(async (n) => {
    const list = window.__streams[n];
    const last = list[list.length - 1];
    const bitmap = await createImageBitmap(new Blob([last], { type: 'image/jpeg' }));
    return {
      allArrayBuffers: list.every((m) => m instanceof ArrayBuffer),
      allJpeg: list.every((m) => { const b = new Uint8Array(m); return b[0] === 0xff && b[1] === 0xd8 && b[b.length - 2] === 0xff && b[b.length - 1] === 0xd9; }),
      width: bitmap.width,
      height: bitmap.height,
    };
  }, name);

// Decodes a data URL in the page and reads a few pixels.
const pictureFacts = (page, url, points) =>
  page.evaluate(
    async (u, pts) => {
      const image = new Image();
      image.src = u;
      await image.decode();
      const canvas = document.createElement('canvas');
      canvas.width = image.naturalWidth;
      canvas.height = image.naturalHeight;
      const context = canvas.getContext('2d');
      context.drawImage(image, 0, 0);
      return {
        width: image.naturalWidth,
        height: image.naturalHeight,
        pixels: pts.map(([x, y]) => Array.from(context.getImageData(x, y, 1, 1).data.slice(0, 3))),
      };
    },
    url,
    points,
  );

describe('screen capture through the host', { skip: !existsSync(testWindowBinary) && `missing ${testWindowBinary}` }, () => {
  let x;
  let host;
  let page;
  const windows = [];
  const open = async (args) => {
    const w = await openWindow(x.display, args);
    windows.push(w);
    return w;
  };

  before(async () => {
    x = await startXvfbInRange();
    host = await startHost({ display: x.display });
    page = await host.page();
    await waitFor(() => page.evaluate(() => typeof window.__ZORVANE_HOST__?.invoke === 'function'), { what: 'host bridge' });
  });
  after(async () => {
    await Promise.all(windows.map((w) => w.close()));
    await host?.stop();
    await x?.stop();
  });

  test('polling commands before any stream', async () => {
    assert.deepEqual(await invoke(page, 'get_screen_frame'), { ok: 'ERR:no_frame_yet' });
    const empty = await page.evaluate(() =>
      window.__ZORVANE_HOST__.invoke('get_screen_frame_bin', {}).then((b) => (b instanceof ArrayBuffer ? b.byteLength : 'not bytes')));
    assert.equal(empty, 0);
    assert.deepEqual(await invoke(page, 'stop_screen_capture', {}), { ok: null });
    assert.deepEqual(await invoke(page, 'capture_and_send_frame', {}), { ok: 0 });
  });

  test('sources: monitors first, filtered windows, never the host itself', async () => {
    const red = await open(['--title', 'Red and blue', '--width', '300', '--height', '200', '--color', 'FF0000', '--color2', '0000FF']);
    const narrow = await open(['--title', 'Narrow', '--width', '99', '--height', '300']);
    const square = await open(['--title', 'Square', '--width', '100', '--height', '100']);
    const blank = await open(['--title', '   ']);
    const padded = await open(['--title', '  Padded  ']);
    const clock = spawn('xclock', [], { env: { ...process.env, DISPLAY: x.display }, stdio: 'ignore' });
    windows.push({ close: async () => clock.kill() });

    const sources = await waitFor(async () => {
      const { ok } = await invoke(page, 'get_screen_sources', {});
      return ok.some((s) => s.name === 'xclock') ? ok : null;
    }, { what: 'xclock in the source list' });

    const screens = sources.filter((s) => s.source_type === 'screen');
    assert.ok(screens.length >= 1);
    assert.deepEqual(sources.slice(0, screens.length), screens, 'monitors come first');
    for (const s of sources) {
      assert.deepEqual(Object.keys(s).sort(), ['id', 'name', 'source_type', 'thumbnail']);
      assert.equal(s.thumbnail, '');
      assert.match(s.id, s.source_type === 'screen' ? /^screen:\d+$/ : /^window:\d+$/);
    }
    const byId = new Map(sources.map((s) => [s.id, s]));
    assert.equal(byId.get(red.id)?.name, 'Red and blue');
    assert.equal(byId.get(square.id)?.name, 'Square');
    assert.equal(byId.get(padded.id)?.name, '  Padded  ');
    assert.ok(!byId.has(narrow.id), '99 px wide window listed');
    assert.ok(!byId.has(blank.id), 'blank title listed');

    // The host's own windows, found by its pid, are not offered.
    const own = await execX(x.display, 'xdotool', ['search', '--all', '--pid', String(host.proc.pid)]);
    const ownIds = own.stdout.split('\n').filter(Boolean).map((id) => `window:${id}`);
    assert.ok(ownIds.length > 0, 'host windows found');
    for (const id of ownIds) assert.ok(!byId.has(id), `host window ${id} listed`);
  });

  test('thumbnails: 240 wide PNG of the source, "" on every failure', async () => {
    const window = await open(['--title', 'Thumb', '--width', '300', '--height', '150', '--color', 'FF0000', '--color2', '00FF00']);
    const { ok: url } = await invoke(page, 'get_source_thumbnail', { sourceId: window.id });
    assert.match(url, /^data:image\/png;base64,[A-Za-z0-9+/]+=*$/);
    const facts = await pictureFacts(page, url, [[20, 60], [220, 60]]);
    assert.equal(facts.width, 240);
    assert.equal(facts.height, 120);
    assert.deepEqual(facts.pixels, [[255, 0, 0], [0, 255, 0]]);

    const { ok: sources } = await invoke(page, 'get_screen_sources', {});
    const screen = sources.find((s) => s.source_type === 'screen');
    for (const id of [screen.id, screen.id.replace('screen:', 'monitor:')]) {
      const monitor = await pictureFacts(page, (await invoke(page, 'get_source_thumbnail', { sourceId: id })).ok, []);
      assert.deepEqual([monitor.width, monitor.height], [240, 135], id);
    }

    // A second monitor made with xrandr is listed under its name and previewed at its own size.
    assert.equal((await execX(x.display, 'xrandr', ['--setmonitor', 'capture-half', '960/254x1080/286+960+0', 'none'])).code, 0);
    try {
      const { ok: more } = await invoke(page, 'get_screen_sources', {});
      const half = more.find((s) => s.name === 'capture-half');
      assert.equal(half?.source_type, 'screen');
      const preview = await pictureFacts(page, (await invoke(page, 'get_source_thumbnail', { sourceId: half.id })).ok, []);
      assert.deepEqual([preview.width, preview.height], [240, 270]);
    } finally {
      await execX(x.display, 'xrandr', ['--delmonitor', 'capture-half']);
    }

    for (const bad of ['screen', 'tab:1', 'window:abc', 'window:99999999']) {
      assert.deepEqual(await invoke(page, 'get_source_thumbnail', { sourceId: bad }), { ok: '' }, bad);
    }
    const minimised = await open(['--title', 'Minimised']);
    await minimised.command('iconify');
    const started = Date.now();
    assert.deepEqual(await invoke(page, 'get_source_thumbnail', { sourceId: minimised.id }), { ok: '' });
    assert.ok(Date.now() - started >= 1400, 'a minimised window waits for the one-shot deadline');
  });

  test('stream: OK echo, JPEG messages, stop ends them, the last frame stays', async () => {
    const { ok: sources } = await invoke(page, 'get_screen_sources', {});
    const screen = sources.find((s) => s.source_type === 'screen');
    const animated = await open(['--title', 'Animated', '--width', '400', '--height', '300', '--animate', '20']);
    assert.equal(await startStream(page, 'screen', screen.id), `OK:${screen.id}`);
    await waitFor(async () => (await received(page, 'screen')) >= 3, { what: 'monitor frames' });
    const facts = await messageFacts(page, 'screen');
    assert.deepEqual(facts, { allArrayBuffers: true, allJpeg: true, width: 1280, height: 720 });

    assert.equal(await startStream(page, 'window', animated.id), `OK:${animated.id}`);
    const screenCount = await received(page, 'screen');
    await waitFor(async () => (await received(page, 'window')) >= 3, { what: 'window frames' });
    assert.equal(await received(page, 'screen'), screenCount, 'the replaced channel still receives');
    assert.deepEqual(await messageFacts(page, 'window'), { allArrayBuffers: true, allJpeg: true, width: 400, height: 300 });

    // Nothing may arrive once stop has resolved.
    const afterStop = await page.evaluate(() =>
      window.__ZORVANE_HOST__.invoke('stop_screen_capture', {}).then((v) => ({ v, n: window.__streams.window.length })));
    assert.equal(afterStop.v, null);
    await sleep(400);
    assert.equal(await received(page, 'window'), afterStop.n, 'a message arrived after stop resolved');

    const { ok: dataUrl } = await invoke(page, 'get_screen_frame', {});
    assert.match(dataUrl, /^data:image\/jpeg;base64,\/9j\//);
    const bin = await page.evaluate(() =>
      window.__ZORVANE_HOST__.invoke('get_screen_frame_bin', {}).then((b) => Array.from(new Uint8Array(b).slice(0, 2)).concat(b.byteLength)));
    assert.deepEqual(bin.slice(0, 2), [0xff, 0xd8]);
    assert.ok(bin[2] > 100);
  });

  test('start errors end a running stream and name the failure', async () => {
    const animated = await open(['--title', 'Animated 2', '--animate', '20']);
    const closed = await open(['--title', 'Closed soon']);
    await closed.close();
    assert.equal(await startStream(page, 'before', animated.id), `OK:${animated.id}`);
    await waitFor(async () => (await received(page, 'before')) >= 1, { what: 'frames' });

    assert.equal(await startStream(page, 'bad', 'tab:1'), 'ERR:bad_kind:tab');
    const frozen = await received(page, 'before');
    const cases = [
      ['screen:abc', /^ERR:bad_handle:monitor:abc:.+/],
      ['screen', /^ERR:bad_id:screen$/],
      ['window:+18446744073709551616', /^ERR:bad_handle:window:\+18446744073709551616:.+/],
      [closed.id, /^ERR:start\(window\):.+/],
      ['monitor:1', /^ERR:start\(monitor\):.+/],
    ];
    for (const [id, expected] of cases) assert.match(await startStream(page, id, id), expected, id);
    await sleep(300);
    assert.equal(await received(page, 'before'), frozen, 'the stream went on after a failed start');
    for (const [id] of cases) assert.equal(await received(page, id), 0, id);
    assert.deepEqual(await invoke(page, 'start_screen_capture', { sourceId: 'window:1' }).then((r) => typeof r.err), 'string');
  });
});
