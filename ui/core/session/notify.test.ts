import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createNotificationStore, createToastStore } from './notify';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('toasts', () => {
  test('at most 3: the fourth pushes out the oldest', () => {
    const store = createToastStore();
    for (const text of ['a', 'b', 'c', 'd']) store.showToast(text);
    expect(store.getSnapshot().map((t) => t.message)).toEqual(['b', 'c', 'd']);
    expect(store.getSnapshot()[0].type).toBe('info');
  });

  test('exits at 3000 ms and is gone 400 ms later', () => {
    const store = createToastStore();
    store.showToast('saved', 'success');
    vi.advanceTimersByTime(2999);
    expect(store.getSnapshot()[0].exiting).toBe(false);
    vi.advanceTimersByTime(1);
    expect(store.getSnapshot()[0].exiting).toBe(true);
    vi.advanceTimersByTime(399);
    expect(store.getSnapshot()).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(store.getSnapshot()).toHaveLength(0);
  });
});

describe('notifications', () => {
  test('at most 5, newest last; every push is mirrored to the overlay exactly once, with an empty avatar when absent', () => {
    const mirror = vi.fn();
    const store = createNotificationStore(mirror);
    for (let i = 1; i <= 6; i++) store.pushNotification({ title: `t${i}`, body: `b${i}`, avatar: i === 2 ? '/a.png' : undefined });
    expect(store.getSnapshot().map((n) => n.title)).toEqual(['t2', 't3', 't4', 't5', 't6']);
    expect(mirror).toHaveBeenCalledTimes(6);
    expect(mirror.mock.calls[0]).toEqual(['t1', 'b1', '']);
    expect(mirror.mock.calls[1]).toEqual(['t2', 'b2', '/a.png']);
  });

  test('a card from an odd event shows text, so it cannot break the layer', () => {
    const mirror = vi.fn();
    const store = createNotificationStore(mirror);
    store.pushNotification({ title: { first: 'x' }, body: 42, avatar: 7 } as never);
    expect(store.getSnapshot()[0]).toMatchObject({ title: '', body: '42', avatar: null });
    expect(mirror).toHaveBeenCalledWith('', '42', '');
  });

  test('clear removes every card at once', () => {
    const store = createNotificationStore(vi.fn());
    store.pushNotification({ title: 't', body: 'b' });
    store.pushNotification({ title: 't', body: 'b' });
    store.clear();
    expect(store.getSnapshot()).toEqual([]);
  });

  test('a failing overlay does not disturb the page', () => {
    const store = createNotificationStore(() => {
      throw new Error('no overlay');
    });
    expect(() => store.pushNotification({ title: 't', body: 'b' })).not.toThrow();
    expect(store.getSnapshot()).toHaveLength(1);
  });

  test('dismissed after 5000 ms and removed 300 ms later', () => {
    const store = createNotificationStore(() => {});
    store.pushNotification({ title: 't', body: 'b' });
    vi.advanceTimersByTime(4999);
    expect(store.getSnapshot()[0].exiting).toBe(false);
    vi.advanceTimersByTime(1);
    expect(store.getSnapshot()[0].exiting).toBe(true);
    vi.advanceTimersByTime(300);
    expect(store.getSnapshot()).toEqual([]);
  });

  test('a hovered card stays, then goes at the next 500 ms check after the pointer left', () => {
    const store = createNotificationStore(() => {});
    const id = store.pushNotification({ title: 't', body: 'b' });
    store.setHovered(id, true);
    vi.advanceTimersByTime(7000);
    expect(store.getSnapshot()[0].exiting).toBe(false);
    store.setHovered(id, false);
    vi.advanceTimersByTime(499);
    expect(store.getSnapshot()[0].exiting).toBe(false);
    vi.advanceTimersByTime(1);
    expect(store.getSnapshot()[0].exiting).toBe(true);
  });

  test('a click runs its action once and dismisses it; ✕ only dismisses', () => {
    const store = createNotificationStore(() => {});
    const onClick = vi.fn();
    const a = store.pushNotification({ title: 'a', body: '', onClick });
    const b = store.pushNotification({ title: 'b', body: '', onClick });
    store.activate(a);
    store.activate(a);
    store.dismiss(b);
    expect(onClick).toHaveBeenCalledTimes(1);
    expect(store.getSnapshot().every((n) => n.exiting)).toBe(true);
    vi.advanceTimersByTime(300);
    expect(store.getSnapshot()).toEqual([]);
  });
});
