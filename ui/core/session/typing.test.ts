import { describe, expect, test } from 'vitest';
import { activeTypers, addTyping, createTypingThrottle, keyOfTypingEvent, typingText, type TypingBuckets } from './typing';

describe('typing', () => {
  test.each([
    [[], ''],
    [['anna'], 'anna печатает...'],
    [['anna', 'boris'], 'anna и boris печатают...'],
    [['anna', 'boris', 'vera'], '3 человек печатают...'],
    [['a', 'b', 'c', 'd', 'e'], '5 человек печатают...'],
  ])('text for %j', (names, expected) => {
    expect(typingText(names.map((nickname) => ({ nickname })))).toBe(expected);
  });

  test('keys: a direct chat by the typing user, others by their target', () => {
    expect(keyOfTypingEvent({ userId: 7, nickname: 'a', targetType: 'dm', targetId: 3 })).toBe('dm:7');
    expect(keyOfTypingEvent({ userId: 7, nickname: 'a', targetType: 'group', targetId: 3 })).toBe('group:3');
    expect(keyOfTypingEvent({ userId: 7, nickname: 'a', targetType: 'channel', targetId: 12 })).toBe('channel:12');
  });

  test('entries expire 4000 ms after the last event of their user; a repeat renews without duplicating', () => {
    let buckets: TypingBuckets = {};
    buckets = addTyping(buckets, 'group:1', 2, 'anna', 1000);
    buckets = addTyping(buckets, 'group:1', 3, 'boris', 2000);
    buckets = addTyping(buckets, 'group:1', 2, 'anna', 3000);
    expect(buckets['group:1']).toHaveLength(2);
    expect(typingText(activeTypers(buckets, 'group:1', 99, 4999))).toBe('boris и anna печатают...');
    expect(typingText(activeTypers(buckets, 'group:1', 99, 6000))).toBe('anna печатает...');
    expect(typingText(activeTypers(buckets, 'group:1', 99, 7000))).toBe('');
    // The user's own entry (another device) never shows.
    buckets = addTyping(buckets, 'group:1', 99, 'me', 7000);
    expect(activeTypers(buckets, 'group:1', 99, 7001)).toEqual([]);
  });

  test('notifyTyping lets one call through per 3000 ms', () => {
    let now = 0;
    let sent = 0;
    const notify = createTypingThrottle(() => sent++, 3000, () => now);
    for (now = 0; now <= 6500; now += 100) notify();
    expect(sent).toBe(3); // at 0, 3000 and 6000
  });
});
