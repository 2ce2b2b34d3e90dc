// Errors that reach the client: an HTTP status and a Russian text sent as { "error": text }.
export class HttpError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

export const badRequest = (message) => new HttpError(400, message);
export const unauthorized = (message = 'Требуется авторизация') => new HttpError(401, message);
export const forbidden = (message = 'Недостаточно прав') => new HttpError(403, message);
export const notFound = (message = 'Не найдено') => new HttpError(404, message);
export const conflict = (message) => new HttpError(409, message);
export const tooLarge = (message = 'Слишком большой запрос') => new HttpError(413, message);
/** 429 with the time after which a retry may succeed (sent as Retry-After). */
export function tooManyRequests(message, retryAfterMs) {
  const error = new HttpError(429, message);
  error.headers = { 'Retry-After': String(Math.max(1, Math.ceil(retryAfterMs / 1000))) };
  return error;
}

/**
 * A refusal in a hub method's own words. The hub answers every HttpError (this one included) with its
 * text as the invocation's error; through REST this would be a 400.
 */
export class HubError extends HttpError {
  constructor(message) {
    super(400, message);
  }
}
