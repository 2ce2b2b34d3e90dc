// The signed-in page's call state: the call slots, the page's one room connection and the joined
// voice channel's music. One set per session (made by the shell provider), read through useCallStores().
import { createContext, useContext } from 'react';
import { createCallStore, type CallStore } from './callState';
import { forgetServiceTurn, iceServers, refreshIceServers } from './iceServers';
import { createServerMusicConnection, type ServerMusicConnection } from './music/serverMusic';
import { createRoomConnection, type RoomConnection } from './roomConnection';

export interface CallStores {
  call: CallStore;
  /** The page's one room connection. */
  room: RoomConnection;
  /** The receive-only connection of the joined voice channel's music. */
  serverMusic: ServerMusicConnection;
}

export function createCallStores(userId: number): CallStores {
  const call = createCallStore(userId);
  // The relay user of the previous account is not this one's.
  forgetServiceTurn();
  void refreshIceServers();
  return {
    call,
    room: createRoomConnection({ iceServers }),
    serverMusic: createServerMusicConnection({ iceServers, call }),
  };
}

export const CallStoresContext = createContext<CallStores | null>(null);

export function useCallStores(): CallStores {
  const stores = useContext(CallStoresContext);
  if (!stores) throw new Error('useCallStores must be used inside <ShellProvider>');
  return stores;
}
