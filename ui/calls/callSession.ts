// The calls of one signed-in session: the call slots, the room connection, channel music, personal
// calls, the one microphone switch, the voice channel's rejoin and the test hooks. Made when the user
// signs in, attached to the hub while the signed-in page is mounted, released when it goes (sign-out
// or page-hide); the next account starts from nothing of this one's.
import { callsApi } from '../core/api';
import { onEvents, type HubHandle } from '../core/hub';
import { createCallStore } from './callState';
import { forgetServiceTurn, iceServers, refreshIceServers } from './iceServers';
import { bindMicMute } from './micMute';
import { createServerMusicConnection } from './music/serverMusic';
import { createPersonalCalls, type PersonalCallDeps } from './personalCalls';
import { createRoomConnection } from './roomConnection';
import { installTestHooks } from './testHooks';
import { rejoinStoredVoice, retakeVoicePlace, voicePlaceEnded } from './voice';

export interface CallSessionDeps {
  userId: number;
  hub: HubHandle;
  nav: PersonalCallDeps['nav'] & { openServer(serverId: number): void };
  toast: PersonalCallDeps['toast'];
}

export function createCallSession({ userId, hub, nav, toast }: CallSessionDeps) {
  const call = createCallStore(userId);
  // The relay user of the previous account is not this one's.
  forgetServiceTurn();
  void refreshIceServers();
  const room = createRoomConnection({ iceServers });
  const serverMusic = createServerMusicConnection({ iceServers, call });
  const personalCalls = createPersonalCalls({ hub, room, call, nav, toast, getActiveCall: callsApi.getActiveCall });
  let rejoined = false;

  /** The running call and the joined voice channel, for ending them with the service. */
  function activeCall() {
    const state = call.getSnapshot();
    return { sessionId: state.activeSessionId, voiceChannelId: state.voiceChannel?.channelId ?? null };
  }

  /** What was ended must not look live (nor be rejoined at the next start); the microphone and room go too. */
  function forget() {
    call.update({ activeSessionId: null, callPartner: null });
    call.setVoiceChannel(null);
    room.leaveRoom();
  }

  /**
   * The joined voice channel was deleted, another page of the account took the place, or a block
   * between this user and another participant ended the place (our events).
   */
  function followVoicePlace(): () => void {
    const tell = (text: string) => toast(text, 'info');
    return onEvents(hub, {
      VoiceChannelClosed: (event) => voicePlaceEnded({ room, call }, event?.channelId, 'closed', tell),
      VoicePlaceTaken: (event) => voicePlaceEnded({ room, call }, event?.channelId, 'taken', tell),
      VoicePlaceLost: (event) => voicePlaceEnded({ room, call }, event?.channelId, 'lost', tell),
    });
  }

  /** The stored voice channel is rejoined at the first connection; later connections take the place back. */
  function followConnection(): () => void {
    const rejoin = () => {
      if (!hub.isConnected) return;
      if (rejoined) {
        void retakeVoicePlace({ hub, call, room });
        return;
      }
      rejoined = true;
      void rejoinStoredVoice({ hub, room, call }, nav.openServer);
    };
    rejoin();
    return hub.onConnectionChange(rejoin);
  }

  /** A page going away releases its connections (the service ends what they carried). */
  function releaseOnPageHide(): () => void {
    window.addEventListener('pagehide', room.dispose);
    window.addEventListener('pagehide', serverMusic.cleanup);
    return () => {
      window.removeEventListener('pagehide', room.dispose);
      window.removeEventListener('pagehide', serverMusic.cleanup);
      room.dispose();
      serverMusic.cleanup();
    };
  }

  /** Takes the hub's call events and starts the rejoin; the returned detach releases every connection. */
  function attach(): () => void {
    const offs = [
      followVoicePlace(),
      room.attach(hub, userId),
      bindMicMute({ call, room }),
      serverMusic.attach(hub),
      installTestHooks(room, serverMusic),
      releaseOnPageHide(),
      followConnection(),
      personalCalls.attach(),
    ];
    return () => offs.forEach((off) => off());
  }

  return { call, room, serverMusic, personalCalls, activeCall, forget, attach };
}

export type CallSession = ReturnType<typeof createCallSession>;
