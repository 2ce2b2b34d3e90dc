// The page's call slots: the ringing and the sent invitation, the established call, the joined voice
// channel, and the microphone and deafen switches. A store outside React: the call features fill it
// in, the shell shows the call bar from it and ends what is on when the window closes.
import { readVoice, writeVoice, type StoredVoice } from '../core/storage';
import { createStore } from '../core/store';

/** The invitation ringing on this side, the payload of `CallInvite` as received. */
export interface IncomingCall {
  sessionId: string;
  roomId: string;
  caller_id: number;
  caller_nickname: string;
}

/** The invitation this side sent; the session id arrives with the service's answer to it. */
export interface OutgoingCall {
  targetId: number;
  nickname: string;
  roomId: string;
  sessionId?: string;
}

export interface CallPartner {
  userId: number;
  nickname: string;
}

export interface CallState {
  incomingCall: IncomingCall | null;
  outgoingCall: OutgoingCall | null;
  /** The service's id of the established call, from acceptance until the call ends. */
  activeSessionId: string | null;
  callPartner: CallPartner | null;
  /** The joined voice channel, kept in `zorvane-voice` for the rejoin after a restart. */
  voiceChannel: StoredVoice | null;
  micMuted: boolean;
  /** All incoming audio silenced. */
  deafened: boolean;
}

/** The call slots of the signed-in user `userId` (whose joined voice channel is restored). */
export function createCallStore(userId: number) {
  const store = createStore<CallState>({
    incomingCall: null,
    outgoingCall: null,
    activeSessionId: null,
    callPartner: null,
    voiceChannel: readVoice(userId),
    micMuted: false,
    deafened: false,
  });
  const update = (patch: Partial<CallState>) => store.set((state) => ({ ...state, ...patch }));
  return {
    subscribe: store.subscribe,
    getSnapshot: store.getSnapshot,
    update,
    setVoiceChannel(voice: StoredVoice | null) {
      writeVoice(userId, voice);
      update({ voiceChannel: voice });
    },
    toggleDeafen: () => update({ deafened: !store.getSnapshot().deafened }),
  };
}

export type CallStore = ReturnType<typeof createCallStore>;
