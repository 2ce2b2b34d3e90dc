import { describe, expect, it } from 'vitest';
import { EMOJI_CATEGORIES, searchEmojis } from './emoji';

describe('emoji categories', () => {
  it('nine categories with their sizes, no repeats inside one', () => {
    expect(EMOJI_CATEGORIES.map((c) => [c.id, c.emojis.length])).toEqual([
      ['smileys', 103], ['gestures', 58], ['hearts', 29], ['animals', 114], ['food', 116], ['travel', 63], ['objects', 69], ['symbols', 86], ['flags', 100],
    ]);
    for (const c of EMOJI_CATEGORIES) expect(new Set(c.emojis).size).toBe(c.emojis.length);
  });
  it('search by category name or by the emoji itself', () => {
    expect(searchEmojis('серд')).toContain('💔');
    expect(searchEmojis('🐱')).toEqual(['🐱']);
    expect(searchEmojis('  ')).toEqual([]);
  });
});
