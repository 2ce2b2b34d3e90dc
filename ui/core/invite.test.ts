// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { addressWithInvite, INVITE_EVENT, listenForHostInvites } from './invite';

describe('invite address', () => {
  it.each([
    ['zorvane://app/index.html', 'QkVyXa1b', 'zorvane://app/index.html?invite=QkVyXa1b'],
    ['http://127.0.0.1:5080/', 'ab_-9', 'http://127.0.0.1:5080/?invite=ab_-9'],
    ['http://127.0.0.1:5080/?invite=old&x=1', 'newcode', 'http://127.0.0.1:5080/?invite=newcode&x=1'],
    ['http://127.0.0.1:5080/', 'abc', null],
    ['http://127.0.0.1:5080/', 'a'.repeat(65), null],
    ['http://127.0.0.1:5080/', 'ab&cd=1', null],
    ['http://127.0.0.1:5080/', '../../x', null],
    ['http://127.0.0.1:5080/', 42, null],
    ['http://127.0.0.1:5080/', undefined, null],
  ])('%s + %s', (address, code, expected) => {
    expect(addressWithInvite(address, code)).toBe(expected);
  });
});

describe('host invitations', () => {
  afterEach(() => {
    window.history.replaceState(null, '', '/');
    vi.restoreAllMocks();
  });

  it('puts a valid code into the address, ignores the rest, and stops when asked', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const stop = listenForHostInvites();
    window.dispatchEvent(new CustomEvent(INVITE_EVENT, { detail: 'QkVyXa1b' }));
    expect(new URL(window.location.href).searchParams.get('invite')).toBe('QkVyXa1b');

    window.dispatchEvent(new CustomEvent(INVITE_EVENT, { detail: '<img src=x>' }));
    expect(new URL(window.location.href).searchParams.get('invite')).toBe('QkVyXa1b');
    expect(warn).toHaveBeenCalledWith('[APP] ignored an invitation without a valid code');

    stop();
    window.dispatchEvent(new CustomEvent(INVITE_EVENT, { detail: 'another1' }));
    expect(new URL(window.location.href).searchParams.get('invite')).toBe('QkVyXa1b');
  });
});
