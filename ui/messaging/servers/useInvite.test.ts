import { describe, expect, it, vi } from 'vitest';
import { takeInviteCode } from './useInvite';

describe('invite code from the page address', () => {
  it.each([
    ['?invite=Ab3_x-9Q', 'Ab3_x-9Q'],
    ['?invite=..%2F..%2Fgroups%2F7%2Fjoin', null],
    ['?invite=../../groups/7/join', null],
    ['?invite=a%3Fb', null],
    ['?other=1', null],
  ])('%s → %s, and the query leaves the address', (search, code) => {
    const replaceState = vi.fn();
    expect(takeInviteCode({ search, pathname: '/app/' }, { replaceState })).toBe(code);
    if (search.includes('invite')) expect(replaceState).toHaveBeenCalledWith(null, '', '/app/');
    else expect(replaceState).not.toHaveBeenCalled();
  });
});
