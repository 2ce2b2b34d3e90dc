// @vitest-environment jsdom
// The outbox's queue: order kept through failures worth retrying, one client id per text however
// often it is sent, refusals leaving the queue, and the queue outliving the page that made it.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ServiceError } from '../../core/api';
import { createOutbox, isTransient, RetryLater, type OutboxEntry } from './outbox';

const chat = { kind: 'direct' as const, userId: 7 };

afterEach(() => {
  localStorage.clear();
  vi.useRealTimers();
});

describe('outbox', () => {
  it.each([
    ['no connection (fetch)', new TypeError('Failed to fetch'), true],
    ['hub not connected', new RetryLater('hub'), true],
    ['time-out', new ServiceError('x', 408), true],
    ['too many requests', new ServiceError('x', 429), true],
    ['token refused (the session decides)', new ServiceError('x', 401), true],
    ['service failing', new ServiceError('x', 502), true],
    ['blocked', new ServiceError('Пользователь ограничил сообщения', 403), false],
    ['bad input', new ServiceError('x', 400), false],
    ['a hub refusal', new Error('Канал не найден'), false],
  ])('%s: retried later = %s', (_name, error, transient) => {
    expect(isTransient(error)).toBe(transient);
  });

  it('sends in typed order, each text under one id however often it is tried, and drops a refused one with its reason', async () => {
    vi.useFakeTimers();
    const attempts: string[] = [];
    const failures: Record<string, unknown[]> = { 'первое': [new TypeError('Failed to fetch'), new ServiceError('busy', 429)], 'второе': [new ServiceError('Вы заблокированы', 403)] };
    const send = async (entry: OutboxEntry) => {
      attempts.push(`${entry.text}:${entry.clientId}`);
      const failure = failures[entry.text]?.shift();
      if (failure) throw failure;
      return { id: attempts.length, text: entry.text };
    };
    const outbox = createOutbox({ userId: 1, retryDelaysMs: [10] });
    const settled: string[] = [];
    outbox.onSettled((entry, result) => settled.push('stored' in result ? `stored ${entry.text}` : `refused ${entry.text}: ${result.refused}`));
    const stop = outbox.start(send);
    const typed = ['первое', 'второе', 'третье'].map((text) => outbox.enqueue(chat, text, null));
    expect(outbox.getSnapshot().map((e) => e.text)).toEqual(['первое', 'второе', 'третье']);
    await vi.runAllTimersAsync();
    stop();

    expect(settled).toEqual(['stored первое', 'refused второе: Вы заблокированы', 'stored третье']);
    const ids = (text: string) => new Set(attempts.filter((a) => a.startsWith(`${text}:`)));
    expect(ids('первое')).toEqual(new Set([`первое:${typed[0].clientId}`]));
    expect(attempts.filter((a) => a.startsWith('первое:'))).toHaveLength(3);
    expect(new Set(typed.map((e) => e.clientId)).size).toBe(3);
    expect(outbox.getSnapshot()).toEqual([]);
    expect(localStorage.getItem('zorvane-outbox-1')).toBeNull();
  });

  it('keeps the queue per account in storage for the next page, which sends it', async () => {
    const first = createOutbox({ userId: 1 });
    first.enqueue(chat, 'после перезапуска', 4);
    createOutbox({ userId: 2 }).enqueue(chat, 'чужое', null);

    const sent: OutboxEntry[] = [];
    const next = createOutbox({ userId: 1 });
    expect(next.getSnapshot().map((e) => [e.text, e.replyToId])).toEqual([['после перезапуска', 4]]);
    const stop = next.start(async (entry) => {
      sent.push(entry);
      return { id: 1 };
    });
    await vi.waitFor(() => expect(next.getSnapshot()).toEqual([]));
    stop();
    expect(sent.map((e) => e.text)).toEqual(['после перезапуска']);
    expect(JSON.parse(localStorage.getItem('zorvane-outbox-2') ?? '[]')).toHaveLength(1);
  });

  it('ignores what it cannot read in storage', () => {
    localStorage.setItem('zorvane-outbox-3', JSON.stringify([{ text: 'без id' }, 5, null, { clientId: 'a', text: 'ok', createdAt: 'now', target: chat, replyToId: null }]));
    expect(createOutbox({ userId: 3 }).getSnapshot().map((e) => e.text)).toEqual(['ok']);
    localStorage.setItem('zorvane-outbox-3', '{broken');
    expect(createOutbox({ userId: 3 }).getSnapshot()).toEqual([]);
  });
});
