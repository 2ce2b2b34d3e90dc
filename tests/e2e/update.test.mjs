// Self-update against the real host: the start-up splash with the service down, a download without
// a length, a tampered package, a good package that replaces the installed program and ends the
// process, the periodic check that never overlaps itself, and no update request from a plain browser.
//
// The host always runs from a copy in a temp folder (the "installed program"), so an install can
// only ever replace that copy.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const sourceBinary = process.env.ZORVANE_HOST_BINARY || join(root, 'build/zorvane');
const work = mkdtempSync(join(tmpdir(), 'zorvane-update-e2e-'));
const installed = join(work, 'app', 'zorvane');
mkdirSync(dirname(installed));
process.env.ZORVANE_HOST_BINARY = installed;
const { freePort, launchChromium, sleep, startDevService, startHost, startXvfb, waitFor } = await import('./harness.mjs');

const CHECK_PATH = '/api/update/linux/x86_64/1.0.18';

/** Puts a fresh copy of the host in place (by rename, as a running copy may be busy). */
function reinstall() {
  copyFileSync(sourceBinary, `${installed}.fresh`);
  chmodSync(`${installed}.fresh`, 0o755);
  renameSync(`${installed}.fresh`, installed);
}

function minisign(args) {
  return execFileSync('minisign', args, { stdio: ['ignore', 'pipe', 'pipe'] });
}

/** A key pair of the test; `pubkey` is the form --updater-pubkey takes. */
function makeKey(name) {
  const pub = join(work, `${name}.pub`);
  const sec = join(work, `${name}.key`);
  minisign(['-G', '-f', '-W', '-p', pub, '-s', sec]);
  return {
    pubkey: readFileSync(pub).toString('base64'),
    sign(file, trusted) {
      minisign(['-S', '-s', sec, '-m', file, '-x', `${file}.minisig`, '-t', trusted]);
      return readFileSync(`${file}.minisig`, 'utf8');
    },
  };
}

/** A scripted update service: `routes[path](req, res)`; every request is recorded. */
async function startUpdateServer(routes) {
  const requests = [];
  const server = createServer((req, res) => {
    requests.push(req.url);
    const route = routes[req.url];
    if (route) route(req, res);
    else {
      res.writeHead(404);
      res.end();
    }
  });
  const port = await freePort();
  await new Promise((r) => server.listen(port, '127.0.0.1', r));
  return {
    url: `http://127.0.0.1:${port}`,
    requests,
    stop: () => {
      server.closeAllConnections();
      return new Promise((r) => server.close(r));
    },
  };
}

const splashState = (page) =>
  page.evaluate(() => ({
    text: document.querySelector('.update-splash [role="status"]')?.textContent ?? null,
    progress: document.querySelector('.update-splash [role="progressbar"]')?.getAttribute('aria-valuenow') ?? null,
    signIn: !!document.querySelector('.signin'),
  }));

describe('self-update', { concurrency: true }, () => {
  let x;
  let key;
  before(async () => {
    reinstall();
    x = await startXvfb();
    key = makeKey('release');
  });
  after(async () => {
    await x?.stop();
    rmSync(work, { recursive: true, force: true });
  });

  test('splash and install paths', async (t) => {
    await t.test('service unreachable: the check, the welcome, then sign-in 1.4 s later', async () => {
      const closedPort = await freePort();
      const host = await startHost({
        display: x.display,
        serviceUrl: `http://127.0.0.1:${closedPort}`,
        args: ['--updater-pubkey', key.pubkey],
        env: { ZORVANE_LOG: 'debug' },
      });
      try {
        const page = await host.page();
        // Watch the splash from the first script of a fresh load.
        await page.evaluateOnNewDocument(() => {
          window.__splash = [];
          const seen = () => {
            const status = document.querySelector('.update-splash [role="status"]')?.textContent;
            const last = window.__splash.at(-1);
            if (status && status !== last?.text) window.__splash.push({ text: status, at: performance.now() });
            if (!window.__signInAt && document.querySelector('.signin')) window.__signInAt = performance.now();
          };
          new MutationObserver(seen).observe(document, { subtree: true, childList: true, characterData: true });
        });
        await page.reload();
        await waitFor(() => page.evaluate(() => window.__signInAt), { what: 'sign-in screen' });
        const { splash, signInAt } = await page.evaluate(() => ({ splash: window.__splash, signInAt: window.__signInAt }));
        assert.deepEqual(splash.map((s) => s.text), ['Проверка обновлений...', 'Добро пожаловать']);
        assert.ok(signInAt - splash[1].at >= 1390, `sign-in came ${signInAt - splash[1].at} ms after the welcome`);
        assert.match(host.log(), /Update check skipped: check: network: /);
      } finally {
        await host.stop();
      }
    });

    await t.test('no length: the bar stays at 0 %; a tampered package is refused and the user gets in', async () => {
      reinstall();
      const pkgPath = join(work, 'tampered-1.0.19');
      const good = Buffer.alloc(300000, 1);
      writeFileSync(pkgPath, good);
      const signature = key.sign(pkgPath, 'version:1.0.19');
      const served = Buffer.from(good);
      served[123456] ^= 0x01;
      let started;
      let go;
      const bodyStarted = new Promise((r) => (started = r));
      const release = new Promise((r) => (go = r));
      const server = await startUpdateServer({
        [CHECK_PATH]: (req, res) => {
          res.writeHead(200, { 'content-type': 'application/json' });
          res.end(JSON.stringify({ version: '1.0.19', url: '/pkg', signature }));
        },
        // Chunked, so no Content-Length; held open half-way until the test has looked.
        '/pkg': async (req, res) => {
          res.writeHead(200, { 'content-type': 'application/octet-stream' });
          res.write(served.subarray(0, 100000));
          res.write(served.subarray(100000, 150000));
          started();
          await release;
          res.end(served.subarray(150000));
        },
      });
      const host = await startHost({
        display: x.display,
        serviceUrl: server.url,
        args: ['--updater-pubkey', key.pubkey],
        env: { ZORVANE_LOG: 'debug' },
      });
      try {
        const page = await host.page();
        await bodyStarted;
        const during = await waitFor(async () => {
          const s = await splashState(page);
          return s.text === 'Загрузка обновления 1.0.19...' ? s : null;
        }, { what: 'download text' });
        await sleep(500);
        assert.deepEqual(during, { text: 'Загрузка обновления 1.0.19...', progress: '0', signIn: false });
        assert.equal((await splashState(page)).progress, '0');
        go();
        await waitFor(async () => (await splashState(page)).signIn, { what: 'sign-in screen' });
        assert.match(host.log(), /Update check skipped: signature: the package does not match its signature/);
        assert.deepEqual(readFileSync(installed), readFileSync(sourceBinary), 'the installed program is untouched');
        assert.deepEqual(readdirSync(dirname(installed)), ['zorvane']);
        assert.equal(host.proc.exitCode, null, 'the host still runs');
      } finally {
        await host.stop();
        await server.stop();
      }
    });

    await t.test('a good package from the development service replaces the program and the process ends', async () => {
      reinstall();
      const releases = join(work, 'releases');
      const platform = join(releases, 'linux-x86_64');
      mkdirSync(platform, { recursive: true });
      const pkg = Buffer.concat([readFileSync(sourceBinary), Buffer.from('\nzorvane 1.0.19 release marker\n')]);
      writeFileSync(join(platform, 'zorvane-1.0.19'), pkg);
      key.sign(join(platform, 'zorvane-1.0.19'), 'timestamp:1 version:1.0.19 file:zorvane-1.0.19');
      writeFileSync(join(platform, 'latest.json'), JSON.stringify({ version: '1.0.19', file: 'zorvane-1.0.19' }));
      const svc = await startDevService({ env: { ZORVANE_RELEASES_DIR: releases } });
      let host;
      try {
        host = await startHost({ display: x.display, serviceUrl: svc.url, args: ['--updater-pubkey', key.pubkey], connect: false });
        const code = await host.waitExit(60000);
        assert.equal(code, 0, host.log());
        assert.ok(readFileSync(installed).equals(pkg), 'the installed program is the package');
        assert.deepEqual(readdirSync(dirname(installed)), ['zorvane'], 'no staging file is left');
      } finally {
        await host?.stop();
        await svc.stop();
      }
    });
  });

  test('a periodic tick while a check still runs does nothing', async () => {
    let held;
    const server = await startUpdateServer({
      [CHECK_PATH]: (req, res) => {
        // The splash's check gets "no update"; the first periodic check hangs.
        if (server.requests.filter((u) => u === CHECK_PATH).length === 1) {
          res.writeHead(204);
          res.end();
          return;
        }
        // A slow answer rather than a silent one, which the host would abandon after 30 s.
        res.writeHead(200, { 'content-type': 'application/json' });
        held = { res, trickle: setInterval(() => res.write(' '.repeat(16)), 2000) };
      },
    });
    const host = await startHost({ display: x.display, serviceUrl: server.url, args: ['--updater-pubkey', key.pubkey] });
    try {
      const page = await host.page();
      await waitFor(() => page.evaluate(() => !!document.querySelector('.signin')), { what: 'sign-in screen' });
      await waitFor(() => held, { timeout: 40000, what: 'the first periodic check' });
      const firstPeriodic = Date.now();
      // The next tick comes 30 s after the first one; give it time to (not) ask.
      await sleep(34000);
      assert.deepEqual(server.requests, [CHECK_PATH, CHECK_PATH], `requests ${Date.now() - firstPeriodic} ms after the first tick`);
    } finally {
      if (held) {
        clearInterval(held.trickle);
        held.res.end('{}');
      }
      await host.stop();
      await server.stop();
    }
  });

  test('a plain browser never asks for updates', async () => {
    const pages = process.env.ZORVANE_DIST_DIR || join(root, 'dist');
    const svc = await startDevService({ staticDir: pages });
    const browser = await launchChromium();
    try {
      const page = await browser.newPage();
      const requested = [];
      page.on('request', (r) => requested.push(r.url()));
      await page.goto(svc.url);
      await waitFor(() => page.evaluate(() => !!document.querySelector('.signin')), { what: 'sign-in screen' });
      await sleep(32000);  // past the first periodic tick
      assert.ok(requested.some((u) => u.startsWith(svc.url)), 'the page talked to the service');
      assert.deepEqual(requested.filter((u) => u.includes('/api/update/')), []);
    } finally {
      await browser.close();
      await svc.stop();
    }
  });
});
