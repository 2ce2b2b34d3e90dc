// The room connection for a view: its state, and the connection for its actions.
import { useShellStores } from '../core/shell/shellStores';
import { useStore } from '../core/store';
import type { RoomConnection, RoomState } from './roomConnection';

export function useRoom(): { state: RoomState; room: RoomConnection } {
  const room = useShellStores().room;
  return { state: useStore(room), room };
}
