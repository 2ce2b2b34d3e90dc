// @vitest-environment jsdom
// The sharing side of the host's own sender against a fake bridge and hub: what counts as a
// running share, and the order in which the viewer's answer and candidates reach the host.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createNativeScreenShare } from './nativeScreenShare';

const OFFER = { type: 'offer', sdp: 'v=0\r\n' };

const ANSWER = { type: 'answer', sdp: 'v=0\r\na=recvonly\r\n' };

function setup({ connected = true, offerFails = false, mediaChannel = null as number | null, hostRefusesAnswer = false } = {}) {
  const media = { channel: mediaChannel };
  vi.spyOn(console, 'log').mockImplementation(() => {});
  const commands: string[] = [];
  let releaseAnswer: () => void = () => {};
  window.__ZORVANE_HOST__ = {
    invoke: vi.fn(async (command: string, args?: Record<string, unknown>) => {
      commands.push(args && Object.keys(args).length ? `${command} ${Object.values(args).join(' ')}` : command);
      if (command === 'native_screen_share_start') return JSON.stringify(OFFER);
      if (command === 'native_screen_share_answer' && hostRefusesAnswer) throw new Error('answer_rejected');
      if (command === 'native_screen_share_answer' && media.channel === null) await new Promise<void>((resolve) => (releaseAnswer = resolve));
      return null;
    }),
    Channel: class {} as never,
    listen: () => () => {},
  };
  const sent: unknown[][] = [];
  const hub = {
    isConnected: connected,
    invoke: vi.fn(async (...args: unknown[]) => {
      sent.push(args);
      if (offerFails && (args[0] === 'SendScreenOffer' || args[0] === 'VoiceMediaScreenPublish')) throw new Error('Вы не в этой комнате');
      return args[0] === 'VoiceMediaScreenPublish' ? ANSWER : undefined;
    }),
  };
  const state = { isNativeScreenSharing: false, remoteNativeScreenStream: null as MediaStream | null };
  const share = createNativeScreenShare({
    iceServers: () => [],
    roomId: () => 'rtc-voice-5',
    mediaChannel: () => media.channel,
    hub: () => hub as never,
    publish: (next) => Object.assign(state, next),
    isSharing: () => state.isNativeScreenSharing,
  });
  return { share, commands, sent, state, media, releaseAnswer: () => releaseAnswer() };
}

afterEach(() => {
  delete window.__ZORVANE_HOST__;
  vi.restoreAllMocks();
});

describe('starting the host sender', () => {
  it('relays the offer, marks the share running, and a stop tells the viewer', async () => {
    const { share, commands, sent, state } = setup();
    await share.start('window:7');
    expect(sent).toEqual([['SendScreenOffer', 'rtc-voice-5', OFFER]]);
    expect(state.isNativeScreenSharing).toBe(true);
    share.stop();
    expect(state.isNativeScreenSharing).toBe(false);
    expect(commands).toEqual(['native_screen_share_start window:7', 'native_screen_share_stop']);
    expect(sent.at(-1)).toEqual(['SendScreenStop', 'rtc-voice-5']);
  });

  // An offer that reached nobody is a failed start: the caller falls back, the host session ends.
  it.each([
    ['hub not connected (the invocation would be skipped)', { connected: false }, 'hub_not_connected'],
    ['the service refuses the offer', { offerFails: true }, 'Вы не в этой комнате'],
  ])('%s', async (_label, options, error) => {
    const { share, commands, state } = setup(options);
    await expect(share.start('window:7')).rejects.toThrow(error);
    expect(state.isNativeScreenSharing).toBe(false);
    expect(commands).toEqual(['native_screen_share_start window:7', 'native_screen_share_stop']);
  });
});

describe('in a voice channel on the media server', () => {
  it("publishes the offer there, hands the media server's answer to the host, and a stop ends the publisher", async () => {
    const { share, commands, sent, state } = setup({ mediaChannel: 5 });
    await share.start('window:7');
    expect(sent).toEqual([['VoiceMediaScreenPublish', 5, OFFER]]);
    expect(commands).toEqual(['native_screen_share_start window:7', `native_screen_share_answer ${JSON.stringify(ANSWER)}`]);
    expect(state.isNativeScreenSharing).toBe(true);
    share.stop();
    expect(sent.at(-1)).toEqual(['VoiceMediaScreenStop', 5]);
    expect(state.isNativeScreenSharing).toBe(false);
  });

  // After the hub came back the old publisher is gone: the share publishes again, or ends without the media room.
  it.each([
    ['the media room entered again', 5, ['VoiceMediaScreenPublish', 5, OFFER], true],
    ['the two-member room instead', null, ['VoiceMediaScreenPublish', 5, OFFER], false],
  ])('a running share after a new hub connection: %s', async (_label, channel, lastSent, sharing) => {
    const { share, commands, sent, state, media } = setup({ mediaChannel: 5 });
    await share.start('window:7');
    media.channel = channel;
    await share.republish();
    expect(sent.at(-1)).toEqual(lastSent);
    expect(commands.at(-1)).toMatch(sharing ? /^native_screen_share_answer/ : /^native_screen_share_stop$/);
    expect(state.isNativeScreenSharing).toBe(sharing);
    await share.republish();
    expect(sent.length).toBe(sharing ? 3 : 1);
  });

  it.each([
    ['the service refuses the offer', { offerFails: true }, 'Вы не в этой комнате', []],
    ['the host refuses the answer: the publisher is ended too', { hostRefusesAnswer: true }, 'answer_rejected', [['VoiceMediaScreenStop', 5]]],
  ])('%s', async (_label, options, error, after) => {
    const { share, commands, sent, state } = setup({ mediaChannel: 5, ...options });
    await expect(share.start('window:7')).rejects.toThrow(error);
    expect(state.isNativeScreenSharing).toBe(false);
    expect(commands.at(-1)).toBe('native_screen_share_stop');
    expect(sent.slice(1)).toEqual(after);
  });
});

it("the viewer's candidates reach the host only after its answer, in arrival order", async () => {
  const { share, commands, releaseAnswer } = setup();
  const answer = share.onAnswer({ type: 'answer', sdp: 'v=0' });
  const first = share.onIce({ candidate: 'candidate:1', sdpMid: '0' });
  const second = share.onIce({ candidate: 'candidate:2', sdpMid: '0' });
  await Promise.resolve();
  expect(commands).toEqual(['native_screen_share_answer {"type":"answer","sdp":"v=0"}']);
  releaseAnswer();
  await Promise.all([answer, first, second]);
  expect(commands.slice(1)).toEqual([
    'native_screen_share_ice {"candidate":"candidate:1","sdpMid":"0"}',
    'native_screen_share_ice {"candidate":"candidate:2","sdpMid":"0"}',
  ]);
});
