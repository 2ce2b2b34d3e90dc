// Field checks for request bodies. Each returns the clean value or throws a 400 with a Russian text.
import { HttpError, badRequest } from './errors.js';

const CONTROL_CHARS = /[\u0000-\u001f\u007f]/;

/** `pattern`: a regular expression the whole clean value must match. */
export function text(body, key, { label = key, min = 1, max = 1000, optional = false, trim = true, singleLine = true, pattern } = {}) {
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
  if (pattern && !pattern.test(clean)) throw badRequest(`Недопустимое значение поля «${label}»`);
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

/**
 * A hub method's argument checked by one of the body validators above, e.g.
 * `argument(integer, { refusal: 'Канал не найден' })`. `refusal`, when given, is the text of every
 * refusal (hub methods answer in their own short words); else the validator's own text stands.
 */
export function argument(validator, { refusal, ...options } = {}) {
  return (value) => {
    try {
      return validator({ value }, 'value', options);
    } catch (error) {
      if (refusal !== undefined && error instanceof HttpError) throw badRequest(refusal);
      throw error;
    }
  };
}

/** Refuses keys outside `allowed`, so a mistyped field is an error rather than a silent no-op. */
export function onlyKeys(body, allowed) {
  for (const key of Object.keys(body)) {
    if (!allowed.includes(key)) throw badRequest(`Неизвестное поле «${key}»`);
  }
}

/** An integer query parameter from `min` to `max`; `fallback` when it is absent. */
export function queryInteger(query, name, { min, max, fallback }) {
  const raw = query.get(name);
  if (raw === null) return fallback;
  if (!/^[0-9]{1,16}$/.test(raw) || Number(raw) < min || Number(raw) > max) throw badRequest(`Параметр «${name}» должен быть числом от ${min} до ${max}`);
  return Number(raw);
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

// Names people tell apart by eye: logins and nicknames. Two spellings that look alike must compare
// equal, and characters that draw nothing or reorder the text are refused outright.
const HIDDEN = /[\p{Cc}\p{Cf}\p{Co}\p{Cn}\p{Zl}\p{Zp}\p{Default_Ignorable_Code_Point}\u2800]/u;
const VISIBLE = /[\p{L}\p{N}]/u;
// Scripts whose letters are checked for mixing; a letter of any other script counts as its own.
const SCRIPTS = ['Latin', 'Cyrillic', 'Greek', 'Armenian', 'Georgian', 'Hebrew', 'Arabic', 'Han', 'Hiragana', 'Katakana', 'Hangul', 'Bopomofo', 'Thai', 'Devanagari'];
const SCRIPT_TESTS = SCRIPTS.map((script) => [script, new RegExp(`\\p{Script_Extensions=${script}}`, 'u')]);
// Writing systems that mix scripts by nature (Japanese, Korean, Chinese with phonetic notation).
const WRITING_SYSTEMS = { Han: ['Jpan', 'Kore', 'Hanb'], Hiragana: ['Jpan'], Katakana: ['Jpan'], Hangul: ['Kore'], Bopomofo: ['Hanb'] };

/** The scripts a letter may belong to, widened by the writing systems that use them together. */
function scriptsOf(letter) {
  const found = SCRIPT_TESTS.filter(([, test]) => test.test(letter)).map(([script]) => script);
  if (found.length === 0) return new Set([`other:${letter}`]);
  return new Set(found.flatMap((script) => [script, ...(WRITING_SYSTEMS[script] ?? [])]));
}

/** True when the letters of `value` share one script (digits, marks and punctuation belong to all). */
export function singleScript(value) {
  let common = null;
  for (const letter of value.match(/\p{L}/gu) ?? []) {
    const scripts = scriptsOf(letter);
    common = common === null ? scripts : new Set([...common].filter((script) => scripts.has(script)));
    if (common.size === 0) return false;
  }
  return true;
}

/** The comparison key of a name: compatibility forms folded (NFKC), lower case, spaces collapsed. */
export const nameKey = (value) => value.normalize('NFKC').toLowerCase().normalize('NFKC').replace(/\s+/gu, ' ').trim();

/**
 * A login or nickname: text() plus the identity rules. `parts` splits the name into the pieces that
 * must each be written in one script (a whole nickname; each label of an e-mail-like login).
 */
export function name(body, key, { parts = (value) => [value], ...options }) {
  const value = text(body, key, options);
  const label = options.label ?? key;
  if (!value.isWellFormed() || HIDDEN.test(value.normalize('NFKC'))) {
    throw badRequest(`Поле «${label}» содержит невидимые или управляющие символы`);
  }
  if (!VISIBLE.test(value.normalize('NFKC'))) throw badRequest(`Поле «${label}» должно содержать буквы или цифры`);
  if (!parts(value.normalize('NFKC')).every(singleScript)) {
    throw badRequest(`Поле «${label}» смешивает похожие буквы разных алфавитов`);
  }
  return value;
}

// Names of groups, servers, channels, categories, contacts and files: any script and any symbol,
// but nothing that draws nothing, reorders the text around it, or breaks the line it is shown on.
const NAME_BREAKERS = /[\p{Cc}\u2028\u2029\u202a-\u202e\u2066-\u2069]/u;
const DRAWS_SOMETHING = /(?![\p{Default_Ignorable_Code_Point}\u2800])[\p{L}\p{N}\p{P}\p{S}]/u;

/** `value` when it is a name people can see and read as written; else a 400 naming the field. */
export function shownNameText(value, label) {
  if (!value.isWellFormed() || NAME_BREAKERS.test(value)) throw badRequest(`Поле «${label}» содержит недопустимые символы`);
  if (value !== '' && !DRAWS_SOMETHING.test(value)) throw badRequest(`Поле «${label}» состоит из невидимых символов`);
  return value;
}

/** A displayed name other than a login or nickname: text() plus shownNameText(). */
export function shownName(body, key, options = {}) {
  const value = text(body, key, options);
  return value === undefined ? value : shownNameText(value, options.label ?? key);
}

/** The `q` search text as a comparison key ('' for none); control characters are refused. */
export function searchKey(query) {
  const q = query.get('q') ?? '';
  if (!q.isWellFormed() || /\p{Cc}/u.test(q)) throw badRequest('Некорректный поисковый запрос');
  const key = nameKey(q.replace(/[\p{Cf}\p{Default_Ignorable_Code_Point}]/gu, ''));
  if (key.length > 64) throw badRequest('Слишком длинный запрос');
  return key;
}
