// REST routing: "METHOD /api/path/:param" patterns, authentication by default, errors as
// { "error": text } with a 4xx status. A handler returns the answer object (or nothing for {}).
import { HttpError, notFound } from './errors.js';
import { readJsonObject, readMultipart, sendJson } from './http.js';
import { idParam } from './validate.js';


function compile(pattern) {
  const names = [];
  const source = pattern
    .split('/')
    .map((part) => {
      if (!part.startsWith(':')) return part.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
      names.push(part.slice(1));
      return '([^/]+)';
    })
    .join('/');
  return { regex: new RegExp(`^${source}$`), names };
}

export class Router {
  /** limitSends(userId) throws a 429 once the user has sent too much too fast. */
  constructor({ authenticate, log, limitSends }) {
    this.routes = [];
    this.authenticate = authenticate;
    this.log = log;
    this.limitSends = limitSends;
  }

  /**
   * options.auth (default true): the request needs a valid bearer token; the user is `ctx.user`.
   * options.send: the request sends something (a message, post, comment or upload) and counts
   * against the user's sending rate before anything of it is read.
   */
  add(method, pattern, handler, { auth = true, send = false } = {}) {
    this.routes.push({ method, ...compile(pattern), handler, auth, send, pattern });
  }
  get(pattern, handler, options) {
    this.add('GET', pattern, handler, options);
  }
  post(pattern, handler, options) {
    this.add('POST', pattern, handler, options);
  }
  put(pattern, handler, options) {
    this.add('PUT', pattern, handler, options);
  }
  patch(pattern, handler, options) {
    this.add('PATCH', pattern, handler, options);
  }
  delete(pattern, handler, options) {
    this.add('DELETE', pattern, handler, options);
  }

  /** Answers the request if a route's path matches; returns false when no route's path does. */
  async handle(req, res, url) {
    const path = url.pathname;
    let pathMatched = false;
    for (const route of this.routes) {
      const match = route.regex.exec(path);
      if (!match) continue;
      pathMatched = true;
      if (route.method !== req.method) continue;
      const params = {};
      route.names.forEach((name, i) => {
        try {
          params[name] = decodeURIComponent(match[i + 1]);
        } catch {
          params[name] = '';
        }
      });
      await this.run(route, req, res, url, params);
      return true;
    }
    if (pathMatched) {
      req.resume();
      sendJson(res, 405, { error: 'Метод не поддерживается' });
      return true;
    }
    return false;
  }

  async run(route, req, res, url, params) {
    const ctx = {
      req,
      res,
      params,
      query: url.searchParams,
      user: null,
      status: 200,
      /** A positive integer path parameter. */
      id: (name) => idParam(params[name]),
      /** The JSON body; `limit` in bytes for routes that take only a few short fields. */
      json: (limit) => readJsonObject(req, limit),
      form: (limit) => readMultipart(req, limit),
    };
    try {
      if (route.auth) ctx.user = this.authenticate(req);
      if (route.send) this.limitSends(ctx.user.id);
      const answer = await route.handler(ctx);
      if (!res.headersSent) sendJson(res, ctx.status, answer ?? {});
    } catch (error) {
      req.resume();
      if (res.headersSent) return;
      if (error instanceof HttpError) {
        sendJson(res, error.status, { error: error.message }, error.headers);
      } else {
        this.log(`[devservice] ${req.method} ${route.pattern} failed: ${error?.stack || error}`);
        sendJson(res, 500, { error: 'Внутренняя ошибка сервера' });
      }
    }
  }
}

export const routeNotFound = (res) => sendJson(res, 404, { error: notFound().message });
