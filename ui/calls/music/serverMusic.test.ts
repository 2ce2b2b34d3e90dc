// @vitest-environment jsdom
// The music connection belongs to one channel: only that channel's stop, leaving or switching the
// joined channel, or a new offer closes it. Peer connections are stand-ins recording what is asked.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { HubHandler } from '../../core/hub';
import type { HubEventHandler, HubEventName } from '../../core/hubEvents';
import { createCallStore } from '../callState';
import { createServerMusicConnection } from './serverMusic';

class FakePeer {
  static made: FakePeer[] = [];
  closed = false;
  ontrack: ((event: unknown) => void) | null = null;
  onicecandidate: ((event: unknown) => void) | null = null;
  localDescription: { type: string; sdp: string } | null = null;
  constructor() {
    FakePeer.made.push(this);
  }
  setRemoteDescription = async () => {};
  createAnswer = async () => ({ type: 'answer', sdp: 'v=0 answer' });
  setLocalDescription = async (description: { type: string; sdp: string }) => {
    this.localDescription = description;
  };
  addIceCandidate = vi.fn(async () => {});
  close() {
    this.closed = true;
  }
}

function fakeHub() {
  const handlers = new Map<string, HubHandler>();
  return {
    invoke: vi.fn(async () => undefined),
    on<Name extends HubEventName>(name: Name, handler: HubEventHandler<Name>) {
      handlers.set(name, handler as HubHandler);
      return () => void handlers.delete(name);
    },
    emit: (name: string, payload: unknown) => (handlers.get(name) as ((p: unknown) => void) | undefined)?.(payload),
  };
}

const voice = (channelId: number) => ({ channelId, channelName: 'Голосовой', serverName: 'Клуб', serverId: 1 });
const offer = (channelId: number) => ({ channelId, sdp: { type: 'offer', sdp: 'v=0 offer' } });

async function setUp() {
  const call = createCallStore(7);
  call.setVoiceChannel(voice(5));
  const music = createServerMusicConnection({ iceServers: () => [], call });
  const hub = fakeHub();
  music.attach(hub);
  hub.emit('ServerMusicOffer', offer(5));
  await vi.waitFor(() => expect(hub.invoke).toHaveBeenCalledWith('ServerMusicAnswer', 5, { type: 'answer', sdp: 'v=0 answer' }));
  return { call, music, hub, pc: FakePeer.made.at(-1)! };
}

beforeEach(() => {
  localStorage.clear();
  FakePeer.made = [];
  vi.stubGlobal('RTCPeerConnection', FakePeer);
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('the channel-music connection', () => {
  it('answers the offer and takes candidates of its channel only', async () => {
    const { music, hub, pc } = await setUp();
    expect(music.peerConnection()).toBe(pc);
    hub.emit('ServerMusicIceCandidate', { channelId: 6, candidate: { candidate: 'c6' } });
    hub.emit('ServerMusicIceCandidate', { channelId: 5, candidate: { candidate: 'c5' } });
    expect(pc.addIceCandidate.mock.calls).toEqual([[{ candidate: 'c5' }]]);
  });

  // Each row: what happens after the offer of channel 5, and whether the connection survives it.
  const cases: [string, (s: Awaited<ReturnType<typeof setUp>>) => void, boolean][] = [
    ['another channel stops its music', ({ hub }) => hub.emit('ChannelMusicStopped', { channelId: 6 }), true],
    ['its channel stops', ({ hub }) => hub.emit('ChannelMusicStopped', { channelId: 5 }), false],
    ['the user leaves the channel', ({ call }) => call.setVoiceChannel(null), false],
    ['the user moves to another channel', ({ call }) => call.setVoiceChannel(voice(6)), false],
    ['the call store changes otherwise', ({ call }) => call.toggleDeafen(), true],
  ];
  it.each(cases)('%s', async (_label, act, survives) => {
    const s = await setUp();
    act(s);
    expect(s.pc.closed).toBe(!survives);
    expect(s.music.peerConnection()).toBe(survives ? s.pc : null);
  });

  it('a new offer replaces the connection; the volume is stored for the next player', async () => {
    const { music, hub, pc } = await setUp();
    hub.emit('ServerMusicOffer', offer(5));
    expect(pc.closed).toBe(true);
    expect(music.peerConnection()).toBe(FakePeer.made.at(-1));
    music.setVolume(1.7);
    expect(localStorage.getItem('channel-music-volume')).toBe('1');
    expect(music.volume()).toBe(1);
  });
});
