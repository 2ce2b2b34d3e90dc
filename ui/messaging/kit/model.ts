// Pure rules of the message kit shared by direct chats, groups and server channels: one message
// shape for all of them, the rows of a message list (day separators, "Новые сообщения", 5-minute
// grouping), receipts, reply previews, sizes, last-seen texts, plural forms and the voice waveform.
import type { AttachmentType, ChannelMessage, DirectMessage } from '../../core/api';
import { attachmentLabel } from '../../core/attachmentLabel';

/** A message as the kit draws it, whatever conversation it comes from. */
export interface KitMessage {
  id: number;
  senderId: number;
  /** Author's display data (channel and group messages carry them; direct chats give them by MessageActions.authorOf). */
  nickname: string;
  avatar: string | null;
  text: string;
  createdAt: string;
  replyToId: number | null;
  attachmentType: AttachmentType;
  attachmentUrl: string;
  attachmentName: string;
  attachmentSize: number;
  attachmentMeta: string;
  /** Read by the receiver (direct chats). */
  read: boolean;
  readAt: string;
  listenedAt: string;
  /** Sent by this page and not yet confirmed by the service. */
  pending: boolean;
  /** Set when the send failed: the message is not delivered. */
  failed: boolean;
  /** A system line (someone joined) in place of a chat message. */
  systemEvent: string | null;
}

const EMPTY: Omit<KitMessage, 'id' | 'senderId' | 'createdAt'> = {
  nickname: '',
  avatar: null,
  text: '',
  replyToId: null,
  attachmentType: '',
  attachmentUrl: '',
  attachmentName: '',
  attachmentSize: 0,
  attachmentMeta: '',
  read: false,
  readAt: '',
  listenedAt: '',
  pending: false,
  failed: false,
  systemEvent: null,
};

/** A direct message: its author's display data come from the chat (MessageActions.authorOf), not the record. */
export function fromDirect(message: DirectMessage): KitMessage {
  return {
    ...EMPTY,
    id: message.id,
    senderId: message.sender_id,
    text: message.text ?? '',
    createdAt: message.created_at,
    replyToId: message.replyToId ?? null,
    attachmentType: message.attachmentType || '',
    attachmentUrl: message.attachmentUrl || '',
    attachmentName: message.attachmentName || '',
    attachmentSize: Number(message.attachmentSize) || 0,
    attachmentMeta: message.attachmentMeta || '',
    read: Boolean(message.read) || Boolean(message.readAt),
    readAt: message.readAt || '',
    listenedAt: message.listenedAt || '',
  };
}

export function fromChannel(message: ChannelMessage): KitMessage {
  return {
    ...EMPTY,
    id: message.id,
    senderId: message.sender_id,
    nickname: message.nickname || '',
    avatar: message.avatar || null,
    text: message.text ?? '',
    createdAt: message.created_at,
    replyToId: (message as { replyToId?: number | null }).replyToId ?? null,
    attachmentType: message.attachmentType || '',
    attachmentUrl: message.attachmentUrl || '',
    attachmentName: message.attachmentName || '',
    attachmentSize: Number(message.attachmentSize) || 0,
    attachmentMeta: message.attachmentMeta || '',
    read: true,
    systemEvent: message.isSystem ? message.systemEvent || '' : null,
  };
}

/** A local message shown at once while its send runs (negative ids never clash with stored ones). */
export function localMessage(id: number, senderId: number, author: { nickname: string; avatar: string | null }, text: string, replyToId: number | null, now: Date): KitMessage {
  return { ...EMPTY, id: -id, senderId, nickname: author.nickname, avatar: author.avatar, text, replyToId, createdAt: now.toISOString(), pending: true };
}

/** Whether an answer of the service is a stored message record (has a positive id). */
export function isStoredRecord<T extends { id: number }>(value: unknown): value is T {
  return typeof value === 'object' && value !== null && Number((value as { id?: unknown }).id) > 0;
}

/** Appends a message unless one with its id is there already: one message per id. */
export function appendUnique<T extends { id: number }>(list: readonly T[], item: T): T[] {
  return list.some((x) => x.id === item.id) ? (list as T[]) : [...list, item];
}

/** Puts the stored message in place of its local copy (or appends it when the copy is gone). */
export function confirmLocal(list: readonly KitMessage[], localId: number, stored: KitMessage): KitMessage[] {
  const withoutEcho = list.filter((m) => m.id !== stored.id || m.id === localId);
  if (!withoutEcho.some((m) => m.id === localId)) return appendUnique(withoutEcho, stored);
  return withoutEcho.map((m) => (m.id === localId ? stored : m));
}

export const removeIds = (list: readonly KitMessage[], ids: Iterable<number>): KitMessage[] => {
  const gone = new Set(ids);
  return list.filter((m) => !gone.has(m.id));
};

export const GROUP_WINDOW_MS = 5 * 60 * 1000;

/**
 * A reader of local days as keys ("year-month-day"). The bounds of the last day found are kept, so
 * a history read in order builds one Date per day, not one per message.
 */
function localDays(): (time: number) => string {
  let start = 0;
  let end = 0;
  let key = '';
  return (time) => {
    if (Number.isNaN(time)) return '';
    if (time < start || time >= end) {
      const day = new Date(time);
      key = `${day.getFullYear()}-${day.getMonth()}-${day.getDate()}`;
      // The next midnight and this one (the first instant of the day where a clock change skips midnight).
      end = new Date(time).setHours(24, 0, 0, 0);
      start = day.setHours(0, 0, 0, 0);
    }
    return key;
  };
}

// One formatter each: building them per message is what makes a long history slow to open.
const DAY_FORMAT = new Intl.DateTimeFormat('ru-RU', { day: 'numeric', month: 'long', year: 'numeric' });
const CLOCK_FORMAT = new Intl.DateTimeFormat('ru-RU', { hour: '2-digit', minute: '2-digit' });

/** The day separator's text: day, long month and year in Russian. */
export const dayLabel = (iso: string) => DAY_FORMAT.format(new Date(iso));

/** What grouping needs of a message, computed once per message. */
interface GroupKey {
  sender: number;
  day: string;
  time: number;
  reply: boolean;
  system: boolean;
}
function groupKey(m: KitMessage, dayOf: (time: number) => string): GroupKey {
  const time = Date.parse(m.createdAt);
  return { sender: m.senderId, day: dayOf(time), time, reply: m.replyToId !== null, system: m.systemEvent !== null };
}

/** Whether `next` continues the group of `previous`: same sender and day, no reply, within 5 minutes. */
function continues(previous: GroupKey | undefined, next: GroupKey | undefined): boolean {
  if (!previous || !next || previous.system || next.system) return false;
  if (previous.sender !== next.sender || next.reply || previous.day !== next.day) return false;
  const gap = next.time - previous.time;
  return gap >= 0 && gap < GROUP_WINDOW_MS;
}

/** Whether `next` continues the group of `previous` (for lists that choose their own neighbours). */
export function continuesGroup(previous: KitMessage | undefined, next: KitMessage | undefined) {
  const dayOf = localDays();
  return continues(previous && groupKey(previous, dayOf), next && groupKey(next, dayOf));
}

export type Row =
  | { kind: 'day'; key: string; label: string }
  | { kind: 'unread'; key: string }
  | { kind: 'message'; key: string; message: KitMessage; index: number; first: boolean; last: boolean };

/**
 * The rows of a message list: a day separator before the first message of each day, "Новые
 * сообщения" before each run of unread incoming messages (when `markUnread`), and each message
 * with whether it starts and ends its group.
 */
export function buildRows(messages: readonly KitMessage[], ownId: number, markUnread: boolean): Row[] {
  const dayOf = localDays();
  const keys = messages.map((m) => groupKey(m, dayOf));
  const rows: Row[] = [];
  messages.forEach((message, index) => {
    const previous = messages[index - 1];
    const key = keys[index];
    if (!previous || keys[index - 1].day !== key.day) rows.push({ kind: 'day', key: `day-${key.day}-${message.id}`, label: dayLabel(message.createdAt) });
    const unread = markUnread && message.senderId !== ownId && !message.read && message.systemEvent === null;
    const previousUnread = previous && previous.senderId !== ownId && !previous.read;
    if (unread && (!previous || !previousUnread)) rows.push({ kind: 'unread', key: `unread-${message.id}` });
    rows.push({ kind: 'message', key: `m${message.id}`, message, index, first: !continues(keys[index - 1], key), last: !continues(key, keys[index + 1]) });
  });
  return rows;
}

export type Receipt = 'pending' | 'failed' | 'read' | 'sent';

export function receiptOf(message: KitMessage): Receipt {
  if (message.failed) return 'failed';
  if (message.pending) return 'pending';
  return message.readAt || message.read ? 'read' : 'sent';
}

/** Hours and minutes of a message time. */
export const clockTime = (iso: string) => {
  const date = new Date(iso);
  return Number.isNaN(date.getTime()) ? '' : CLOCK_FORMAT.format(date);
};

/** The quoted text of a reply pill: the first 80 characters, or the attachment's label. */
export function quoteText(message: Pick<KitMessage, 'text' | 'attachmentType'>): string {
  if (message.text) return message.text.slice(0, 80);
  return attachmentLabel(message.attachmentType);
}

/** A file size: bytes below 1 KiB, KiB with one decimal below 1 MiB, else MiB with one decimal. */
export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

const SHORT_MONTHS = ['янв', 'фев', 'мар', 'апр', 'мая', 'июн', 'июл', 'авг', 'сен', 'окт', 'ноя', 'дек'];

/** "был(а) …" from the last time seen; empty when it is missing or invalid. */
export function lastSeenText(iso: string | null | undefined, now: number): string {
  const at = iso ? Date.parse(iso) : NaN;
  if (Number.isNaN(at)) return '';
  const seconds = (now - at) / 1000;
  if (seconds < 60) return 'был(а) только что';
  if (seconds < 3600) return `был(а) ${Math.floor(seconds / 60)} мин назад`;
  if (seconds < 86400) return `был(а) ${Math.floor(seconds / 3600)} ч назад`;
  const date = new Date(at);
  return `был(а) ${date.getDate()} ${SHORT_MONTHS[date.getMonth()]}`;
}

/** The Russian plural form for a count: one (1, 21, …), few (2-4, 22-24, …) or many (0, 5-20, 11-14, …). */
export function plural(count: number, one: string, few: string, many: string): string {
  const n = Math.abs(Math.trunc(count));
  const tens = n % 100;
  const units = n % 10;
  if (tens >= 11 && tens <= 14) return many;
  if (units === 1) return one;
  if (units >= 2 && units <= 4) return few;
  return many;
}

/** m:ss of a number of seconds. */
export function formatClock(seconds: number): string {
  const whole = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

export const WAVE_BARS = 32;

/** The 32 bars of a waveform: each segment's peak over the largest peak (at least 0.01). */
export function waveformBars(samples: Float32Array, count = WAVE_BARS): number[] {
  const peaks: number[] = [];
  const size = Math.max(1, Math.floor(samples.length / count));
  for (let bar = 0; bar < count; bar++) {
    let peak = 0;
    const end = Math.min(samples.length, (bar + 1) * size);
    for (let i = bar * size; i < end; i++) peak = Math.max(peak, Math.abs(samples[i]));
    peaks.push(peak);
  }
  const top = Math.max(...peaks);
  return peaks.map((peak) => (top > 0 ? Math.max(0.01, peak / top) : 0.01));
}

/** A bar's height before the waveform is known. */
export const placeholderBar = (t: number) => 0.3 + ((t * 7919) % 70) / 100;

/** Pixels of a bar of value `v`. */
export const barPixels = (v: number) => Math.max(3, Math.round(v * 24));

/** The invite code's own shape; anything else is never sent anywhere. */
export const INVITE_CODE = /^[A-Za-z0-9_-]{4,64}$/;
export const isInviteCode = (code: unknown): code is string => typeof code === 'string' && INVITE_CODE.test(code);

/** The name of a recorded voice file after its container type. */
export const voiceFileName = (mimeType: string, nowMs: number) => `voice-${nowMs}.${mimeType.includes('ogg') ? 'ogg' : 'webm'}`;

/** The first recording format the browser supports, else the recorder's default (''). */
export function recordingFormat(isSupported: (type: string) => boolean): string {
  return ['audio/webm;codecs=opus', 'audio/ogg;codecs=opus', 'audio/webm'].find(isSupported) ?? '';
}

// System lines name the user who joined or left; a server's are its own, not a group's.
const SYSTEM_LINES = {
  server: new Map([
    ['member_joined', 'присоединился(ась) к серверу'],
    ['server_joined', 'присоединился(ась) к серверу'],
    ['member_left', 'покинул(а) сервер'],
    ['member_kicked', 'был(а) удалён(а) с сервера'],
  ]),
  group: new Map([
    ['member_joined', 'вступил(а) в группу'],
    ['server_joined', 'вступил(а) в группу'],
    ['member_left', 'покинул(а) группу'],
    ['member_kicked', 'был(а) удалён(а) из группы'],
  ]),
};

/** The system line of a server channel or a group, or null for kinds that show nothing. */
export function systemText(place: keyof typeof SYSTEM_LINES, message: Pick<KitMessage, 'systemEvent' | 'nickname'>): string | null {
  const line = SYSTEM_LINES[place].get(message.systemEvent ?? '');
  return line ? `${message.nickname || 'Пользователь'} ${line}` : null;
}
