// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeHubConnection } from '../test/fakes';
import { createHub } from './hub';
import { createLogger } from './log';

const consoleLines = () =>
  (['error', 'warn', 'log', 'debug'] as const).flatMap((method) =>
    vi.mocked(console[method]).mock.calls.map((call) => `${method}: ${String(call[0])}`),
  );

beforeEach(() => {
  localStorage.clear();
  for (const method of ['error', 'warn', 'log', 'debug'] as const) vi.spyOn(console, method).mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('logger', () => {
  it.each([
    [null, ['error: [X] e', 'warn: [X] w', 'log: [X] i']],
    ['garbage', ['error: [X] e', 'warn: [X] w', 'log: [X] i']],
    ['error', ['error: [X] e']],
    ['warn', ['error: [X] e', 'warn: [X] w']],
    ['info', ['error: [X] e', 'warn: [X] w', 'log: [X] i']],
    ['debug', ['error: [X] e', 'warn: [X] w', 'log: [X] i', 'debug: [X] d']],
  ])('level %j shows %j', (stored, expected) => {
    if (stored !== null) localStorage.setItem('zorvane-log-level', stored);
    const log = createLogger('[X]');
    log.error('e');
    log.warn('w');
    log.info('i');
    log.debug('d');
    expect(consoleLines()).toEqual(expected);
  });

  it('passes details on and reads the level at each line', () => {
    const log = createLogger('[X]');
    log.debug('hidden');
    localStorage.setItem('zorvane-log-level', 'debug');
    log.debug('shown', 1, { a: 2 });
    expect(console.debug).toHaveBeenCalledTimes(1);
    expect(console.debug).toHaveBeenCalledWith('[X] shown', 1, { a: 2 });
  });

  it("the hub's per-invocation line is a debug line; its connection line is not", async () => {
    const hub = createHub({ url: () => 'http://svc/hub', connect: (url, token) => new FakeHubConnection(url, token) });
    await hub.start('t');
    await hub.invoke('SetActive');
    expect(consoleLines()).toEqual(['log: [SignalR] Connected successfully']);
    localStorage.setItem('zorvane-log-level', 'debug');
    await hub.invoke('SetIdle');
    expect(console.debug).toHaveBeenCalledWith('[SignalR] invoke: SetIdle');
  });
});
