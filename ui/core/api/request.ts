// The core of the service client: one JSON request helper with the service's error rule, the media
// address rule and the multipart helpers (plain and with progress). The feature modules beside this
// file build their operations on top of it; screens never build service URLs themselves (except the
// upload with progress, media URLs and avatar/attachment links, which use `serviceBase`).
import { serviceBase } from '../config';
import { readToken } from '../storage';

export interface ApiOptions {
  method?: string;
  body?: unknown;
}

/** Id of a user, message, group, server, channel, category or post, as the caller holds it. */
export type Id = number | string;

/** An answer that carries no record the callers use (an empty object for most writes). */
export type NoAnswer = Record<string, never>;

/** Parses an answer body: empty → {}, JSON → its value, anything else → { error: text }. */
export function parseBody(text: string): unknown {
  if (text === '') return {};
  try {
    return JSON.parse(text);
  } catch {
    return { error: text };
  }
}

function errorText(body: unknown): string | undefined {
  if (!body || typeof body !== 'object') return undefined;
  const { error } = body as { error?: unknown };
  return typeof error === 'string' && error !== '' ? error : undefined;
}

/** A non-success answer of the service, with its status (a network failure is a plain fetch error). */
export class ServiceError extends Error {
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
    this.name = 'ServiceError';
  }
}

/** The service refused the credentials: the stored token is no good any more. */
export const isAuthRejection = (error: unknown) => error instanceof ServiceError && (error.status === 401 || error.status === 403);

interface Answer {
  ok: boolean;
  status: number;
  body: unknown;
}

async function send(path: string, options: ApiOptions, token: string | null): Promise<Answer> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  if (token) headers.Authorization = `Bearer ${token}`;
  const response = await fetch(serviceBase() + path, {
    method: options.method ?? 'GET',
    headers,
    body: options.body === undefined ? undefined : JSON.stringify(options.body),
  });
  return { ok: response.ok, status: response.status, body: parseBody(await response.text()) };
}

/** How long an answer asked for ahead of its screen stands in for a fresh one. */
export const PREFETCH_FRESH_MS = 5000;

// Answers asked for ahead of the screens that read them (while the start-up splash runs). The first
// read of the same path with the same token takes the answer over, once; later reads ask again.
const prefetched = new Map<string, { token: string; at: number; answer: Promise<Answer> }>();

/** Starts reading the given paths with the stored token; without one nothing is asked. */
export function prefetch(paths: string[]): void {
  const token = readToken();
  if (!token) return;
  for (const path of paths) {
    const answer = send(path, {}, token);
    answer.catch(() => {}); // whoever takes it over sees the failure
    prefetched.set(path, { token, at: Date.now(), answer });
  }
}

function takePrefetched(path: string, token: string | null): Promise<Answer> | null {
  const entry = prefetched.get(path);
  if (!entry) return null;
  prefetched.delete(path);
  return entry.token === token && Date.now() - entry.at <= PREFETCH_FRESH_MS ? entry.answer : null;
}

export async function apiRequest<T = unknown>(path: string, options: ApiOptions = {}): Promise<T> {
  const token = readToken();
  const reading = (options.method ?? 'GET') === 'GET';
  const early = reading ? takePrefetched(path, token) : null;
  // An early answer the service could not give (unreachable, 5xx) is asked for again, not shown.
  const taken = early && (await early.then((answer) => (answer.status >= 500 ? null : answer), () => null));
  const { ok, status, body } = taken ?? (await send(path, options, token));
  if (!ok) throw new ServiceError(errorText(body) ?? 'Request failed', status);
  return body as T;
}

// Where the service keeps files it hands out: uploads (avatars, attachments) and music media.
const SERVICE_FILE_PATH = /^\/(?:uploads|api\/music)\/[A-Za-z0-9._~%!$&'()*+,;=:@/?-]*$/;

/**
 * Link to a service-stored file (avatar, attachment, music media), or '' (letter placeholder) when the
 * value is not one of the service's own file paths. Records come from outside: pasted onto the service
 * address, ".evil.example/x.png" or "@evil.example/x" would load from another host and tell it who
 * looked at the row.
 */
export function servicePathUrl(path: unknown): string {
  if (typeof path !== 'string' || !SERVICE_FILE_PATH.test(path) || path.includes('/../')) return '';
  const base = serviceBase();
  try {
    const url = new URL(base + path);
    return url.origin === new URL(base).origin ? url.href : '';
  } catch {
    return '';
  }
}

/**
 * Address of a music cover or audio file: the service's own paths as they are, outside http(s)
 * addresses through the service's proxy, anything else nothing.
 */
export function mediaUrl(url: string | null | undefined): string | null | undefined {
  if (!url) return url;
  if (url.startsWith('/')) return servicePathUrl(url);
  if (!/^https?:\/\/[^/\\]/i.test(url)) return '';
  return `${serviceBase()}/api/music/proxy?url=${encodeURIComponent(url)}`;
}

export const q = encodeURIComponent;
const given = (value: unknown) => value !== undefined && value !== null && value !== '';

/** The keys of `source` among `keys` that are set, in the order of `keys`. */
export function pick(source: object | undefined, keys: string[]): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  const fields = (source ?? {}) as Record<string, unknown>;
  for (const key of keys) if (fields[key] !== undefined) out[key] = fields[key];
  return out;
}

/** A query string of the given values only; empty when none is given. */
export function query(params: Record<string, unknown>): string {
  const parts = Object.entries(params)
    .filter(([, value]) => given(value))
    .map(([key, value]) => `${key}=${q(String(value))}`);
  return parts.length ? `?${parts.join('&')}` : '';
}

export const get = <T>(path: string) => apiRequest<T>(path);
export const post = <T = NoAnswer>(path: string, body?: unknown) => apiRequest<T>(path, { method: 'POST', body });
export const put = <T = NoAnswer>(path: string, body?: unknown) => apiRequest<T>(path, { method: 'PUT', body });
export const patch = <T = NoAnswer>(path: string, body?: unknown) => apiRequest<T>(path, { method: 'PATCH', body });
export const del = <T = NoAnswer>(path: string) => apiRequest<T>(path, { method: 'DELETE' });

/** Appends the fields that are given (not undefined, null or empty), in order, as text. */
export function appendGiven(form: FormData, fields: [string, unknown][]) {
  for (const [key, value] of fields) if (given(value)) form.append(key, String(value));
}

/** A form that starts with `file` and continues with the given fields. */
export function fileForm(file: Blob, fields: [string, unknown][]): FormData {
  const form = new FormData();
  form.append('file', file);
  appendGiven(form, fields);
  return form;
}

/** Sends a multipart form with only the Authorization header (the browser sets the content type). */
export async function sendForm(path: string, form: FormData, authorization: string | null): Promise<{ ok: boolean; text: string }> {
  const response = await fetch(serviceBase() + path, {
    method: 'POST',
    headers: authorization === null ? {} : { Authorization: authorization },
    body: form,
  });
  return { ok: response.ok, text: await response.text() };
}

const storedBearer = () => {
  const token = readToken();
  return token ? `Bearer ${token}` : null;
};

/** Posts a multipart form; fails with the answer's `error`, else with `fallback` (also when the body is not JSON). */
export async function postForm<T>(path: string, form: FormData, fallback: string): Promise<T> {
  const { ok, text } = await sendForm(path, form, storedBearer());
  let body: unknown = null;
  try {
    body = text === '' ? {} : JSON.parse(text);
  } catch {
    body = null;
  }
  if (!ok) throw new Error(errorText(body) ?? fallback);
  return (body ?? {}) as T;
}

/** Answer of the avatar uploads. */
export interface AvatarAnswer {
  avatarUrl: string;
}

/** The avatar form: the file under the given name, else its own name (when `ownNameAllowed`), else "avatar.jpg". */
export function avatarForm(file: Blob, name: string | undefined, ownNameAllowed = true): FormData {
  const own = ownNameAllowed && file instanceof File && file.name ? file.name : '';
  const form = new FormData();
  form.append('avatar', file, name || own || 'avatar.jpg');
  return form;
}

/**
 * Posts a multipart form through a request that reports progress: `onProgress` gets the fraction sent
 * whenever the total is known. Resolves to the parsed JSON answer.
 */
export function postFormWithProgress<T>(path: string, form: FormData, onProgress?: (fraction: number) => void): Promise<T> {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open('POST', serviceBase() + path);
    const token = readToken();
    if (token) xhr.setRequestHeader('Authorization', `Bearer ${token}`);
    xhr.upload.onprogress = (event) => {
      if (event.lengthComputable && event.total > 0) onProgress?.(event.loaded / event.total);
    };
    xhr.onload = () => {
      let body: unknown;
      let parsed = true;
      try {
        body = JSON.parse(xhr.responseText);
      } catch {
        parsed = false;
      }
      if (xhr.status >= 200 && xhr.status < 300) {
        if (parsed) resolve(body as T);
        else reject(new Error('Parse error'));
      } else if (parsed) {
        reject(new Error(errorText(body) ?? 'Upload failed'));
      } else {
        reject(new Error(`Error ${xhr.status}`));
      }
    };
    xhr.onerror = () => reject(new Error('Network error'));
    xhr.send(form);
  });
}
