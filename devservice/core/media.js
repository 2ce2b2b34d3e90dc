// Sending files: byte ranges (players seek with them), content types chosen by the service, and
// the headers that keep a stored file from ever running as a page of this origin.
import { createReadStream } from 'node:fs';
import { stat } from 'node:fs/promises';
import { pipeline } from 'node:stream/promises';
import { extname } from 'node:path';

/** Content types by extension, for every kind of file the service stores or ships. */
export const CONTENT_TYPES = {
  jpg: 'image/jpeg',
  png: 'image/png',
  gif: 'image/gif',
  webp: 'image/webp',
  mp3: 'audio/mpeg',
  m4a: 'audio/mp4',
  ogg: 'audio/ogg',
  opus: 'audio/ogg',
  flac: 'audio/flac',
  wav: 'audio/wav',
  weba: 'audio/webm',
  webm: 'audio/webm',
  mp4: 'video/mp4',
  pdf: 'application/pdf',
  txt: 'text/plain; charset=utf-8',
  bin: 'application/octet-stream',
};

/** The content type of a file name by its extension; unknown kinds are plain bytes. */
export const contentTypeOf = (name) => CONTENT_TYPES[extname(name).slice(1).toLowerCase()] ?? 'application/octet-stream';

/** Only pictures, sound and video show inline; anything else is offered as a download. */
export const isInline = (type) => /^(image\/(jpeg|png|gif|webp)|audio\/|video\/)/.test(type);

/**
 * The byte range of a Range header for a file of `size` bytes: { start, end } (inclusive), null to
 * send the whole file (no header, another unit, several ranges or bad syntax are all ignored, as
 * HTTP allows), or 'unsatisfiable'.
 */
export function parseRange(header, size) {
  const match = /^bytes=(\d*)-(\d*)$/.exec((header ?? '').trim());
  if (!match || (match[1] === '' && match[2] === '')) return null;
  if (match[1] === '') {
    const suffix = Number(match[2]);
    if (suffix === 0) return 'unsatisfiable';
    return { start: Math.max(0, size - suffix), end: size - 1 };
  }
  const start = Number(match[1]);
  const end = match[2] === '' ? size - 1 : Math.min(Number(match[2]), size - 1);
  if (match[2] !== '' && Number(match[2]) < start) return null;
  if (start >= size) return 'unsatisfiable';
  return { start, end };
}

/**
 * Answers a GET or HEAD with the file (whole, or the requested range). `type` defaults to the one
 * of the file's extension; `download` (default: unless the type shows inline) offers the file as an
 * attachment named `downloadName` and forbids it to run anything; only the service's own pages
 * pass false. `cache` is the Cache-Control value. Returns false when there is no such file.
 */
export async function sendFile(
  req,
  res,
  file,
  { type = contentTypeOf(file), download = !isInline(type), downloadName = 'file', cache = 'no-cache' } = {},
) {
  const info = await stat(file).catch(() => null);
  if (!info?.isFile()) return false;
  const size = info.size;
  const headers = {
    'Content-Type': type,
    'Accept-Ranges': 'bytes',
    'Cache-Control': cache,
    'X-Content-Type-Options': 'nosniff',
    // Players on other allowed origins read these to seek.
    'Access-Control-Expose-Headers': 'Content-Range, Accept-Ranges, Content-Length',
  };
  if (download) {
    headers['Content-Disposition'] = `attachment; filename*=UTF-8''${encodeURIComponent(downloadName)}`;
    headers['Content-Security-Policy'] = "default-src 'none'; sandbox";
  }
  const range = parseRange(req.headers.range, size);
  if (range === 'unsatisfiable') {
    res.writeHead(416, { ...headers, 'Content-Range': `bytes */${size}`, 'Content-Length': 0 });
    res.end();
    return true;
  }
  const { start, end } = range ?? { start: 0, end: size - 1 };
  const length = size === 0 ? 0 : end - start + 1;
  if (range) headers['Content-Range'] = `bytes ${start}-${end}/${size}`;
  res.writeHead(range ? 206 : 200, { ...headers, 'Content-Length': length });
  if (req.method === 'HEAD' || length === 0) {
    res.end();
    return true;
  }
  // A client that goes away mid-file, or a read that fails, closes both ends (and the file).
  pipeline(createReadStream(file, { start, end }), res).catch(() => {});
  return true;
}
