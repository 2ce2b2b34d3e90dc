// @vitest-environment jsdom
// Negotiation of the room connection when the hub fails it: an offer that does not get out is taken
// back, so the connection is not left waiting for an answer that cannot come, and a hub that comes
// back rejoins the room. Peer connections are stand-ins that keep the signalling states.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeHub } from '../test/fakes';
import { createRoomConnection } from './roomConnection';

const ROOM = 'rtc-voice-1';
/** The partner's id is lower than ours, so our side is the impolite one and keeps its own offer in a collision. */
const OWN_ID = 9;
const PARTNER_ID = 3;

/** Signalling states as a browser keeps them, with `negotiationneeded` while a local change waits for stable. */
class FakePeerConnection {
  static made: FakePeerConnection[] = [];
  signalingState: RTCSignalingState = 'stable';
  connectionState: RTCPeerConnectionState = 'new';
  localDescription: RTCSessionDescriptionInit | null = null;
  remoteDescription: RTCSessionDescriptionInit | null = null;
  onnegotiationneeded: (() => void) | null = null;
  onsignalingstatechange: (() => void) | null = null;
  onicecandidate: unknown = null;
  ontrack: unknown = null;
  onconnectionstatechange: unknown = null;
  private changePending = false;
  private offers = 0;
  constructor() {
    FakePeerConnection.made.push(this);
  }
  /** A local change that needs an offer, as a new track or transceiver is. */
  change() {
    this.changePending = true;
    queueMicrotask(() => this.fireNegotiationNeeded());
  }
  addTransceiver() {
    this.change();
  }
  getTransceivers() {
    return [];
  }
  getSenders() {
    return [];
  }
  async addIceCandidate() {}
  close() {
    this.signalingState = 'closed';
  }
  async setLocalDescription(description?: { type: string }) {
    await Promise.resolve();
    if (description?.type === 'rollback') {
      if (this.signalingState !== 'have-local-offer') throw new DOMException('nothing to roll back', 'InvalidStateError');
      this.localDescription = null;
      return this.enter('stable');
    }
    if (this.signalingState === 'have-remote-offer') {
      this.localDescription = { type: 'answer', sdp: 'answer' };
      return this.enter('stable');
    }
    if (this.signalingState !== 'stable') throw new DOMException(`no offer in ${this.signalingState}`, 'InvalidStateError');
    this.localDescription = { type: 'offer', sdp: `offer ${++this.offers}` };
    this.enter('have-local-offer');
  }
  async setRemoteDescription(description: RTCSessionDescriptionInit) {
    await Promise.resolve();
    if (description.type === 'offer') {
      // The implicit rollback of the browser.
      if (this.signalingState === 'have-local-offer') this.enter('stable');
      this.remoteDescription = description;
      return this.enter('have-remote-offer');
    }
    if (this.signalingState !== 'have-local-offer') throw new DOMException(`no answer expected in ${this.signalingState}`, 'InvalidStateError');
    this.remoteDescription = description;
    this.changePending = false;
    this.enter('stable');
  }
  private enter(state: RTCSignalingState) {
    this.signalingState = state;
    this.onsignalingstatechange?.();
    if (state === 'stable') queueMicrotask(() => this.fireNegotiationNeeded());
  }
  private fireNegotiationNeeded() {
    if (this.changePending && this.signalingState === 'stable') this.onnegotiationneeded?.();
  }
}

/** A room with the partner in it; the hub, like the real one, sends nothing while it is not connected. */
async function inRoom() {
  const { hub, emit, sent } = fakeHub();
  hub.invoke.mockImplementation(async (method: string) => {
    if (hub.isConnected) sent.push(method);
    return undefined;
  });
  hub.setConnected(true);
  const room = createRoomConnection({ iceServers: () => [] });
  room.attach(hub, OWN_ID);
  await room.joinRoom(ROOM);
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  return { hub, emit, sent, room, settle };
}

const partnerOffer = { type: 'offer', sdp: 'partner offer' };

beforeEach(() => {
  FakePeerConnection.made = [];
  vi.stubGlobal('RTCPeerConnection', FakePeerConnection);
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('negotiation when the hub fails it', () => {
  it("an offer the hub refuses is taken back: the partner's offer is answered, then ours goes out", async () => {
    const { hub, emit, sent, room, settle } = await inRoom();
    hub.invoke.mockRejectedValueOnce(new Error('refused'));
    emit('UserJoined', ROOM, PARTNER_ID);
    await settle();
    const pc = FakePeerConnection.made[0];
    expect(pc.signalingState).toBe('stable');
    expect(sent).toEqual(['JoinRoom']);

    emit('ReceiveOffer', ROOM, partnerOffer, PARTNER_ID);
    await settle();
    expect(sent).toEqual(['JoinRoom', 'SendAnswer', 'SendOffer']);
    expect(pc.signalingState).toBe('have-local-offer');
    expect(room.peerConnection()).toBe(pc);
  });

  it('an offer lost with the hub is taken back; offers wait while it is away; back, it rejoins and takes the new connection', async () => {
    const { hub, emit, sent, room, settle } = await inRoom();
    emit('UserJoined', ROOM, PARTNER_ID);
    await settle();
    const first = FakePeerConnection.made[0];
    emit('ReceiveAnswer', ROOM, { type: 'answer', sdp: 'partner answer' }, PARTNER_ID);
    await settle();
    expect(first.signalingState).toBe('stable');

    // The connection drops while the offer for a new track is on its way.
    hub.invoke.mockImplementationOnce(async () => {
      hub.setConnected(false);
      throw new Error('Invocation canceled due to the underlying connection being closed.');
    });
    first.change();
    await settle();
    expect(first.signalingState).toBe('stable');
    first.change();
    await settle();
    expect(first.signalingState).toBe('stable');
    expect(sent).toEqual(['JoinRoom', 'SendOffer']);

    // The new hub connection takes the room place back; the service asks the partner to offer anew.
    hub.setConnected(true);
    await settle();
    expect(sent).toEqual(['JoinRoom', 'SendOffer', 'JoinRoom']);
    expect(first.signalingState).toBe('closed');
    expect(room.getSnapshot()).toMatchObject({ roomId: ROOM, status: 'waiting' });

    emit('ReceiveOffer', ROOM, partnerOffer, PARTNER_ID);
    await settle();
    const second = FakePeerConnection.made[1];
    expect(room.peerConnection()).toBe(second);
    expect(second.signalingState).toBe('stable');
    expect(sent).toEqual(['JoinRoom', 'SendOffer', 'JoinRoom', 'SendAnswer']);
  });
});
