// Who speaks in a two-member room: the local microphone and the partner's voice. The microphone is
// watched through the connection's audio sender while there is one, else (alone in the room) on its
// stream; the partner's voice through its receiver. (A media-server room watches each member in its
// receiver.)
import { detectReceivedSpeaking, detectSentSpeaking, detectSpeaking } from '../speaking';
import type { RoomShared } from './state';

export function createRoomSpeaking({ patch }: Pick<RoomShared, 'patch'>) {
  let microphone: MediaStream | null = null;
  let connection: RTCPeerConnection | null = null;
  let stopLocal: () => void = () => {};
  let stopRemote: () => void = () => {};

  function watchMicrophone() {
    stopLocal();
    stopLocal = () => {};
    patch({ isSpeakingLocal: false });
    if (!microphone?.getAudioTracks().length) return;
    const onChange = (speaking: boolean) => patch({ isSpeakingLocal: speaking });
    const sender = connection?.getSenders().find((s) => s.track?.kind === 'audio');
    stopLocal = sender ? detectSentSpeaking(sender, onChange) : detectSpeaking(microphone, onChange);
  }

  return {
    /** The microphone now captured; the previous one is no longer watched. */
    watchLocal(stream: MediaStream) {
      microphone = stream;
      watchMicrophone();
    },
    /** The room's sending connection, or null once it is closed. */
    sendOn(pc: RTCPeerConnection | null) {
      connection = pc;
      watchMicrophone();
    },
    /** The partner's voice now played; the previous one is no longer watched. */
    watchRemote(receiver: RTCRtpReceiver) {
      stopRemote();
      stopRemote = detectReceivedSpeaking(receiver, (speaking) => patch({ isSpeakingRemote: speaking }));
    },
    stop() {
      stopLocal();
      stopRemote();
      stopLocal = () => {};
      stopRemote = () => {};
      microphone = null;
      patch({ isSpeakingLocal: false, isSpeakingRemote: false });
    },
  };
}

export type RoomSpeaking = ReturnType<typeof createRoomSpeaking>;
