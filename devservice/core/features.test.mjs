// The features' set-up order: every need first, and no start at all when a need is missing or circular.
import { describe, expect, it } from 'vitest';
import { orderFeatures, setupFeatures } from './features.js';

const feature = (name, needs = [], offers = [name]) => ({ name, needs, offers, setup: ({ offer }) => offers.forEach((service) => offer(service, { from: name })) });

describe('feature order', () => {
  it('sets each feature up after the ones offering what it needs, and hands it only those', () => {
    const seen = {};
    const watching = (f) => ({ ...f, setup: (ctx) => ((seen[f.name] = Object.keys(ctx.services)), f.setup(ctx)) });
    const list = [feature('calls', ['rooms', 'users']), feature('rooms', ['voice']), feature('voice', [], ['voice', 'places']), feature('users')].map(watching);
    expect(orderFeatures(list).map((f) => f.name)).toEqual(['voice', 'rooms', 'users', 'calls']);
    const services = setupFeatures(list, {});
    expect(Object.keys(services).sort()).toEqual(['calls', 'places', 'rooms', 'users', 'voice']);
    expect(seen).toEqual({ voice: [], rooms: ['voice'], users: [], calls: ['rooms', 'users'] });
  });

  it.each([
    ['a need nobody offers', [feature('users'), feature('calls', ['rooms'])], 'feature calls needs "rooms", which no feature offers'],
    ['features needing each other', [feature('users'), feature('presence', ['privacy']), feature('privacy', ['users', 'relations']), feature('relations', ['presence'])], 'features need each other in a circle: presence → privacy → relations → presence'],
    ['a feature needing itself', [feature('users', ['users'])], 'features need each other in a circle: users → users'],
    ['one service offered twice', [feature('rooms', [], ['voice']), feature('voice')], 'service "voice" is offered by both rooms and voice'],
  ])('refuses to start with %s', (_, list, message) => {
    expect(() => orderFeatures(list)).toThrow(message);
    expect(() => setupFeatures(list, {})).toThrow(message);
  });

  it('refuses a feature that does not offer what it declared', () => {
    const silent = { ...feature('music'), setup: () => {} };
    expect(() => setupFeatures([silent], {})).toThrow('feature music did not offer music');
  });
});
