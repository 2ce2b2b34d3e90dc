// Who speaks in a two-member room: the local microphone and the partner's voice, each watched while
// its stream is the room's. (A media-server room watches each member in its receiver.)
import { detectSpeaking } from '../speaking';
import type { RoomShared } from './state';

export function createRoomSpeaking({ patch }: Pick<RoomShared, 'patch'>) {
  let stopLocal: () => void = () => {};
  let stopRemote: () => void = () => {};

  return {
    /** The microphone now sent; the previous one is no longer watched. */
    watchLocal(stream: MediaStream) {
      stopLocal();
      patch({ isSpeakingLocal: false });
      stopLocal = detectSpeaking(stream, (speaking) => patch({ isSpeakingLocal: speaking }));
    },
    /** The partner's voice now played; the previous one is no longer watched. */
    watchRemote(stream: MediaStream) {
      stopRemote();
      stopRemote = detectSpeaking(stream, (speaking) => patch({ isSpeakingRemote: speaking }));
    },
    stop() {
      stopLocal();
      stopRemote();
      stopLocal = () => {};
      stopRemote = () => {};
      patch({ isSpeakingLocal: false, isSpeakingRemote: false });
    },
  };
}

export type RoomSpeaking = ReturnType<typeof createRoomSpeaking>;
