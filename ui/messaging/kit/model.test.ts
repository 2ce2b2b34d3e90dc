import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import {
  appendUnique,
  barPixels,
  buildRows,
  confirmLocal,
  formatClock,
  formatSize,
  isInviteCode,
  lastSeenText,
  plural,
  quoteText,
  receiptOf,
  systemText,
  waveformBars,
  type KitMessage,
} from './model';

const base: KitMessage = {
  id: 1,
  senderId: 2,
  nickname: 'Анна',
  avatar: null,
  text: 'привет',
  createdAt: '2026-03-10T12:00:00',
  replyToId: null,
  attachmentType: '',
  attachmentUrl: '',
  attachmentName: '',
  attachmentSize: 0,
  attachmentMeta: '',
  read: true,
  readAt: '',
  listenedAt: '',
  pending: false,
  failed: false,
  systemEvent: null,
};
const msg = (id: number, fields: Partial<KitMessage> = {}): KitMessage => ({ ...base, id, ...fields });
const shape = (messages: KitMessage[], ownId = 1) =>
  buildRows(messages, ownId, true).map((row) => (row.kind === 'message' ? `${row.message.id}${row.first ? '<' : ''}${row.last ? '>' : ''}` : row.kind));

describe('rows of a message list', () => {
  // Each row: the messages, and the rows as "id" with "<" starting and ">" ending a group.
  const cases: [string, KitMessage[], string[]][] = [
    ['4 minutes apart group', [msg(1), msg(2, { createdAt: '2026-03-10T12:04:00' })], ['day', '1<', '2>']],
    ['6 minutes apart do not', [msg(1), msg(2, { createdAt: '2026-03-10T12:06:00' })], ['day', '1<>', '2<>']],
    ['exactly 5 minutes do not', [msg(1), msg(2, { createdAt: '2026-03-10T12:05:00' })], ['day', '1<>', '2<>']],
    ['across midnight a separator, no group', [msg(1, { createdAt: '2026-03-10T23:58:00' }), msg(2, { createdAt: '2026-03-11T00:01:00' })], ['day', '1<>', 'day', '2<>']],
    ['a reply never groups', [msg(1), msg(2, { replyToId: 1, createdAt: '2026-03-10T12:01:00' })], ['day', '1<>', '2<>']],
    ['another sender breaks the group', [msg(1), msg(2, { senderId: 1, createdAt: '2026-03-10T12:01:00' })], ['day', '1<>', '2<>']],
    ['a run of unread incoming starts with the divider', [msg(1, { senderId: 1 }), msg(2, { read: false }), msg(3, { read: false })], ['day', '1<>', 'unread', '2<', '3>']],
    ['unread after read gets the divider, mine in between splits runs', [msg(1, { read: false }), msg(2, { senderId: 1 }), msg(3, { read: false })], ['day', 'unread', '1<>', '2<>', 'unread', '3<>']],
    ['my own messages are never "new"', [msg(1, { senderId: 1, read: false })], ['day', '1<>']],
  ];
  it.each(cases)('%s', (_name, messages, expected) => expect(shape(messages)).toEqual(expected));
});

describe('day separators across clock changes', () => {
  // São Paulo's clocks skipped midnight on 2018-11-04 (the day began at 01:00) and went back from
  // midnight to 23:00 on 2019-02-17 (the evening of the 16th ran twice).
  beforeAll(() => void vi.stubEnv('TZ', 'America/Sao_Paulo'));
  afterAll(() => void vi.unstubAllEnvs());
  const at = (id: number, createdAt: string) => msg(id, { createdAt });
  const cases: [string, KitMessage[], string[]][] = [
    ['the day without a midnight ends at the next one', [at(1, '2018-11-04T12:00:00-02:00'), at(2, '2018-11-05T00:30:00-02:00')], ['day', '1<>', 'day', '2<>']],
    ['the last minutes before the skipped midnight are the day before', [at(1, '2018-11-03T23:58:00-03:00'), at(2, '2018-11-04T01:01:00-02:00')], ['day', '1<>', 'day', '2<>']],
    ['the evening that ran twice is one day', [at(1, '2019-02-16T23:58:00-02:00'), at(2, '2019-02-16T23:01:00-03:00'), at(3, '2019-02-17T00:01:00-03:00')], ['day', '1<', '2>', 'day', '3<>']],
  ];
  it.each(cases)('%s', (_name, messages, expected) => expect(shape(messages)).toEqual(expected));
  it('the zone is in effect', () => expect(new Date('2018-11-04T12:00:00-02:00').getHours()).toBe(12));
});

describe('message list updates', () => {
  it('one message per id: the echo of a stored message is not added twice', () => {
    const list = appendUnique([msg(1)], msg(1, { text: 'echo' }));
    expect(list.map((m) => m.text)).toEqual(['привет']);
  });
  it('a confirmed local copy is replaced by the stored message, and its earlier echo goes', () => {
    const local = msg(-5, { pending: true });
    const stored = msg(9);
    expect(confirmLocal([msg(1), local], -5, stored).map((m) => m.id)).toEqual([1, 9]);
    expect(confirmLocal([msg(1), local, stored], -5, stored).map((m) => m.id)).toEqual([1, 9]);
    expect(confirmLocal([msg(1)], -5, stored).map((m) => m.id)).toEqual([1, 9]);
  });
});

describe('formats', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [1024 * 1024 - 1, '1024.0 KB'],
    [5 * 1024 * 1024, '5.0 MB'],
  ])('size %d is %s', (bytes, text) => expect(formatSize(bytes)).toBe(text));

  const now = Date.parse('2026-03-10T12:00:00Z');
  it.each([
    [null, ''],
    ['not a time', ''],
    ['2026-03-10T12:05:00Z', 'был(а) только что'],
    ['2026-03-10T11:59:30Z', 'был(а) только что'],
    ['2026-03-10T11:15:00Z', 'был(а) 45 мин назад'],
    ['2026-03-10T09:00:00Z', 'был(а) 3 ч назад'],
    ['2026-03-02T10:00:00Z', 'был(а) 2 мар'],
  ])('last seen %s is "%s"', (iso, text) => expect(lastSeenText(iso, now)).toBe(text));

  it.each([
    [1, 'участник'],
    [3, 'участника'],
    [7, 'участников'],
    [0, 'участников'],
    [11, 'участников'],
    [14, 'участников'],
    [21, 'участник'],
    [22, 'участника'],
    [112, 'участников'],
  ])('%d %s', (count, word) => expect(plural(count, 'участник', 'участника', 'участников')).toBe(word));

  it.each([
    [0, '0:00'],
    [65.9, '1:05'],
    [300, '5:00'],
    [Infinity, '0:00'],
  ])('clock %d is %s', (seconds, text) => expect(formatClock(seconds)).toBe(text));

  it.each([
    [{ text: 'x'.repeat(100), attachmentType: '' as const }, 'x'.repeat(80)],
    [{ text: '', attachmentType: 'audio' as const }, '🎙 Голосовое'],
    [{ text: '', attachmentType: 'image' as const }, '📷 Фото'],
    [{ text: '', attachmentType: 'music' as const }, '🎵 Музыка'],
    [{ text: '', attachmentType: '' as const }, ''],
  ])('quote %#', (message, text) => expect(quoteText(message)).toBe(text));

  it.each([
    [{ pending: true }, 'pending'],
    [{ failed: true, pending: true }, 'failed'],
    [{ read: false }, 'sent'],
    [{ read: false, readAt: '2026-03-10T12:00:00Z' }, 'read'],
    [{ read: true }, 'read'],
  ])('receipt %#', (fields, receipt) => expect(receiptOf(msg(1, fields))).toBe(receipt));
});

describe('system lines: a server and a group each in their own words', () => {
  it.each([
    ['server', 'member_joined', 'anna', 'anna присоединился(ась) к серверу'],
    ['server', 'server_joined', '', 'Пользователь присоединился(ась) к серверу'],
    ['server', 'member_left', 'anna', 'anna покинул(а) сервер'],
    ['server', 'member_kicked', 'anna', 'anna был(а) удалён(а) с сервера'],
    ['group', 'member_joined', 'anna', 'anna вступил(а) в группу'],
    ['group', 'server_joined', 'anna', 'anna вступил(а) в группу'],
    ['group', 'member_left', 'anna', 'anna покинул(а) группу'],
    ['group', 'member_kicked', '', 'Пользователь был(а) удалён(а) из группы'],
    ['server', 'pinned', 'anna', null],
    ['group', 'constructor', 'anna', null],
  ] as const)('%s %s', (place, systemEvent, nickname, line) => expect(systemText(place, { systemEvent, nickname })).toBe(line));
});

describe('waveform', () => {
  it('each bar is its segment peak over the largest, at least 0.01; pixels at least 3', () => {
    const samples = new Float32Array(64);
    samples[0] = -0.5;
    samples[2] = 0.25;
    samples[63] = 0.1;
    const bars = waveformBars(samples);
    expect(bars.length).toBe(32);
    expect(bars[0]).toBe(1);
    expect(bars[1]).toBe(0.5);
    expect(bars[2]).toBe(0.01);
    expect(bars[31]).toBeCloseTo(0.2);
    expect([barPixels(1), barPixels(0.5), barPixels(0.01)]).toEqual([24, 12, 3]);
  });
});

describe('invite codes', () => {
  it.each([
    ['Ab3_x-9Q', true],
    ['../../groups/7/join', false],
    ['abc', false],
    ['a?b=c&d', false],
    ['x'.repeat(65), false],
  ])('%s → %s', (code, valid) => expect(isInviteCode(code)).toBe(valid));
});
