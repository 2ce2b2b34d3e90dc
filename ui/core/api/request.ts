// The core of the service client: one `send` for JSON requests and multipart forms (with progress
// when asked) under one error rule, the media address rule and the form helpers. The feature modules
// beside this file build their operations on top of it; screens never build service URLs themselves
// (except media URLs and avatar/attachment links, which use `serviceBase`).
import { serviceBase } from '../config';
import { readToken } from '../storage';

export interface SendOptions {
  /** GET unless given. */
  method?: string;
  /** Gets the fraction of a form sent whenever the total is known. */
  onProgress?: (fraction: number) => void;
  /** What a refusal says when its answer names no `error` (else its text when not JSON, else "Request failed"). */
  fallback?: string;
  /** Sends "Bearer " even when no token is stored (the voice post's form does). */
  bearerAlways?: boolean;
}

/** Id of a user, message, group, server, channel, category or post, as the caller holds it. */
export type Id = number | string;

/** An answer that carries no record the callers use (an empty object for most writes). */
export type NoAnswer = Record<string, never>;

function errorText(body: unknown): string | undefined {
  if (!body || typeof body !== 'object') return undefined;
  const { error } = body as { error?: unknown };
  return typeof error === 'string' && error !== '' ? error : undefined;
}

/**
 * A non-success answer of the service, with its status. No answer at all (the service unreachable)
 * is the platform's TypeError, from a plain request and an upload with progress alike.
 */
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
  status: number;
  text: string;
}

/** A form through a request that reports how much of it is sent. */
function exchangeWithProgress(url: string, method: string, headers: Record<string, string>, form: FormData, onProgress: (fraction: number) => void): Promise<Answer> {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open(method, url);
    for (const [name, value] of Object.entries(headers)) xhr.setRequestHeader(name, value);
    xhr.upload.onprogress = (event) => {
      if (event.lengthComputable && event.total > 0) onProgress(event.loaded / event.total);
    };
    xhr.onload = () => resolve({ status: xhr.status, text: xhr.responseText });
    xhr.onerror = () => reject(new TypeError('Network error'));
    xhr.send(form);
  });
}

/** JSON goes with its content type; a form with only the Authorization header (the browser sets the rest). */
async function exchange(path: string, body: unknown, options: SendOptions, token: string | null): Promise<Answer> {
  const form = body instanceof FormData ? body : null;
  const headers: Record<string, string> = form ? {} : { 'Content-Type': 'application/json' };
  if (token || options.bearerAlways) headers.Authorization = `Bearer ${token ?? ''}`;
  const method = options.method ?? 'GET';
  if (form && options.onProgress) return exchangeWithProgress(serviceBase() + path, method, headers, form, options.onProgress);
  const response = await fetch(serviceBase() + path, { method, headers, body: form ?? (body === undefined ? undefined : JSON.stringify(body)) });
  return { status: response.status, text: await response.text() };
}

/**
 * The answer's record: empty text is an empty one, else its JSON. Anything else fails with a
 * ServiceError: a success that is not JSON with "Parse error", a refusal with its `error`, else the
 * caller's fallback, else its text when not JSON, else "Request failed".
 */
function settle<T>({ status, text }: Answer, fallback: string | undefined): T {
  let body: unknown = {};
  let parsed = true;
  try {
    if (text !== '') body = JSON.parse(text);
  } catch {
    parsed = false;
  }
  if (status >= 200 && status < 300) {
    if (parsed) return body as T;
    throw new ServiceError('Parse error', status);
  }
  const own = parsed ? errorText(body) : undefined;
  throw new ServiceError(own ?? fallback ?? ((!parsed && text) || 'Request failed'), status);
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
    const answer = exchange(path, undefined, {}, token);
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

/**
 * Sends a JSON body or a multipart form to the service and resolves to the answer's record; every
 * refusal fails with a ServiceError (see `settle`). A read may take over the answer asked for early.
 */
export async function send<T = unknown>(path: string, body?: unknown, options: SendOptions = {}): Promise<T> {
  const token = readToken();
  const reading = body === undefined && (options.method ?? 'GET') === 'GET';
  const early = reading ? takePrefetched(path, token) : null;
  // An early answer the service could not give (unreachable, 5xx) is asked for again, not shown.
  const taken = early && (await early.then((answer) => (answer.status >= 500 ? null : answer), () => null));
  return settle<T>(taken ?? (await exchange(path, body, options, token)), options.fallback);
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

export const get = <T>(path: string) => send<T>(path);
export const post = <T = NoAnswer>(path: string, body?: unknown) => send<T>(path, body, { method: 'POST' });
export const put = <T = NoAnswer>(path: string, body?: unknown) => send<T>(path, body, { method: 'PUT' });
export const patch = <T = NoAnswer>(path: string, body?: unknown) => send<T>(path, body, { method: 'PATCH' });
export const del = <T = NoAnswer>(path: string) => send<T>(path, undefined, { method: 'DELETE' });

/** Posts a multipart form; a refusal without its own `error` says `fallback`. */
export const postForm = <T>(path: string, form: FormData, fallback: string, onProgress?: (fraction: number) => void) =>
  send<T>(path, form, { method: 'POST', fallback, onProgress });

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
