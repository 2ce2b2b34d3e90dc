import { describe, expect, it } from 'vitest';
import type { BroadcastChannel, Post } from '../../core/api';
import { appendUnique } from '../kit/model';
import { changedFields, normalizeSlug, postRows, slugFromName, stepTitle, transliterate } from './model';

describe('slug from a name', () => {
  it.each([
    ['Новости технологий', 'novosti-tehnologiy'],
    ['  Щука и Ёжик  ', 'schuka-i-yozhik'],
    ['Объявления!!! 2026', 'obyavleniya-2026'],
    ['Чай, Шахматы & Юмор', 'chay-shahmaty-yumor'],
    ['My Channel', 'my-channel'],
    ['ЪЬ', ''],
    ['日本語', ''],
    // Cut after the ends are trimmed, as the wizard does; the service refuses the trailing hyphen.
    ['Очень длинное название канала про всё', 'ochen-dlinnoe-nazvanie-kanala-'],
  ])('%j → %j', (name, slug) => expect(slugFromName(name)).toBe(slug));

  it('transliterates every letter of the alphabet', () => {
    expect(transliterate('абвгдеёжзийклмнопрстуфхцчшщъыьэюя')).toBe('abvgdeyozhziyklmnoprstufhtschshschyeyuya');
  });

  it.each([
    ['My-Channel_1', 'my-channel1'],
    ['a b', 'ab'],
    ['x'.repeat(35), 'x'.repeat(30)],
  ])('the slug field keeps %j as %j', (typed, kept) => expect(normalizeSlug(typed)).toBe(kept));

  it('titles the wizard steps', () => expect([0, 1, 2].map(stepTitle)).toEqual(['Этап 01 — Инициализация', 'Этап 02 — Маршрутизация', 'Этап 03 — Описание']));
});

const post = (id: number, at: string, authorId = 1, asChannel = true): Post => ({
  id,
  text: `p${id}`,
  audioUrl: '',
  audioDurationSec: 0,
  asChannel,
  authorId,
  authorNickname: 'a',
  authorAvatar: '',
  created_at: at,
});

describe('posts', () => {
  it('separates days and groups the same author within five minutes', () => {
    const rows = postRows([
      post(1, '2026-03-01T10:00:00'),
      post(2, '2026-03-01T10:04:00'),
      post(3, '2026-03-01T10:05:00', 1, false),
      post(4, '2026-03-01T10:20:00', 1, false),
      post(5, '2026-03-02T10:21:00', 1, false),
    ]);
    expect(rows.map((r) => (r.kind === 'day' ? 'day' : `${r.post.id}${r.grouped ? '+' : ''}`))).toEqual(['day', '1', '2+', '3', '4', 'day', '5']);
  });

  it('appends a post once', () => {
    const list = [post(1, '2026-03-01T10:00:00')];
    expect(appendUnique(appendUnique(list, post(2, '2026-03-01T10:01:00')), post(2, '2026-03-01T10:01:00')).map((p) => p.id)).toEqual([1, 2]);
  });

  it('sends only the changed settings', () => {
    const channel = { name: 'Новости', slug: 'news', description: '', allowComments: true } as BroadcastChannel;
    expect(changedFields(channel, { name: ' Новости ', slug: 'news', description: '', allowComments: true })).toEqual({});
    expect(changedFields(channel, { name: 'Вести', slug: 'news', description: ' о главном ', allowComments: false })).toEqual({ name: 'Вести', description: 'о главном', allowComments: false });
  });
});
