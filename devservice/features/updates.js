// Self-update: GET /api/update/:target/:arch/:currentVersion answers 204 when no newer release
// exists, else { version, url, signature, notes, pub_date }; the package is served at the url.
//
// Releases come from the folder named by ZORVANE_RELEASES_DIR (read on every request), one subfolder
// per platform: <dir>/<target>-<arch>/latest.json = { "version", "file", "notes"?, "pub_date"? } with
// the package <file> and its minisign signature <file>.minisig beside it. The signature's trusted
// comment must carry "version:<version>" (minisign -S -t "version:1.0.19" -m <file>), or the host
// refuses the package.
import { createReadStream, existsSync, readFileSync, statSync } from 'node:fs';
import { basename, join } from 'node:path';
import { pipeline } from 'node:stream/promises';
import { badRequest, notFound } from '../core/errors.js';

const VERSION = /^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(?:-([0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*))?(?:\+[0-9A-Za-z.-]+)?$/;
const PLATFORM_PART = /^[a-z0-9_]+$/;

/** <0, 0 or >0 by release precedence; null when either text is not a version. */
export function compareVersions(a, b) {
  const [pa, pb] = [VERSION.exec(a), VERSION.exec(b)];
  if (!pa || !pb) return null;
  for (let i = 1; i <= 3; i++) {
    const d = BigInt(pa[i]) - BigInt(pb[i]);
    if (d !== 0n) return d < 0n ? -1 : 1;
  }
  if (!pa[4] || !pb[4]) return pa[4] === pb[4] ? 0 : pa[4] ? -1 : 1;
  const [xa, xb] = [pa[4].split('.'), pb[4].split('.')];
  for (let i = 0; i < Math.min(xa.length, xb.length); i++) {
    const [na, nb] = [/^\d+$/.test(xa[i]), /^\d+$/.test(xb[i])];
    if (na && nb && xa[i] !== xb[i]) return BigInt(xa[i]) < BigInt(xb[i]) ? -1 : 1;
    if (na !== nb) return na ? -1 : 1;
    if (xa[i] !== xb[i]) return xa[i] < xb[i] ? -1 : 1;
  }
  return Math.sign(xa.length - xb.length);
}

/** The latest release of a platform folder, or null when the folder has none. */
function latestRelease(target, arch) {
  const root = process.env.ZORVANE_RELEASES_DIR;
  if (!root || !PLATFORM_PART.test(target) || !PLATFORM_PART.test(arch)) return null;
  const dir = join(root, `${target}-${arch}`);
  const manifest = join(dir, 'latest.json');
  if (!existsSync(manifest)) return null;
  const release = JSON.parse(readFileSync(manifest, 'utf8'));
  if (!VERSION.test(release.version ?? '') || typeof release.file !== 'string' || basename(release.file) !== release.file) {
    throw new Error(`${manifest}: needs "version" and a plain "file" name`);
  }
  return { ...release, dir };
}

function noContent(ctx) {
  ctx.res.writeHead(204);
  ctx.res.end();
}

/** The trusted comment of a signature file, or null. */
const trustedComment = (signature) => /^trusted comment: (.*)$/m.exec(signature)?.[1] ?? null;

export const feature = { name: 'updates', needs: [], offers: [], setup };

export function setup({ router, log }) {
  router.get(
    '/api/update/:target/:arch/:currentVersion',
    (ctx) => {
      const { target, arch, currentVersion } = ctx.params;
      if (!VERSION.test(currentVersion)) throw badRequest('Некорректная версия');
      const release = latestRelease(target, arch);
      if (!release || compareVersions(release.version, currentVersion) <= 0) return noContent(ctx);
      const signature = readFileSync(join(release.dir, `${release.file}.minisig`), 'utf8');
      if (!(trustedComment(signature) ?? '').split(/\s+/).includes(`version:${release.version}`)) {
        log(`[devservice] updates: the trusted comment of ${release.file}.minisig lacks "version:${release.version}"; the host will refuse the package`);
      }
      return {
        version: release.version,
        url: `/api/update/${target}/${arch}/files/${encodeURIComponent(release.file)}`,
        signature,
        notes: release.notes ?? null,
        pub_date: release.pub_date ?? null,
      };
    },
    { auth: false },
  );

  // Only the file the platform's latest release names is served.
  router.get(
    '/api/update/:target/:arch/files/:file',
    (ctx) => {
      const { target, arch, file } = ctx.params;
      const release = latestRelease(target, arch);
      if (!release || file !== release.file) throw notFound();
      const path = join(release.dir, release.file);
      const { size } = statSync(path);
      ctx.res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': size });
      return pipeline(createReadStream(path), ctx.res);
    },
    { auth: false },
  );
}
