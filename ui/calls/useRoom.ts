// The room connection for a view: its state, and the connection for its actions.
import { useCallStores } from './callStores';
import { useStore } from '../core/store';
import type { RoomConnection, RoomState } from './roomConnection';

export function useRoom(): { state: RoomState; room: RoomConnection } {
  const room = useCallStores().room;
  return { state: useStore(room), room };
}
