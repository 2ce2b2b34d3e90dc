// The update endpoint over a release folder: no update, an offer, its package, and refusals.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { useService } from '../test/helpers.mjs';
import { compareVersions } from './updates.js';

let releases;
const previous = process.env.ZORVANE_RELEASES_DIR;

const svc = useService({
  before(dataDir) {
    releases = join(dataDir, 'releases');
    const platform = join(releases, 'linux-x86_64');
    mkdirSync(platform, { recursive: true });
    writeFileSync(join(platform, 'latest.json'), JSON.stringify({ version: '1.0.19', file: 'zorvane-1.0.19', notes: 'fixes' }));
    writeFileSync(join(platform, 'zorvane-1.0.19'), Buffer.alloc(70000, 7));
    writeFileSync(join(platform, 'zorvane-1.0.19.minisig'), 'untrusted comment: x\nSIG\ntrusted comment: version:1.0.19\nGLOBAL\n');
    writeFileSync(join(platform, 'other'), 'not offered');
    process.env.ZORVANE_RELEASES_DIR = releases;
  },
});
const { logged } = svc;

afterAll(() => {
  if (previous === undefined) delete process.env.ZORVANE_RELEASES_DIR;
  else process.env.ZORVANE_RELEASES_DIR = previous;
});

describe('update endpoint', () => {
  it('offers a newer release with its signature, and its package with a length', async () => {
    const answer = await fetch(`${svc.base}/api/update/linux/x86_64/1.0.18`);
    expect(answer.status).toBe(200);
    const offer = await answer.json();
    expect(offer).toEqual({
      version: '1.0.19',
      url: '/api/update/linux/x86_64/files/zorvane-1.0.19',
      signature: 'untrusted comment: x\nSIG\ntrusted comment: version:1.0.19\nGLOBAL\n',
      notes: 'fixes',
      pub_date: null,
    });
    expect(logged).toEqual([]);
    const pkg = await fetch(svc.base + offer.url);
    expect(pkg.status).toBe(200);
    expect(pkg.headers.get('content-length')).toBe('70000');
    expect(Buffer.from(await pkg.arrayBuffer()).equals(Buffer.alloc(70000, 7))).toBe(true);
  });

  it.each([
    ['the same version', '/api/update/linux/x86_64/1.0.19'],
    ['a newer running version', '/api/update/linux/x86_64/2.0.0'],
    ['a platform without releases', '/api/update/windows/x86_64/1.0.18'],
  ])('answers 204 for %s', async (_, path) => {
    const answer = await fetch(svc.base + path);
    expect(answer.status).toBe(204);
    expect(await answer.text()).toBe('');
  });

  it.each([
    ['a malformed version', '/api/update/linux/x86_64/latest', 400],
    ['a file the release does not name', '/api/update/linux/x86_64/files/other', 404],
    ['a path out of the folder', '/api/update/linux/x86_64/files/..%2Flatest.json', 404],
    ['a platform name with a path', '/api/update/..%2F..%2Fetc/x86_64/files/passwd', 404],
  ])('refuses %s', async (_, path, status) => {
    expect((await fetch(svc.base + path)).status).toBe(status);
  });

  it('warns when the signature does not name the version, as the host would refuse it', async () => {
    const platform = join(releases, 'linux-aarch64');
    mkdirSync(platform, { recursive: true });
    writeFileSync(join(platform, 'latest.json'), JSON.stringify({ version: '1.0.20', file: 'z' }));
    writeFileSync(join(platform, 'z'), 'z');
    writeFileSync(join(platform, 'z.minisig'), 'untrusted comment: x\nSIG\ntrusted comment: timestamp:1 file:z\nGLOBAL\n');
    expect((await fetch(`${svc.base}/api/update/linux/aarch64/1.0.18`)).status).toBe(200);
    expect(logged).toEqual([
      '[devservice] updates: the trusted comment of z.minisig lacks "version:1.0.20"; the host will refuse the package',
    ]);
  });

  it('orders versions by release precedence', () => {
    const ordered = ['1.0.9', '1.0.10', '1.0.19-2', '1.0.19-10', '1.0.19-rc', '1.0.19-rc.1', '1.0.19', '1.1.0', '2.0.0'];
    for (let i = 0; i + 1 < ordered.length; i++) {
      expect(compareVersions(ordered[i], ordered[i + 1])).toBe(-1);
      expect(compareVersions(ordered[i + 1], ordered[i])).toBe(1);
    }
    expect(compareVersions('1.0.18+7', '1.0.18')).toBe(0);
    expect(compareVersions('v1', '1.0.0')).toBeNull();
  });
});
