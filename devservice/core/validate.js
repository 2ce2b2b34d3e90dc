// Field checks for request bodies. Each returns the clean value or throws a 400 with a Russian text.
import { badRequest } from './errors.js';

const CONTROL_CHARS = /[\u0000-\u001f\u007f]/;

export function text(body, key, { label = key, min = 1, max = 1000, optional = false, trim = true, singleLine = true } = {}) {
  const value = body[key];
  if (value === undefined || value === null) {
    if (optional) return undefined;
    throw badRequest(`Не заполнено поле «${label}»`);
  }
  if (typeof value !== 'string') throw badRequest(`Поле «${label}» должно быть строкой`);
  const clean = trim ? value.trim() : value;
  if (clean.length < min) {
    throw badRequest(min <= 1 ? `Не заполнено поле «${label}»` : `Поле «${label}» должно содержать не меньше ${min} символов`);
  }
  if (clean.length > max) throw badRequest(`Поле «${label}» должно содержать не больше ${max} символов`);
  if (singleLine && CONTROL_CHARS.test(clean)) throw badRequest(`Поле «${label}» содержит недопустимые символы`);
  return clean;
}

export function integer(body, key, { label = key, optional = false, min = 1 } = {}) {
  const value = body[key];
  if (value === undefined || value === null) {
    if (optional) return undefined;
    throw badRequest(`Не заполнено поле «${label}»`);
  }
  if (typeof value !== 'number' || !Number.isSafeInteger(value) || value < min) {
    throw badRequest(`Поле «${label}» должно быть целым числом`);
  }
  return value;
}

export function boolean(body, key, { label = key, optional = false } = {}) {
  const value = body[key];
  if (value === undefined || value === null) {
    if (optional) return undefined;
    throw badRequest(`Не заполнено поле «${label}»`);
  }
  if (typeof value !== 'boolean') throw badRequest(`Поле «${label}» должно быть true или false`);
  return value;
}

export function oneOf(body, key, values, { label = key, optional = false } = {}) {
  const value = body[key];
  if (value === undefined || value === null) {
    if (optional) return undefined;
    throw badRequest(`Не заполнено поле «${label}»`);
  }
  if (!values.includes(value)) throw badRequest(`Недопустимое значение поля «${label}»`);
  return value;
}

/** Refuses keys outside `allowed`, so a mistyped field is an error rather than a silent no-op. */
export function onlyKeys(body, allowed) {
  for (const key of Object.keys(body)) {
    if (!allowed.includes(key)) throw badRequest(`Неизвестное поле «${key}»`);
  }
}

/** A positive integer id from a path segment. */
export function idParam(value) {
  if (!/^[1-9][0-9]{0,15}$/.test(value ?? '') || !Number.isSafeInteger(Number(value))) {
    throw badRequest('Некорректный идентификатор');
  }
  return Number(value);
}

/** Escapes LIKE wildcards; use with ESCAPE '\'. */
export const likePattern = (textValue) => `%${textValue.replace(/[\\%_]/g, (c) => `\\${c}`)}%`;
