// One microphone switch for the whole page: the footer's button sets the call slots' `micMuted`,
// the call view's button the room connection's `isMuted`. Each follows the other, so either
// button really silences what is sent and both show the same state.
import type { ReadableStore } from '../core/store';

interface MuteSource {
  subscribe: ReadableStore<unknown>['subscribe'];
}

export interface MicSwitches {
  call: MuteSource & { getSnapshot(): { micMuted: boolean }; update(patch: { micMuted: boolean }): void };
  room: MuteSource & { getSnapshot(): { isMuted: boolean }; setMuted(muted: boolean): void };
}

/** Keeps the two switches in step (the room's state wins at the start); returns the unbinding. */
export function bindMicMute({ call, room }: MicSwitches): () => void {
  const toRoom = () => {
    const muted = call.getSnapshot().micMuted;
    if (room.getSnapshot().isMuted !== muted) room.setMuted(muted);
  };
  const toCall = () => {
    const muted = room.getSnapshot().isMuted;
    if (call.getSnapshot().micMuted !== muted) call.update({ micMuted: muted });
  };
  toCall();
  const offCall = call.subscribe(toRoom);
  const offRoom = room.subscribe(toCall);
  return () => {
    offCall();
    offRoom();
  };
}
