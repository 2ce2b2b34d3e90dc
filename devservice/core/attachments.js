// Attachments of chat messages (direct, group and server channels alike): the attachment type of
// an uploaded file, the music metadata, and music sent from the catalogue or from another chat.
// Addresses a client sends are kept only when they are this service's own stored media.
import { badRequest } from './errors.js';
import { idParam, onlyKeys, shownNameText, text } from './validate.js';
import { splitFileName } from '../music/catalogue.js';

export const ATTACHMENT_TYPES = ['image', 'audio', 'video', 'music', 'file'];
/** What a list or a notification shows for a message that is only an attachment. */
export const ATTACHMENT_PREVIEW = { image: '📷 Фото', audio: '🎙 Голосовое', video: '🎬 Видео', music: '🎵 Музыка', file: '📎 Файл' };
/** Uploads to chats: up to 50 MB. */
export const ATTACHMENT_MAX_BYTES = 50 * 1024 * 1024;

const FITS = { image: /^image\//, audio: /^audio\//, music: /^audio\//, video: /^(video\/|audio\/webm)/, file: /./ };
const MEDIA_PATH = /^\/(uploads\/[a-z]+\/[A-Za-z0-9_-]{8,64}\.[a-z0-9]{1,5}|api\/music\/(audio|cover)\/[0-9a-f]{16})$/;
const META_KEYS = ['title', 'artist', 'cover', 'duration', 'trackId', 'source'];

/** The attachment columns of a message row (@type, @url, @name, @size, @meta), null without one. */
export const attachmentColumns = (attachment) => ({
  type: attachment?.type ?? null,
  url: attachment?.url ?? null,
  name: attachment?.name ?? null,
  size: attachment?.size ?? null,
  meta: attachment?.meta ?? null,
});

/**
 * Lets `files` count the files a table of messages refers to: the attachment itself and the cover
 * its music metadata names.
 */
export function referToAttachments(files, table) {
  files.referredBy(table, 'attachment_url');
  files.referredBy(table, 'attachment_meta', 'cover');
}

/** The stored files a message row's attachment refers to (for files.release). */
export function attachmentFiles(row) {
  let cover;
  try {
    cover = JSON.parse(row.attachment_meta || '{}')?.cover;
  } catch {
    cover = undefined;
  }
  return [row.attachment_url, cover];
}

/** The attachment fields of a message record, read back from a row's attachment columns. */
export const attachmentFields = (row) => ({
  attachmentType: row.attachment_type ?? '',
  attachmentUrl: row.attachment_url ?? '',
  attachmentName: row.attachment_name ?? '',
  attachmentSize: row.attachment_size ?? 0,
  attachmentMeta: row.attachment_meta ?? '',
});

/** The same attachment fields as JSON object members in SQL (for json_object), from the same columns. */
export const ATTACHMENT_FIELDS_SQL = `'attachmentType', COALESCE(attachment_type, ''), 'attachmentUrl', COALESCE(attachment_url, ''),
  'attachmentName', COALESCE(attachment_name, ''), 'attachmentSize', COALESCE(attachment_size, 0),
  'attachmentMeta', COALESCE(attachment_meta, '')`;

/** A service path of stored media, or '' for anything else (outside addresses included). */
export const ownMediaPath = (value) => (typeof value === 'string' && MEDIA_PATH.test(value) ? value : '');

/**
 * The type of an uploaded attachment: the declared one when the stored content fits it, else the
 * one its content type tells ("file" for anything that is not a picture, sound or video).
 */
export function uploadedAttachmentType(declared, contentType) {
  if (declared && !ATTACHMENT_TYPES.includes(declared)) throw badRequest('Неизвестный тип вложения');
  if (declared && FITS[declared].test(contentType)) return declared;
  return ['image', 'audio', 'video'].find((type) => contentType.startsWith(`${type}/`)) ?? 'file';
}

/**
 * Music metadata as stored: known keys with short texts, the cover only as stored media the sender
 * may name (`mayName(path)`).
 */
export function musicMeta(fields, mayName) {
  const meta = {};
  for (const key of META_KEYS) {
    const value = fields[key];
    if (value === undefined || value === null) continue;
    if (typeof value !== 'string' && typeof value !== 'number') throw badRequest(`Поле «${key}» должно быть строкой`);
    meta[key] = String(value).trim().slice(0, 300);
  }
  if ('cover' in meta) meta.cover = mayName(ownMediaPath(meta.cover)) ? ownMediaPath(meta.cover) : '';
  return meta;
}

/**
 * The attachment metadata text of an upload: the client's JSON (cleaned), or for music without
 * one, title and artist from the file name ("Artist — Title.mp3").
 */
export function uploadedMeta(type, metaText, fileName, mayName) {
  if (metaText) {
    let parsed;
    try {
      parsed = JSON.parse(metaText);
    } catch {
      throw badRequest('Поле «attachmentMeta» должно быть JSON-объектом');
    }
    if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) throw badRequest('Поле «attachmentMeta» должно быть JSON-объектом');
    return JSON.stringify(musicMeta(parsed, mayName));
  }
  if (type !== 'music') return '';
  return JSON.stringify({ ...splitFileName(fileName), cover: '', duration: '', source: 'upload' });
}

/**
 * The attachment of a music message sent by track (body: `trackId`, `title`, `artist`,
 * `audioUrl`, `cover`, `duration`): a catalogue track is taken from the catalogue `music`
 * (whatever the client says about it); any other track must be this service's own media that the
 * sender may name (`mayName(path)`: a file they stored themselves).
 */
export async function sentMusic(body, music, mayName) {
  if (!['string', 'number', 'undefined'].includes(typeof body.trackId)) throw badRequest('Поле «trackId» должно быть строкой');
  const trackId = String(body.trackId ?? '').slice(0, 600);
  const track = await music.find(trackId);
  const meta = track
    ? { title: track.title, artist: track.artist, cover: track.coverUrl, duration: track.duration, trackId: track.id, source: 'catalogue' }
    : { ...musicMeta(body, mayName), trackId, source: 'chat' };
  const url = track ? track.audioUrl : ownMediaPath(body.audioUrl);
  if (!track && url && !mayName(url)) throw badRequest('Можно отправить только свой файл');
  if (!url) throw badRequest('Трек не найден: можно отправить трек каталога или музыку из чата');
  if (!meta.title) throw badRequest('Не заполнено поле «title»');
  const name = shownNameText(meta.artist ? `${meta.artist} — ${meta.title}` : meta.title, 'title');
  return { type: 'music', url, name, size: 0, meta: JSON.stringify(meta) };
}

/** The shown name of an uploaded file: checked like every shown name, at most 255 characters. */
const fileName = (name) => [...shownNameText(name, 'Имя файла')].slice(0, 255).join('') || 'file';

/**
 * Receives a chat upload of the request's user (form: `file`, then `text`, `replyToId`,
 * `attachmentMeta`, `attachmentType` and the chat's own `extraFields`), streaming the file to disk,
 * and hands { fields, text, replyToId, attachment } to `store`. Any refusal, then or in `store`,
 * deletes the stored file.
 */
export async function receiveAttachment(files, ctx, extraFields, store) {
  const me = ctx.user.id;
  const { fields, file } = await files.receive(ctx.req, { kind: 'messages', maxBytes: ATTACHMENT_MAX_BYTES, tooLargeText: 'Файл слишком большой (не больше 50 МБ)' }, me);
  if (!file) throw badRequest('Файл не передан');
  try {
    onlyKeys(fields, [...extraFields, 'text', 'replyToId', 'attachmentMeta', 'attachmentType']);
    const type = uploadedAttachmentType(fields.attachmentType, file.type);
    return await store({
      fields,
      // Form fields are texts; ids come as decimal texts.
      text: text(fields, 'text', { label: 'Текст', min: 0, max: 4000, singleLine: false, optional: true }) ?? '',
      replyToId: fields.replyToId ? idParam(fields.replyToId) : undefined,
      attachment: { type, url: file.url, name: fileName(file.name), size: file.size, meta: uploadedMeta(type, fields.attachmentMeta, file.name, files.nameableBy(me)) },
    });
  } catch (error) {
    await files.release(file.url);
    throw error;
  }
}
