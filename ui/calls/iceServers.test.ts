import { afterEach, describe, expect, it, vi } from 'vitest';
import { forgetServiceTurn, iceServers, refreshIceServers } from './iceServers';
import { withServiceTurn } from './model';

const stun = { urls: ['stun:stun.test:19302'] };
const built = { urls: ['turn:relay.test:3478', 'turns:relay.test:5349'], username: 'zorvane', credential: 'built-pair' };
const offer = { urls: ['turn:10.0.0.1:3478'], username: '1700000000:7', credential: 'signed', ttl: 3600 };

describe('withServiceTurn', () => {
  it.each([
    ['replaces the TURN entries and keeps STUN', [stun, built], [stun, { urls: offer.urls, username: offer.username, credential: offer.credential }]],
    ['adds the relay to a list that had none', [stun], [stun, { urls: offer.urls, username: offer.username, credential: offer.credential }]],
    ['an entry mixing STUN and TURN URLs goes as a whole', [{ urls: ['stun:x', 'turn:x'] }], [{ urls: offer.urls, username: offer.username, credential: offer.credential }]],
  ])('%s', (_, configured, expected) => {
    expect(withServiceTurn(configured, offer)).toEqual(expected);
  });

  it('keeps the configured list when the offer names no relay URL', () => {
    expect(withServiceTurn([stun, built], { ...offer, urls: ['stun:10.0.0.1:3478'] })).toEqual([stun, built]);
  });
});

describe('iceServers', () => {
  afterEach(() => {
    vi.unstubAllEnvs();
    vi.useRealTimers();
    forgetServiceTurn();
  });

  it('prefers the service pair while it is valid and falls back to the build setting', async () => {
    vi.stubEnv('VITE_ICE_SERVERS', JSON.stringify([stun, built]));
    vi.useFakeTimers({ now: 1_000_000 });
    expect(iceServers()).toEqual([stun, built]);

    await refreshIceServers(() => Promise.resolve(offer));
    expect(iceServers()).toEqual([stun, { urls: offer.urls, username: offer.username, credential: offer.credential }]);

    // Expired: the build's pair again (a renewal is asked for in the background, and refused here).
    vi.setSystemTime(1_000_000 + offer.ttl * 1000 + 1);
    await refreshIceServers(() => Promise.reject(new Error('404')));
    expect(iceServers()).toEqual([stun, built]);
  });

  it('does not ask the service when the setting is off', async () => {
    vi.stubEnv('VITE_ICE_SERVERS', JSON.stringify([built]));
    vi.stubEnv('VITE_SERVICE_TURN_CREDENTIALS', 'off');
    const ask = vi.fn(() => Promise.resolve(offer));
    await refreshIceServers(ask);
    expect(ask).not.toHaveBeenCalled();
    expect(iceServers()).toEqual([built]);
  });
});
