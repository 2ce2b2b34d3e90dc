// Uploaded files on disk under <data>/uploads/<kind>/, served at /uploads/<kind>/<name>. Names are
// random, so a link is only known to those the service gave it to. The service picks every stored
// extension (pictures by their bytes, sound and video from a fixed list, anything else "bin"), so a
// stored file never comes back as a page or a script of this origin.
import { randomBytes } from 'node:crypto';
import { createWriteStream, mkdirSync, readdirSync, unlinkSync } from 'node:fs';
import { rename, unlink, writeFile } from 'node:fs/promises';
import { pipeline } from 'node:stream/promises';
import { extname, join } from 'node:path';
import busboy from 'busboy';
import { CONTENT_TYPES, sendFile } from './media.js';
import { HttpError, badRequest } from './errors.js';

/** The image kind of the bytes (by signature, not by the name the client sent), or null. */
export function imageKind(bytes) {
  if (bytes.length >= 3 && bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff) return 'jpg';
  if (bytes.length >= 8 && bytes.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]))) return 'png';
  if (bytes.length >= 6 && /^GIF8[79]a$/.test(bytes.subarray(0, 6).toString('latin1'))) return 'gif';
  if (bytes.length >= 12 && bytes.subarray(0, 4).toString('latin1') === 'RIFF' && bytes.subarray(8, 12).toString('latin1') === 'WEBP') return 'webp';
  return null;
}

// Extensions a client's file name may keep: sound, video and documents that never run as a page.
const KEPT_EXTENSIONS = new Set(['mp3', 'm4a', 'ogg', 'opus', 'flac', 'wav', 'webm', 'mp4', 'pdf', 'txt']);

/** The extension the service stores a file under: by its first bytes, else by a known name. */
export function storedExtension(head, fileName) {
  const image = imageKind(head);
  if (image) return image;
  const named = extname(fileName ?? '').slice(1).toLowerCase();
  return KEPT_EXTENSIONS.has(named) ? named : 'bin';
}

const SERVED_PATH = /^\/uploads\/([a-z]+)\/([A-Za-z0-9_-]{8,64})\.([a-z0-9]{1,5})$/;
const HEAD_BYTES = 16;
// The text fields a form may carry beside its file.
const FORM_FIELDS = 32;
const FORM_FIELD_BYTES = 64 * 1024;
const FORM_FIELDS_BYTES = FORM_FIELDS * FORM_FIELD_BYTES;

export function createUploads(dataDir) {
  const root = join(dataDir, 'uploads');
  mkdirSync(root, { recursive: true });
  // Partial files of uploads the last run did not finish (it was killed mid-upload).
  for (const name of readdirSync(root, { recursive: true })) if (name.endsWith('.part')) unlinkSync(join(root, name));
  const folder = (kind) => {
    if (!/^[a-z]+$/.test(kind)) throw new Error(`bad upload kind ${kind}`);
    const dir = join(root, kind);
    mkdirSync(dir, { recursive: true });
    return dir;
  };
  const randomName = () => randomBytes(16).toString('hex');

  return {
    /** Stores the bytes and returns the service path. */
    async save(kind, bytes, extension) {
      if (!CONTENT_TYPES[extension]) throw new Error(`bad upload kind ${kind}.${extension}`);
      const name = `${randomName()}.${extension}`;
      await writeFile(join(folder(kind), name), bytes, { flag: 'wx' });
      return `/uploads/${kind}/${name}`;
    },

    /**
     * Reads a multipart request, streaming its one file (form field `field`) straight to disk
     * under `kind`. Resolves to { fields, file: { url, name, size, type } } (`fields` holds the
     * text fields; `file` is null when none was sent). More than `maxBytes` in the file answers 413
     * at once; that, a body that ends inside the form or a client that goes away leaves nothing
     * behind, the partial file included.
     */
    receive(req, { kind, field = 'file', maxBytes, tooLargeText = 'Файл слишком большой' }) {
      const dir = folder(kind);
      const tooLarge = () => new HttpError(413, tooLargeText);
      const declared = Number(req.headers['content-length']);
      if (Number.isFinite(declared) && declared > maxBytes + FORM_FIELDS_BYTES) {
        req.resume();
        return Promise.reject(tooLarge());
      }
      let parser;
      try {
        // One byte over the limit is enough to know the file is too large.
        parser = busboy({ headers: req.headers, defParamCharset: 'utf8', limits: { files: 1, fileSize: maxBytes + 1, fields: FORM_FIELDS, fieldSize: FORM_FIELD_BYTES, parts: FORM_FIELDS + 8 } });
      } catch {
        req.resume();
        return Promise.reject(badRequest('Ожидается multipart/form-data'));
      }
      const fields = {};
      let stored = null; // { part, size, head, name, written }
      let failure = null;
      // The first refusal is the answer; reading stops there and the rest of the body is drained.
      const fail = (error) => {
        if (failure) return;
        failure = error;
        req.unpipe(parser);
        req.resume();
        // Not from inside the parser's own event (a file over the limit): it still works on its state.
        process.nextTick(() => parser.destroy());
      };

      parser.on('field', (name, value, info) => {
        if (info.valueTruncated) fail(badRequest('Слишком длинное поле формы'));
        else fields[name] = value;
      });
      parser.on('file', (name, stream, info) => {
        if (name !== field || stored) {
          stream.resume();
          return;
        }
        const part = join(dir, `${randomName()}.part`);
        stored = { part, size: 0, head: Buffer.alloc(0), name: info.filename ?? '', written: null };
        stream.on('data', (chunk) => {
          stored.size += chunk.length;
          if (stored.head.length < HEAD_BYTES) stored.head = Buffer.concat([stored.head, chunk]).subarray(0, HEAD_BYTES);
        });
        stream.on('limit', () => fail(tooLarge()));
        // pipeline hears the errors of both ends (a form cut inside the file, a full disk) and
        // closes both, so the partial file can go.
        stored.written = pipeline(stream, createWriteStream(part, { flags: 'wx' })).catch((error) => fail(error.code ? error : badRequest('Некорректная форма')));
      });
      parser.on('partsLimit', () => fail(badRequest('Слишком много полей формы')));
      parser.on('fieldsLimit', () => fail(badRequest('Слишком много полей формы')));
      parser.on('error', () => fail(badRequest('Некорректная форма')));
      // The client went away (or the request timed out) before the body was complete.
      req.on('error', () => fail(badRequest('Загрузка прервана')));
      req.on('close', () => {
        if (!req.complete) fail(badRequest('Загрузка прервана'));
      });

      const settle = async () => {
        await stored?.written;
        const discard = () => stored && unlink(stored.part).catch(() => {});
        if (failure) {
          await discard();
          throw failure;
        }
        if (!stored) return { fields, file: null };
        if (stored.size === 0) {
          await discard();
          throw badRequest('Файл пустой');
        }
        const extension = storedExtension(stored.head, stored.name);
        const name = `${randomName()}.${extension}`;
        await rename(stored.part, join(dir, name));
        return { fields, file: { url: `/uploads/${kind}/${name}`, name: stored.name, size: stored.size, type: CONTENT_TYPES[extension] } };
      };
      const done = new Promise((resolve) => parser.on('close', resolve)).then(settle);
      req.pipe(parser);
      return done;
    },

    /** Deletes a stored file by its service path; other paths are left alone. */
    async remove(servicePath) {
      const match = SERVED_PATH.exec(servicePath ?? '');
      if (match) await unlink(join(root, match[1], `${match[2]}.${match[3]}`)).catch(() => {});
    },

    /** Answers GET/HEAD /uploads/...; returns false when the path is not a stored file's. */
    async serve(req, res, pathname) {
      const match = SERVED_PATH.exec(pathname);
      if (!match || !CONTENT_TYPES[match[3]]) return false;
      return sendFile(req, res, join(root, match[1], `${match[2]}.${match[3]}`), {
        downloadName: `${match[2]}.${match[3]}`,
        cache: 'private, max-age=31536000, immutable',
      });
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
