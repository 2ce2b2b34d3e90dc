import { describe, expect, test } from 'vitest';
import { formatRowTime } from './timeFormat';

describe('formatRowTime', () => {
  // Local times, so the table holds in any time zone.
  const now = new Date(2026, 11, 15, 14, 30); // Tuesday 15 December 2026
  const at = (...parts: [number, number, number, number?, number?]) => new Date(...parts).toISOString();

  test.each([
    ['missing', undefined, ''],
    ['empty', '', ''],
    ['invalid', 'not a time', ''],
    ['today, morning', at(2026, 11, 15, 9, 5), '09:05'],
    ['today, just after midnight', at(2026, 11, 15, 0, 1), '00:01'],
    ['a little in the future (clock skew)', at(2026, 11, 15, 14, 31), '14:31'],
    ['yesterday, late evening', at(2026, 11, 14, 23, 59), 'Вчера'],
    ['yesterday, just after midnight', at(2026, 11, 14, 0, 0), 'Вчера'],
    ['two days ago', at(2026, 11, 13, 12, 0), 'вс'],
    ['six days ago', at(2026, 11, 9, 12, 0), 'ср'],
    ['seven days ago', at(2026, 11, 8, 12, 0), '8 дек.'],
    ['earlier this year', at(2026, 0, 3, 8, 0), '3 янв.'],
    ['last year', at(2025, 11, 31, 8, 0), '31.12.25'],
    ['long ago', at(2019, 4, 7, 8, 0), '07.05.19'],
  ])('%s', (_name, iso, expected) => {
    expect(formatRowTime(iso, now)).toBe(expected);
  });
});
