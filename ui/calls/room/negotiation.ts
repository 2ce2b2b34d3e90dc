// The room's sending connection and its negotiation through the hub.
//
// Negotiation is the standard "perfect negotiation": offers come from `negotiationneeded`, and in a
// collision the polite side (chosen the same way on both sides, see `isPolite`) takes the other's
// offer while the impolite side ignores it. An offer asked for in the middle of an exchange waits
// for its end; answering never offers by itself, or the two sides would offer to each other forever.
// Remote candidates wait until the remote description they belong to (matched by ICE user fragment)
// is set, across rebuilds of the connection.
//
// An offer that cannot go out through the hub is rolled back, or the connection would wait for its
// answer for good; offers then wait until the partner is heard again or the hub is back. In a
// media-server room the same connection publishes to the media server, which answers the offer as
// the invocation's result.
import { isPolite } from '../model';
import { fail, log, type RoomShared } from './state';

const MAX_PENDING_CANDIDATES = 200;

interface Peer {
  pc: RTCPeerConnection;
  partnerId: number | null;
  builtFromOffer: boolean;
  makingOffer: boolean;
  ignoreOffer: boolean;
  settingAnswer: boolean;
  answering: boolean;
  /** An offer was asked for while an exchange was under way: made once it is over. */
  offerDeferred: boolean;
  /** An offer did not get out: no new one until an answer of ours does (or the hub is back, with a new connection). */
  offersHeld: boolean;
}

export interface NegotiationDeps extends RoomShared {
  iceServers: () => RTCIceServer[];
  /** The voice channel whose media server takes the signalling, or null for the partner. */
  mediaChannelId(): number | null;
  /** Puts what is sent on a new connection and takes what arrives on it. */
  equip(pc: RTCPeerConnection, builtFromOffer: boolean): void;
  /** The connection was closed: what it delivered goes. */
  closed(): void;
}

const ufragsOf = (sdp: string | undefined) => new Set([...(sdp ?? '').matchAll(/^a=ice-ufrag:(\S+)/gm)].map((m) => m[1]));

export function createNegotiation(deps: NegotiationDeps) {
  const { state, patch, send } = deps;
  let ownId = 0;
  let peer: Peer | null = null;
  let pendingCandidates: RTCIceCandidateInit[] = [];

  /** To the partner, or in a media-server room to the media server, whose answer comes back as the result. */
  async function sendSignal(method: 'SendOffer' | 'SendAnswer' | 'SendIceCandidate', roomId: string, payload: unknown) {
    const channelId = deps.mediaChannelId();
    if (channelId === null) return send(method, roomId, payload);
    if (method === 'SendIceCandidate') return send('VoiceMediaCandidate', channelId, 'publisher', payload);
    if (method !== 'SendOffer') return;
    const answer = (await send('VoiceMediaPublish', channelId, payload)) as RTCSessionDescriptionInit;
    if (deps.mediaChannelId() === channelId && state().roomId === roomId) void onDescription(answer, null, roomId);
  }

  const hubConnected = () => deps.hub()?.isConnected !== false;

  /** Sends a session description; rejects also when the hub is away, whose invoke would drop it silently. */
  function sendDescription(method: 'SendOffer' | 'SendAnswer', roomId: string, description: RTCSessionDescription) {
    if (!hubConnected()) return Promise.reject(new Error(`hub not connected, ${method} not sent`));
    return sendSignal(method, roomId, { type: description.type, sdp: description.sdp });
  }

  async function makeOffer(p: Peer, errorText: string) {
    if (p.answering || p.makingOffer || p.pc.signalingState !== 'stable' || p.offersHeld || !hubConnected()) {
      p.offerDeferred = true;
      return;
    }
    p.offerDeferred = false;
    try {
      p.makingOffer = true;
      await p.pc.setLocalDescription();
      const roomId = state().roomId;
      const description = p.pc.localDescription;
      if (!roomId || !description || peer !== p) return;
      await sendDescription('SendOffer', roomId, description).catch(async (error: unknown) => {
        await withdrawOffer(p, description.sdp);
        throw error;
      });
    } catch (error) {
      fail(errorText, error);
    } finally {
      p.makingOffer = false;
    }
  }

  /** Rolls back an offer that did not get out (unless the partner's offer has replaced it meanwhile); it is made again later. */
  async function withdrawOffer(p: Peer, sdp: string) {
    p.offersHeld = true;
    p.offerDeferred = true;
    if (p.pc.signalingState !== 'have-local-offer' || p.pc.localDescription?.sdp !== sdp) return;
    log('Offer not sent, rolling it back');
    await p.pc.setLocalDescription({ type: 'rollback' }).catch((error: unknown) => fail('Rollback error:', error));
  }

  /** Makes the offer that waited for the end of an exchange. */
  function offerIfDeferred(p: Peer) {
    if (p.offerDeferred && peer === p && !p.answering && p.pc.signalingState === 'stable') void makeOffer(p, 'Renegotiation error:');
  }

  function close() {
    if (!peer) return;
    peer.pc.close();
    peer = null;
    deps.closed();
    patch({ connectionFailed: false });
  }

  function build(partnerId: number | null, builtFromOffer: boolean): Peer {
    close();
    const pc = new RTCPeerConnection({ iceServers: deps.iceServers() });
    const p: Peer = {
      pc,
      partnerId,
      builtFromOffer,
      makingOffer: false,
      ignoreOffer: false,
      settingAnswer: false,
      answering: builtFromOffer,
      offerDeferred: false,
      offersHeld: false,
    };
    pc.onicecandidate = ({ candidate }) => {
      const roomId = state().roomId;
      if (!candidate || !roomId || peer !== p) return;
      log('Sending ICE candidate');
      void sendSignal('SendIceCandidate', roomId, candidate.toJSON()).catch(() => {});
    };
    pc.onconnectionstatechange = () => {
      if (peer !== p) return;
      if (pc.connectionState === 'connected') patch({ status: 'connected', connectionFailed: false });
      else if (pc.connectionState === 'disconnected') patch({ status: 'disconnected' });
      else if (pc.connectionState === 'failed') {
        log('Connection failed: no path to the partner, directly or through the relay');
        patch({ status: 'disconnected', connectionFailed: true });
      }
    };
    pc.onnegotiationneeded = () => void makeOffer(p, 'Offer error:');
    pc.onsignalingstatechange = () => offerIfDeferred(p);
    deps.equip(pc, builtFromOffer);
    peer = p;
    return p;
  }

  async function addCandidate(p: Peer, candidate: RTCIceCandidateInit) {
    try {
      await p.pc.addIceCandidate(candidate);
    } catch (error) {
      if (!p.ignoreOffer) fail('AddIceCandidate error:', error);
    }
  }

  /** Adds the waiting candidates that belong to the current remote description. */
  function flushCandidates(p: Peer) {
    const ufrags = ufragsOf(p.pc.remoteDescription?.sdp);
    const ready = pendingCandidates.filter((c) => !c.usernameFragment || ufrags.has(c.usernameFragment));
    pendingCandidates = pendingCandidates.filter((c) => !ready.includes(c));
    for (const candidate of ready) void addCandidate(p, candidate);
  }

  async function onDescription(description: RTCSessionDescriptionInit, fromUserId: number | null, roomId: string) {
    if (description.type === 'offer' && !peer) {
      patch({ status: 'connecting' });
      build(fromUserId, true);
    }
    const p = peer;
    if (!p) return;
    if (fromUserId !== null) p.partnerId = fromUserId;
    const polite = isPolite(ownId, p.partnerId, p.builtFromOffer);
    const readyForOffer = !p.makingOffer && (p.pc.signalingState === 'stable' || p.settingAnswer);
    const collision = description.type === 'offer' && !readyForOffer;
    p.ignoreOffer = !polite && collision;
    if (p.ignoreOffer) {
      log('Offer collision: keeping own offer');
      return;
    }
    if (collision) log('Glare detected, rolling back local offer');
    try {
      p.answering = description.type === 'offer';
      p.settingAnswer = description.type === 'answer';
      await p.pc.setRemoteDescription(description);
      p.settingAnswer = false;
      flushCandidates(p);
      if (description.type === 'offer') {
        await p.pc.setLocalDescription();
        const answer = p.pc.localDescription;
        if (answer && peer === p) {
          await sendDescription('SendAnswer', roomId, answer);
          p.offersHeld = false;
        }
      }
    } catch (error) {
      fail(description.type === 'offer' ? 'Answer error:' : 'SetRemoteDesc error:', error);
    } finally {
      p.settingAnswer = false;
      p.answering = false;
    }
    // What changed locally while answering is offered now.
    offerIfDeferred(p);
  }

  function onCandidate(candidate: RTCIceCandidateInit) {
    const p = peer;
    const matches = p?.pc.remoteDescription && (!candidate.usernameFragment || ufragsOf(p.pc.remoteDescription.sdp).has(candidate.usernameFragment));
    if (p && matches) return void addCandidate(p, candidate);
    // No connection yet, or its remote description is still to come: keep it until then.
    pendingCandidates = [...pendingCandidates, candidate].slice(-MAX_PENDING_CANDIDATES);
  }

  return {
    setOwnId(id: number) {
      ownId = id;
    },
    /** A new connection (the previous one is closed first); `partnerId` null for the media server. */
    build: (partnerId: number | null, builtFromOffer: boolean) => void build(partnerId, builtFromOffer),
    /** Closes the connection and forgets the candidates that waited for it. */
    reset() {
      close();
      pendingCandidates = [];
    },
    close,
    onDescription,
    onCandidate,
    renegotiate: () => (peer ? makeOffer(peer, 'Renegotiation error:') : Promise.resolve()),
    connection: () => peer?.pc ?? null,
  };
}

export type Negotiation = ReturnType<typeof createNegotiation>;
