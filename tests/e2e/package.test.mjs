// The Debian package: built by scripts/package.sh, checked with Debian's own tools, installed, the
// installed program run under a private X server (main page, invitations through a later start, no
// update check), then purged with nothing left behind. Needs root (dpkg); CI runs as root.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { freePort, repoRoot, startHost, startXvfb, tempDir, waitFor } from './harness.mjs';

const installed = '/usr/bin/zorvane';
const desktopFile = '/usr/share/applications/app.zorvane.desktop.desktop';
const metainfoFile = '/usr/share/metainfo/app.zorvane.desktop.metainfo.xml';
const iconSizes = [16, 22, 24, 32, 48, 64, 128];

// Every file the package may hold; directories must lead to one of them.
const allowedFiles = [
  /^\/usr\/bin\/zorvane$/,
  /^\/usr\/share\/applications\/app\.zorvane\.desktop\.desktop$/,
  /^\/usr\/share\/metainfo\/app\.zorvane\.desktop\.metainfo\.xml$/,
  /^\/usr\/share\/icons\/hicolor\/\d+x\d+\/apps\/zorvane\.png$/,
  /^\/usr\/share\/doc\/zorvane\/[^/]+$/,
];
// Where an install could leave something; the indexes that the desktop's own triggers rebuild
// (MIME handlers, icon cache) are theirs, not the package's.
const watchedDirs = ['/usr/bin', '/usr/share/applications', '/usr/share/metainfo', '/usr/share/icons/hicolor', '/usr/share/doc'];
const triggerIndexes = new Set(['mimeinfo.cache', 'icon-theme.cache']);

const run = (command, args, options = {}) => execFileSync(command, args, { encoding: 'utf8', ...options });
const apt = (...args) =>
  run('apt-get', ['-y', '-q', '-o', 'DPkg::Lock::Timeout=300', ...args], {
    env: { ...process.env, DEBIAN_FRONTEND: 'noninteractive' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
const packageStatus = () => spawnSync('dpkg-query', ['-W', '-f=${Status}', 'zorvane'], { encoding: 'utf8' }).stdout;

function fileTree(dirs) {
  const files = [];
  const walk = (dir) => {
    if (!existsSync(dir)) return;
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (!triggerIndexes.has(entry.name)) files.push(path);
    }
  };
  dirs.forEach(walk);
  return files.sort();
}

// Width and height from a PNG's header.
function pngSize(path) {
  const header = readFileSync(path).subarray(0, 24);
  assert.equal(header.subarray(1, 4).toString('latin1'), 'PNG', path);
  return [header.readUInt32BE(16), header.readUInt32BE(20)];
}

const skip =
  process.getuid?.() !== 0
    ? 'needs root (dpkg)'
    : packageStatus().includes('installed')
      ? 'a zorvane package is already installed on this machine; left alone'
      : false;

describe('Debian package', { skip }, () => {
  let deb;
  let x;
  let service;
  let serviceUrl;
  const updateRequests = [];
  let filesBefore;

  before(async () => {
    // A product build of its own (ccache serves what the development build compiled).
    const built = run(join(repoRoot, 'scripts/package.sh'), [], { cwd: repoRoot, stdio: ['ignore', 'pipe', 'inherit'] });
    deb = built.trim().split('\n').pop();
    assert.match(deb, /build-package\/zorvane_1\.0\.18_amd64\.deb$/);
    deb = join(repoRoot, deb);
    x = await startXvfb();
    // Stands in for the service: it answers nothing but notes every update check it is asked.
    service = createServer((req, res) => {
      if (req.url.startsWith('/api/update/')) updateRequests.push(req.url);
      res.statusCode = 404;
      res.end();
    });
    const port = await freePort();
    await new Promise((r) => service.listen(port, '127.0.0.1', r));
    serviceUrl = `http://127.0.0.1:${port}`;
  });

  after(async () => {
    await x?.stop();
    service?.close();
    if (packageStatus().includes('installed')) apt('purge', 'zorvane');
  });

  test('contents, metadata and dependencies', () => {
    const listing = run('dpkg-deb', ['-c', deb]).trim().split('\n');
    const entries = listing.map((line) => {
      const [mode, owner] = line.split(/\s+/);
      return { mode, owner, path: line.slice(line.indexOf('./') + 1) };
    });
    const files = entries.filter((e) => !e.mode.startsWith('d'));
    const dirs = entries.filter((e) => e.mode.startsWith('d'));
    for (const e of entries) assert.equal(e.owner, 'root/root', e.path);
    for (const f of files) {
      assert.ok(allowedFiles.some((re) => re.test(f.path)), `file outside the package's paths: ${f.path}`);
      assert.ok(!/[st]/.test(f.mode), `no set-id or sticky bits: ${f.mode} ${f.path}`);
    }
    for (const d of dirs) {
      assert.ok(d.path === '/' || files.some((f) => f.path.startsWith(d.path)), `empty directory: ${d.path}`);
    }
    const paths = files.map((f) => f.path);
    for (const expected of [installed, desktopFile, metainfoFile, ...iconSizes.map((n) => `/usr/share/icons/hicolor/${n}x${n}/apps/zorvane.png`)]) {
      assert.ok(paths.includes(expected), `missing ${expected}`);
    }
    assert.match(files.find((f) => f.path === installed).mode, /^-rwxr-xr-x$/);

    // Dependencies: the libraries it links (dpkg-shlibdeps) and what it loads at run time.
    const depends = run('dpkg-deb', ['-f', deb, 'Depends']);
    for (const pkg of ['libqt6webenginecore6 ', 'libqt6webenginewidgets6', 'libgstreamer1.0-0', 'libc6', 'libqt6webenginecore6-bin', 'qt6-qpa-plugins', 'gstreamer1.0-nice']) {
      assert.ok(depends.includes(pkg), `Depends lacks ${pkg.trim()}: ${depends}`);
    }
    assert.deepEqual(run('dpkg-deb', ['-f', deb, 'Package', 'Version', 'Architecture']).trim().split('\n'),
      ['Package: zorvane', 'Version: 1.0.18', 'Architecture: amd64']);
    // No maintainer scripts: the package manager alone puts the files in place and takes them away.
    const control = run('dpkg-deb', ['-I', deb]);
    assert.doesNotMatch(control, /\b(preinst|postinst|prerm|postrm)\b/);
  });

  test('install, run, open invitations, purge', async () => {
    filesBefore = fileTree(watchedDirs);
    apt('install', '--no-install-recommends', deb);
    assert.match(packageStatus(), /install ok installed/);

    // Debian's validators on the installed files; the desktop database now knows the link handler.
    run('desktop-file-validate', [desktopFile]);
    run('appstreamcli', ['validate', '--no-net', metainfoFile]);
    const desktop = readFileSync(desktopFile, 'utf8');
    assert.match(desktop, /^Exec=zorvane %u$/m);
    assert.match(desktop, /^MimeType=x-scheme-handler\/zorvane;$/m);
    assert.match(readFileSync('/usr/share/applications/mimeinfo.cache', 'utf8'),
      /^x-scheme-handler\/zorvane=.*app\.zorvane\.desktop\.desktop;/m);
    for (const n of iconSizes) assert.deepEqual(pngSize(`/usr/share/icons/hicolor/${n}x${n}/apps/zorvane.png`), [n, n]);

    // --version and --help of the installed program, without a display.
    const noDisplay = { ...process.env };
    delete noDisplay.DISPLAY;
    const version = run(installed, ['--version'], { env: noDisplay });
    assert.equal(version, 'ZORVANE 1.0.18\n');
    assert.match(readFileSync(metainfoFile, 'utf8'), /<release version="1\.0\.18"/);
    const help = run(installed, ['--help'], { env: noDisplay });
    assert.match(help, /--service-url URL/);
    assert.match(help, /updates come from the package manager/i);
    assert.doesNotMatch(help, /--updater-pubkey/);

    // First start with an invitation: the main page opens with it in its address.
    const profileDir = tempDir('zorvane-package-profile-');
    const host = await startHost({ binary: installed, display: x.display, serviceUrl, profileDir, args: ['zorvane://invite/Start_01'] });
    try {
      const page = await host.page();
      assert.equal(new URL(page.url()).searchParams.get('invite'), 'Start_01');
      // The splash goes straight on: this build never asks for an update.
      await waitFor(() => page.evaluate(() => document.body.innerText.includes('ВХОД')), { timeout: 30000, what: 'sign-in screen' });
      assert.deepEqual(updateRequests, []);

      await page.evaluate(async () => {
        window.invites = [];
        window.addEventListener('zorvane-invite', (e) => window.invites.push(e.detail));
        await window.__ZORVANE_HOST__.invoke('window|hide', {});
      });
      assert.equal(await page.evaluate(() => window.__ZORVANE_HOST__.invoke('window|is_visible', {})), false);
      // Later starts hand their link over and end; only invitations reach the page, in order.
      for (const link of ['zorvane://invite/bad code!', 'https://elsewhere.example/?invite=Other_99', `${serviceUrl}/?invite=Svc_code2`, 'zorvane://invite/Second-3']) {
        const later = await startHost({ binary: installed, display: x.display, serviceUrl, profileDir, args: [link], connect: false });
        assert.equal(await later.waitExit(20000), 0, link);
      }
      await waitFor(() => page.evaluate(() => window.invites.length === 2), { what: 'invitations in the page' });
      assert.deepEqual(await page.evaluate(() => window.invites), ['Svc_code2', 'Second-3']);
      assert.equal(new URL(page.url()).searchParams.get('invite'), 'Second-3');
      assert.equal(await page.evaluate(() => window.__ZORVANE_HOST__.invoke('window|is_visible', {})), true, 'shown again');
    } finally {
      await host.stop();
      rmSync(profileDir, { recursive: true, force: true });
    }

    apt('purge', 'zorvane');
    assert.doesNotMatch(packageStatus(), /installed/);
    assert.ok(!existsSync(installed));
    assert.deepEqual(readdirSync('/var/lib/dpkg/info').filter((f) => f.startsWith('zorvane.')), []);
    assert.deepEqual(fileTree(watchedDirs), filesBefore, 'the files before install and after purge');
    const mimeCache = '/usr/share/applications/mimeinfo.cache';
    if (existsSync(mimeCache)) assert.doesNotMatch(readFileSync(mimeCache, 'utf8'), /zorvane/, 'link handler unregistered');
    assert.ok(statSync('/usr/share/applications').isDirectory());
  });
});
