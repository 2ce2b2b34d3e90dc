import { describe, expect, it } from 'vitest';
import { createStore } from '../core/store';
import { bindMicMute } from './micMute';

function switches(micMuted: boolean, isMuted: boolean) {
  const callStore = createStore({ micMuted });
  const roomStore = createStore({ isMuted, other: 0 });
  const roomSets: boolean[] = [];
  const call = { ...callStore, update: (p: { micMuted: boolean }) => callStore.set((s) => ({ ...s, ...p })) };
  const room = {
    ...roomStore,
    setMuted(muted: boolean) {
      roomSets.push(muted);
      roomStore.set((s) => ({ ...s, isMuted: muted }));
    },
  };
  return { call, room, roomStore, roomSets };
}

describe('bindMicMute', () => {
  it('the footer switch mutes and unmutes the room, the room switch shows in the footer, without echoes', () => {
    const { call, room, roomStore, roomSets } = switches(false, false);
    const unbind = bindMicMute({ call, room });
    call.update({ micMuted: true });
    expect(room.getSnapshot().isMuted).toBe(true);
    room.setMuted(false);
    expect(call.getSnapshot().micMuted).toBe(false);
    // Unrelated room changes neither touch the call slots nor call the room back.
    roomStore.set((s) => ({ ...s, other: 1 }));
    expect(roomSets).toEqual([true, false]);
    unbind();
    call.update({ micMuted: true });
    expect(room.getSnapshot().isMuted).toBe(false);
  });

  it('starts from the room connection state', () => {
    const { call, room } = switches(false, true);
    bindMicMute({ call, room });
    expect(call.getSnapshot().micMuted).toBe(true);
  });
});
