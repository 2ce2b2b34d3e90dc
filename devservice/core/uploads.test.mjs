// Stored files: uploads stream to disk, come back with byte ranges, and whatever a user stored is
// never served as a page or a picture that runs script.
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { sendJson } from './http.js';
import { createUploads } from './uploads.js';
import { HttpError } from './errors.js';

const MAX_BYTES = 4 * 1024 * 1024;
let dataDir;
let server;
let base;

// A bare server around the upload store: POST /upload stores the form's file, GET serves it.
beforeAll(async () => {
  dataDir = mkdtempSync(join(tmpdir(), 'zorvane-uploads-test-'));
  const uploads = createUploads(dataDir);
  server = createServer(async (req, res) => {
    if (req.method === 'POST') {
      try {
        const { fields, file } = await uploads.receive(req, { kind: 'files', maxBytes: MAX_BYTES });
        sendJson(res, 201, { fields, file });
      } catch (error) {
        sendJson(res, error instanceof HttpError ? error.status : 500, { error: error.message });
      }
      return;
    }
    if (!(await uploads.serve(req, res, new URL(req.url, 'http://x').pathname))) sendJson(res, 404, {});
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${server.address().port}`;
});

afterAll(async () => {
  await new Promise((resolve) => server.close(resolve));
  rmSync(dataDir, { recursive: true, force: true });
});

const upload = async (bytes, name, fields = {}) => {
  const form = new FormData();
  for (const [key, value] of Object.entries(fields)) form.append(key, value);
  form.append('file', new Blob([bytes]), name);
  const answer = await fetch(`${base}/upload`, { method: 'POST', body: form });
  return { status: answer.status, json: await answer.json() };
};
const stored = () => readdirSync(join(dataDir, 'uploads', 'files')).sort();

describe('stored files are never served as pages', () => {
  const HTML = '<!doctype html><script>fetch("/api/me")</script>';
  const SVG = '<svg xmlns="http://www.w3.org/2000/svg" onload="alert(1)"/>';
  it.each([
    ['an HTML page', HTML, 'page.html'],
    ['an SVG picture', SVG, 'picture.svg'],
    ['an SVG named as PNG', SVG, 'picture.png'],
    ['HTML named as a text file', HTML, 'notes.htm'],
  ])('%s comes back as a download of plain bytes', async (_name, content, fileName) => {
    const { status, json } = await upload(Buffer.from(content), fileName);
    expect(status).toBe(201);
    expect(json.file).toMatchObject({ name: fileName, size: content.length, type: 'application/octet-stream' });
    expect(json.file.url).toMatch(/^\/uploads\/files\/[0-9a-f]{32}\.bin$/);
    const served = await fetch(base + json.file.url);
    expect(served.headers.get('content-type')).toBe('application/octet-stream');
    expect(served.headers.get('content-disposition')).toMatch(/^attachment/);
    expect(served.headers.get('x-content-type-options')).toBe('nosniff');
    expect(served.headers.get('content-security-policy')).toMatch(/sandbox/);
    expect(await served.text()).toBe(content);
  });

  it('keeps pictures by their bytes and sound by a known name, inline', async () => {
    const png = Buffer.concat([Buffer.from('89504e470d0a1a0a', 'hex'), Buffer.alloc(40, 1)]);
    const picture = (await upload(png, 'photo.html')).json.file;
    const sound = (await upload(Buffer.alloc(100, 7), 'voice.ogg', { receiverId: '5' })).json;
    expect(sound.fields).toEqual({ receiverId: '5' });
    for (const [file, type] of [[picture, 'image/png'], [sound.file, 'audio/ogg']]) {
      const served = await fetch(base + file.url);
      expect(served.headers.get('content-type')).toBe(type);
      expect(served.headers.get('content-disposition')).toBeNull();
    }
  });
});

describe('uploads', () => {
  it('streams a large file to disk and refuses one over the limit, leaving nothing behind', async () => {
    const before = stored();
    const big = Buffer.alloc(MAX_BYTES, 3);
    const ok = await upload(big, 'big.wav');
    expect(ok.status).toBe(201);
    expect(Buffer.from(await (await fetch(base + ok.json.file.url)).arrayBuffer()).equals(big)).toBe(true);

    const tooBig = await upload(Buffer.alloc(MAX_BYTES + 1, 3), 'bigger.wav');
    expect(tooBig.status).toBe(413);
    expect((await upload(Buffer.alloc(0), 'empty.wav')).status).toBe(400);
    expect(stored()).toEqual([...before, ok.json.file.url.split('/').pop()].sort());
    expect(stored().some((name) => name.endsWith('.part'))).toBe(false);
  });
});

describe('byte ranges', () => {
  let url;
  const bytes = Buffer.from(Array.from({ length: 1000 }, (_, i) => i % 251));
  beforeAll(async () => {
    url = base + (await upload(bytes, 'tone.wav')).json.file.url;
  });

  it.each([
    ['the first bytes', 'bytes=0-9', 206, 0, 9],
    ['an open end', 'bytes=990-', 206, 990, 999],
    ['a suffix', 'bytes=-100', 206, 900, 999],
    ['a suffix longer than the file', 'bytes=-5000', 206, 0, 999],
    ['an end past the file', 'bytes=500-99999', 206, 500, 999],
    ['no range', undefined, 200, 0, 999],
    ['several ranges (whole file)', 'bytes=0-1,5-6', 200, 0, 999],
  ])('%s', async (_name, range, status, start, end) => {
    const answer = await fetch(url, { headers: range ? { Range: range } : {} });
    expect(answer.status).toBe(status);
    expect(answer.headers.get('accept-ranges')).toBe('bytes');
    expect(answer.headers.get('content-length')).toBe(String(end - start + 1));
    expect(answer.headers.get('content-range')).toBe(status === 206 ? `bytes ${start}-${end}/1000` : null);
    expect(Buffer.from(await answer.arrayBuffer()).equals(bytes.subarray(start, end + 1))).toBe(true);
  });

  it.each([['bytes=1000-'], ['bytes=5000-6000'], ['bytes=-0']])('%s is out of range: 416', async (range) => {
    const answer = await fetch(url, { headers: { Range: range } });
    expect(answer.status).toBe(416);
    expect(answer.headers.get('content-range')).toBe('bytes */1000');
  });

  it('lets players on other allowed origins read the range headers', async () => {
    const answer = await fetch(url, { headers: { Range: 'bytes=0-1' } });
    const exposed = answer.headers.get('access-control-expose-headers').split(/,\s*/);
    expect(exposed).toEqual(expect.arrayContaining(['Content-Range', 'Accept-Ranges', 'Content-Length']));
  });
});
