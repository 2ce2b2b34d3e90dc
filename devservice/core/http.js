// Request bodies with size limits, and JSON answers.
import { badRequest, tooLarge } from './errors.js';

export const JSON_LIMIT_BYTES = 1024 * 1024;

/** Reads the whole body, refusing it (413) as soon as it exceeds `limit` bytes. */
export function readBody(req, limit) {
  return new Promise((resolve, reject) => {
    const declared = Number(req.headers['content-length']);
    if (Number.isFinite(declared) && declared > limit) {
      req.resume();
      reject(tooLarge());
      return;
    }
    const chunks = [];
    let size = 0;
    let failed = false;
    req.on('data', (chunk) => {
      if (failed) return;
      size += chunk.length;
      if (size > limit) {
        failed = true;
        reject(tooLarge());
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => {
      if (!failed) resolve(Buffer.concat(chunks));
    });
    req.on('error', (error) => {
      if (!failed) reject(error);
    });
  });
}

/** The JSON object of the body; an absent body counts as {}. */
export async function readJsonObject(req, limit = JSON_LIMIT_BYTES) {
  const raw = await readBody(req, limit);
  const text = raw.toString('utf8');
  if (text.trim() === '') return {};
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    throw badRequest('Некорректный JSON в теле запроса');
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    throw badRequest('Тело запроса должно быть объектом JSON');
  }
  return value;
}

/** Parses a multipart/form-data body (at most `limit` bytes) into a FormData. */
export async function readMultipart(req, limit) {
  const type = req.headers['content-type'] || '';
  if (!/^multipart\/form-data;/i.test(type)) throw badRequest('Ожидается multipart/form-data');
  const raw = await readBody(req, limit);
  try {
    return await new Response(raw, { headers: { 'content-type': type } }).formData();
  } catch {
    throw badRequest('Некорректная форма');
  }
}

export function sendJson(res, status, value) {
  const body = JSON.stringify(value ?? {});
  res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': Buffer.byteLength(body) });
  res.end(body);
}
