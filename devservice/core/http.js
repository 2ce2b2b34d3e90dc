// Request bodies with size limits, and JSON answers.
import { isUtf8 } from 'node:buffer';
import { HttpError, badRequest, tooLarge } from './errors.js';

// No route takes more than a long message and a list of ids; deeper nesting than any record has is
// refused before parsing, since the parser's time grows steeply with depth.
export const JSON_LIMIT_BYTES = 64 * 1024;
export const JSON_MAX_DEPTH = 16;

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
    // The client went away or the request timed out: nobody is left to answer, and it is no fault here.
    req.on('error', () => {
      if (!failed) reject(new HttpError(408, 'Запрос не получен целиком'));
    });
  });
}

/** Whether the JSON text nests arrays and objects at most `max` levels deep. */
function shallow(text, max) {
  let depth = 0;
  let inString = false;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (inString) {
      if (c === 0x5c) i++;
      else if (c === 0x22) inString = false;
    } else if (c === 0x22) inString = true;
    else if (c === 0x5b || c === 0x7b) {
      if (++depth > max) return false;
    } else if (c === 0x5d || c === 0x7d) depth--;
  }
  return true;
}

/** JSON.parse for text from clients: throws SyntaxError also for nesting deeper than JSON_MAX_DEPTH. */
export function parseClientJson(text) {
  if (!shallow(text, JSON_MAX_DEPTH)) throw new SyntaxError('JSON nested too deeply');
  return JSON.parse(text);
}

const JSON_TYPE = /^application\/([a-z.+-]*\+)?json\s*(;|$)/i;

/**
 * The JSON object of the body; an absent body counts as {}. A body must be declared JSON, so that a
 * page of another site cannot send one without the browser asking this service first.
 */
export async function readJsonObject(req, limit = JSON_LIMIT_BYTES) {
  const hasBody = Number(req.headers['content-length'] ?? 0) > 0 || req.headers['transfer-encoding'] !== undefined;
  if (hasBody && !JSON_TYPE.test(req.headers['content-type'] ?? '')) {
    throw new HttpError(415, 'Тело запроса должно быть в формате JSON (Content-Type: application/json)');
  }
  const raw = await readBody(req, limit);
  const text = raw.toString('utf8');
  if (text.trim() === '') return {};
  let value;
  try {
    value = parseClientJson(text);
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

/** Rows per page of a streamed list: a few milliseconds of work for the longest messages. */
export const LIST_PAGE_ROWS = 100;

/**
 * Resolves when the response may take more (at once, or once the client has read what it has), on
 * a later turn of the event loop either way: a local client's socket takes megabytes at once and
 * drains within the same turn, so resolving on 'drain' itself would chain page after page ahead of
 * every other request.
 */
function writable(res, ready) {
  if (res.destroyed) return Promise.resolve(false);
  return new Promise((resolve) => {
    const done = (value) => () => {
      res.off('drain', onDrained);
      res.off('close', onClose);
      resolve(value);
    };
    const onDrain = done(true);
    const onDrained = () => setImmediate(onDrain);
    const onClose = done(false);
    res.once('close', onClose);
    if (ready) setImmediate(onDrain);
    else res.once('drain', onDrained);
  });
}

/**
 * A page of JSON records as SQLite wrote it, made well-formed: text that held a lone surrogate is
 * stored as bytes that are not UTF-8, and is shown the way the same text read into JavaScript shows
 * (each stray byte a U+FFFD).
 */
const wellFormed = (bytes) => (isUtf8(bytes) ? bytes : Buffer.from(bytes.toString('utf8')));

/**
 * Answers 200 with a JSON array of every record that `page(afterId)` hands out, page by page
 * (LIST_PAGE_ROWS records each, the first after id 0): a page is `{ body, last, count }`, its
 * records already encoded and joined by commas (a Buffer; null when empty), the id of its last
 * record and how many it holds. Each page is read and written on a turn of the event loop of its
 * own, and the next waits until the client has taken the last. However long the list, every other
 * request is served in between, and no more than a page is held at once.
 */
export async function sendJsonList(res, page) {
  let { body, last, count } = page(0);
  res.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8' });
  try {
    let ready = res.write('[');
    for (let first = true; count > 0; first = false) {
      if (!first) res.write(',');
      ready = res.write(wellFormed(body));
      if (count < LIST_PAGE_ROWS || !(await writable(res, ready))) break;
      ({ body, last, count } = page(last));
    }
  } catch (error) {
    // Half an answer must not pass for a whole one.
    res.destroy();
    throw error;
  }
  res.end(']');
}

/**
 * A statement's text that reads one page for sendJsonList from `rows` (a query ordered by `id`,
 * with @limit): `record` is the SQL that encodes one of its rows as JSON. The records are written
 * by SQLite straight into the bytes sent, never becoming JavaScript strings and objects: for long
 * messages that is most of the time an answer takes.
 */
export const jsonPageSql = (rows, record) =>
  `SELECT CAST(group_concat(${record}, ',' ORDER BY id) AS BLOB) AS body, max(id) AS last, count(*) AS count FROM (${rows})`;

export function sendJson(res, status, value, headers = {}) {
  // Encoded once: its length and the bytes sent come from the same buffer.
  const body = Buffer.from(JSON.stringify(value ?? {}));
  res.writeHead(status, { ...headers, 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': body.length });
  res.end(body);
}
