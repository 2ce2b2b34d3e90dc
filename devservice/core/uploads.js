// Uploaded files on disk under <data>/uploads/<kind>/, served at /uploads/<kind>/<name>. Names are
// random, so a link is only known to those the service gave it to.
import { randomBytes } from 'node:crypto';
import { createReadStream, mkdirSync } from 'node:fs';
import { stat, unlink, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { badRequest } from './errors.js';

const CONTENT_TYPES = {
  jpg: 'image/jpeg',
  png: 'image/png',
  gif: 'image/gif',
  webp: 'image/webp',
  webm: 'audio/webm',
  ogg: 'audio/ogg',
  mp3: 'audio/mpeg',
  mp4: 'video/mp4',
  bin: 'application/octet-stream',
};

/** The image kind of the bytes (by signature, not by the name the client sent), or null. */
export function imageKind(bytes) {
  if (bytes.length >= 3 && bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff) return 'jpg';
  if (bytes.length >= 8 && bytes.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]))) return 'png';
  if (bytes.length >= 6 && /^GIF8[79]a$/.test(bytes.subarray(0, 6).toString('latin1'))) return 'gif';
  if (bytes.length >= 12 && bytes.subarray(0, 4).toString('latin1') === 'RIFF' && bytes.subarray(8, 12).toString('latin1') === 'WEBP') return 'webp';
  return null;
}

const SERVED_PATH = /^\/uploads\/([a-z]+)\/([A-Za-z0-9_-]{8,64})\.([a-z0-9]{1,5})$/;

export function createUploads(dataDir) {
  const root = join(dataDir, 'uploads');
  mkdirSync(root, { recursive: true });
  return {
    /** Stores the bytes and returns the service path. */
    async save(kind, bytes, extension) {
      if (!/^[a-z]+$/.test(kind) || !CONTENT_TYPES[extension]) throw new Error(`bad upload kind ${kind}.${extension}`);
      const dir = join(root, kind);
      mkdirSync(dir, { recursive: true });
      const name = `${randomBytes(16).toString('hex')}.${extension}`;
      await writeFile(join(dir, name), bytes, { flag: 'wx' });
      return `/uploads/${kind}/${name}`;
    },
    /** Deletes a stored file by its service path; other paths are left alone. */
    async remove(servicePath) {
      const match = SERVED_PATH.exec(servicePath ?? '');
      if (match) await unlink(join(root, match[1], `${match[2]}.${match[3]}`)).catch(() => {});
    },
    /** Answers GET /uploads/...; returns false when the path is not a stored file's. */
    async serve(req, res, pathname) {
      const match = SERVED_PATH.exec(pathname);
      if (!match || !CONTENT_TYPES[match[3]]) return false;
      const file = join(root, match[1], `${match[2]}.${match[3]}`);
      const info = await stat(file).catch(() => null);
      if (!info?.isFile()) return false;
      res.writeHead(200, {
        'Content-Type': CONTENT_TYPES[match[3]],
        'Content-Length': info.size,
        'Cache-Control': 'private, max-age=31536000, immutable',
        'X-Content-Type-Options': 'nosniff',
      });
      if (req.method === 'HEAD') res.end();
      else createReadStream(file).pipe(res);
      return true;
    },
  };
}

/** The file under `field` of a parsed form, within `maxBytes`. */
export async function formFile(form, field, maxBytes, tooLargeText) {
  const file = form.get(field);
  if (!file || typeof file === 'string') throw badRequest('Файл не передан');
  if (file.size === 0) throw badRequest('Файл пустой');
  if (file.size > maxBytes) {
    const error = badRequest(tooLargeText);
    error.status = 413;
    throw error;
  }
  return Buffer.from(await file.arrayBuffer());
}
