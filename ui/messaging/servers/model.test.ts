import { describe, expect, it } from 'vitest';
import type { ServerChannel } from '../../core/api';
import { channelTree, membersText, withParticipant, withoutParticipant } from './model';

const channel = (id: number, type: 'text' | 'voice', categoryId: number | null = null): ServerChannel => ({ id, name: `c${id}`, type, categoryId });

describe('channel tree', () => {
  it('a server without categories lists text and voice channels without headings', () => {
    const tree = channelTree({ channels: [channel(1, 'text'), channel(2, 'voice'), channel(3, 'text')], categories: [] });
    expect([tree.text.map((c) => c.id), tree.voice.map((c) => c.id), tree.headings]).toEqual([[1, 3], [2], false]);
  });
  it('categories in order with their channels; a channel of a deleted category is loose', () => {
    const tree = channelTree({
      channels: [channel(1, 'text', 10), channel(2, 'voice', 20), channel(3, 'text', 99), channel(4, 'voice')],
      categories: [{ id: 20, name: 'B' }, { id: 10, name: 'A' }],
    });
    expect(tree.categories.map((c) => [c.category.name, c.channels.map((x) => x.id)])).toEqual([['B', [2]], ['A', [1]]]);
    expect([tree.text.map((c) => c.id), tree.voice.map((c) => c.id), tree.headings]).toEqual([[3], [4], true]);
  });
});

describe('voice participants', () => {
  it('no duplicates by user id; leaving removes only that user', () => {
    let map = withParticipant(new Map(), 5, { userId: 1, nickname: 'a' });
    map = withParticipant(map, 5, { userId: 1, nickname: 'a again' });
    map = withParticipant(map, 5, { userId: 2, nickname: 'b' });
    expect(map.get(5)?.map((p) => p.nickname)).toEqual(['a', 'b']);
    expect(withoutParticipant(map, 5, 1).get(5)?.map((p) => p.userId)).toEqual([2]);
    expect(withoutParticipant(map, 6, 1)).toBe(map);
  });
});

describe('invitation member count', () => {
  it.each([
    [1, '1 участник'],
    [3, '3 участника'],
    [7, '7 участников'],
    [0, '0 участников'],
    [21, '21 участник'],
  ])('%d', (count, text) => expect(membersText(count)).toBe(text));
});
