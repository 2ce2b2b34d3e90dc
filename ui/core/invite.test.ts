// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { addressWithInvite, addressWithOpen, INVITE_EVENT, LINK_ADDRESS_EVENT, listenForHostLinks, OPEN_EVENT } from './invite';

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

describe('group or channel address', () => {
  it.each([
    ['zorvane://app/index.html', 'pets-club', 'zorvane://app/index.html?open=pets-club'],
    ['http://127.0.0.1:5080/?open=old', 'abc', 'http://127.0.0.1:5080/?open=abc'],
    ['http://127.0.0.1:5080/', 'ab', null],
    ['http://127.0.0.1:5080/', 'Pets', null],
    ['http://127.0.0.1:5080/', '-abc', null],
    ['http://127.0.0.1:5080/', '../x/y', null],
    ['http://127.0.0.1:5080/', 'a'.repeat(31), null],
    ['http://127.0.0.1:5080/', null, null],
  ])('%s + %s', (address, slug, expected) => {
    expect(addressWithOpen(address, slug)).toBe(expected);
  });
});

describe('host links', () => {
  afterEach(() => {
    window.history.replaceState(null, '', '/');
    vi.restoreAllMocks();
  });

  it('puts a valid code or address into the page address, ignores the rest, and stops when asked', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const told = vi.fn();
    window.addEventListener(LINK_ADDRESS_EVENT, told);
    const stop = listenForHostLinks();
    window.dispatchEvent(new CustomEvent(INVITE_EVENT, { detail: 'QkVyXa1b' }));
    expect(new URL(window.location.href).searchParams.get('invite')).toBe('QkVyXa1b');
    window.dispatchEvent(new CustomEvent(OPEN_EVENT, { detail: 'pets-club' }));
    expect(new URL(window.location.href).searchParams.get('open')).toBe('pets-club');
    window.dispatchEvent(new CustomEvent(OPEN_EVENT, { detail: 'Pets/../x' }));
    expect(warn).toHaveBeenCalledWith('[APP] ignored a link without a valid address');
    // The shell hears of each accepted link only.
    expect(told).toHaveBeenCalledTimes(2);
    window.removeEventListener(LINK_ADDRESS_EVENT, told);

    window.dispatchEvent(new CustomEvent(INVITE_EVENT, { detail: '<img src=x>' }));
    expect(new URL(window.location.href).searchParams.get('invite')).toBe('QkVyXa1b');
    expect(warn).toHaveBeenCalledWith('[APP] ignored an invitation without a valid code');

    stop();
    window.dispatchEvent(new CustomEvent(INVITE_EVENT, { detail: 'another1' }));
    expect(new URL(window.location.href).searchParams.get('invite')).toBe('QkVyXa1b');
  });
});
