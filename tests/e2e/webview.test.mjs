// What the chat screens need of the real host's webview: a file attachment saved into the download
// folder with its exact bytes and never opened, the video player's full screen and back, and
// clipboard writes for our own page only.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { chmodSync, existsSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { registerUser } from './appSession.mjs';
import { freePort, startDevService, startHost, startXvfb, tempDir, waitFor } from './harness.mjs';

/** A short VP8 clip the host's own engine records from a canvas, as bytes. */
async function recordClip(page) {
  const base64 = await page.evaluate(async () => {
    const canvas = Object.assign(document.createElement('canvas'), { width: 160, height: 120 });
    const context = canvas.getContext('2d');
    const recorder = new MediaRecorder(canvas.captureStream(15), { mimeType: 'video/webm;codecs=vp8' });
    const chunks = [];
    recorder.ondataavailable = (e) => chunks.push(e.data);
    const stopped = new Promise((resolve) => (recorder.onstop = resolve));
    let painted = 0;
    const paint = setInterval(() => {
      context.fillStyle = `hsl(${(painted++ * 20) % 360} 80% 50%)`;
      context.fillRect(0, 0, 160, 120);
    }, 50);
    // Record until a few frames are in (a loaded machine may take its time), then stop.
    recorder.start(200);
    const deadline = performance.now() + 20000;
    while ((painted < 10 || chunks.reduce((n, c) => n + c.size, 0) < 2000) && performance.now() < deadline) {
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    recorder.stop();
    await stopped;
    clearInterval(paint);
    const bytes = new Uint8Array(await new Blob(chunks).arrayBuffer());
    let binary = '';
    for (const b of bytes) binary += String.fromCharCode(b);
    return btoa(binary);
  });
  return Buffer.from(base64, 'base64');
}

async function upload(svc, sender, receiver, name, bytes, attachmentType) {
  const form = new FormData();
  form.append('file', new Blob([bytes]), name);
  form.append('receiverId', String(receiver.id));
  form.append('attachmentType', attachmentType);
  const response = await fetch(`${svc.url}/api/messages/upload`, { method: 'POST', headers: { Authorization: `Bearer ${sender.token}` }, body: form });
  const answer = await response.json();
  assert.ok(response.ok, JSON.stringify(answer));
  return answer;
}

describe('webview services of the chat screens', () => {
  let x;
  let svc;
  let host;
  let page;
  let alice;
  let bob;
  let foreign;
  let foreignUrl;
  const downloads = tempDir('zorvane-downloads-');
  // Anything the host would open a file with leaves a mark here.
  const bin = tempDir('zorvane-open-');
  const opened = join(bin, 'opened');

  before(async () => {
    for (const opener of ['xdg-open', 'gio', 'kde-open', 'gnome-open']) {
      writeFileSync(join(bin, opener), `#!/bin/sh\necho "$@" >> '${opened}'\n`);
      chmodSync(join(bin, opener), 0o755);
    }
    x = await startXvfb();
    svc = await startDevService();
    [alice, bob] = [await registerUser(svc, 'AliceWv'), await registerUser(svc, 'BobWv')];
    host = await startHost({
      display: x.display,
      serviceUrl: svc.url,
      args: ['--download-dir', downloads],
      env: { PATH: `${bin}:${process.env.PATH}` },
    });
    page = await host.page();
    foreign = createServer((req, res) => {
      res.setHeader('content-type', 'text/html');
      res.end('<!doctype html><title>foreign</title>');
    });
    const port = await freePort();
    await new Promise((r) => foreign.listen(port, '127.0.0.1', r));
    foreignUrl = `http://127.0.0.1:${port}/`;
  });

  after(async () => {
    foreign?.close();
    await host?.stop();
    await svc?.stop();
    await x?.stop();
    rmSync(downloads, { recursive: true, force: true });
    rmSync(bin, { recursive: true, force: true });
  });

  test('a file attachment is saved into the download folder with its bytes and progress, never opened; the video goes full screen and back', async () => {
    const fileBytes = randomBytes(3 << 20);
    await upload(svc, bob, alice, 'отчёт за май.bin', fileBytes, 'file');
    await upload(svc, bob, alice, 'clip.webm', await recordClip(page), 'video');

    await page.evaluate((token) => localStorage.setItem('token', token), alice.token);
    await page.reload();
    await page.waitForSelector(`[data-row="conversation-${bob.id}"]`, { timeout: 30000 });
    await page.click(`[data-row="conversation-${bob.id}"]`);
    await page.waitForSelector('[data-testid="chat"] .kit-file');

    // Every progress report the page shows, in order.
    await page.evaluate(() => {
      window.__labels = [];
      new MutationObserver(() => {
        const label = document.querySelector('[data-testid="download-progress"]')?.textContent;
        if (label && window.__labels.at(-1) !== label) window.__labels.push(label);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await page.click('[data-testid="chat"] .kit-file');
    const saved = join(downloads, 'отчёт за май.bin');
    await page.waitForFunction(() => document.querySelector('[data-testid="download-progress"]')?.dataset.state === 'done', { timeout: 30000 });
    assert.ok(readFileSync(saved).equals(fileBytes), 'the saved file has the attachment bytes');
    assert.deepEqual(readdirSync(downloads), ['отчёт за май.bin'], 'nothing else lands in the folder');
    const labels = await page.evaluate(() => window.__labels);
    assert.equal(labels.at(-1), 'Сохранено');
    assert.ok(labels.slice(0, -1).every((l) => l.startsWith('Сохранение…')), labels.join(' | '));

    // A second save of the same attachment keeps the first file.
    await page.click('[data-testid="chat"] .kit-file');
    await waitFor(() => existsSync(join(downloads, 'отчёт за май (1).bin')) && readFileSync(join(downloads, 'отчёт за май (1).bin')).length === fileBytes.length, { what: 'second copy' });

    // Double click on the player: the element fills the screen, and a second one brings it back.
    const video = '[data-testid="chat"] .kit-video video';
    await page.waitForFunction((s) => document.querySelector(s)?.readyState >= 1, { timeout: 20000 }, video);
    await page.click(video, { count: 2 });
    await page.waitForFunction(() => document.fullscreenElement?.tagName === 'VIDEO' && window.innerWidth === screen.width, { timeout: 10000 });
    await page.click(video, { count: 2 });
    await page.waitForFunction(() => document.fullscreenElement === null && window.innerWidth < screen.width, { timeout: 10000 });

    assert.equal(existsSync(opened), false, `the host opened a file: ${existsSync(opened) ? readFileSync(opened, 'utf8') : ''}`);
  });

  test('our page writes to the clipboard; a frame of another origin inside it may not', async () => {
    const write = (target) => target.evaluate(() => navigator.clipboard.writeText('zorvane://invite/abc').then(() => 'ok', (e) => `refused: ${e.name}`));
    await page.bringToFront();
    assert.equal(await write(page), 'ok');
    await page.evaluate((url) => {
      const frame = Object.assign(document.createElement('iframe'), { src: url, id: 'foreign-frame' });
      document.body.append(frame);
    }, foreignUrl);
    const frame = await waitFor(() => page.frames().find((f) => f.url() === foreignUrl), { what: 'foreign frame' });
    assert.match(await write(frame), /^refused/);
    await page.evaluate(() => document.getElementById('foreign-frame').remove());
  });
});
