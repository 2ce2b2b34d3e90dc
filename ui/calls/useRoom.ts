// The room connection for a view: its state, and the connection for its actions.
import { useCallSession } from './useCallSession';
import { useStore } from '../core/store';
import type { RoomConnection, RoomState } from './roomConnection';

export function useRoom(): { state: RoomState; room: RoomConnection } {
  const room = useCallSession().room;
  return { state: useStore(room), room };
}
