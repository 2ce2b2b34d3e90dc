// The session's calls for views, and their lifetime for the signed-in provider.
import { createContext, useContext, useEffect, useState } from 'react';
import { useDevices } from '../core/devices';
import { createCallSession, type CallSession, type CallSessionDeps } from './callSession';

export const CallSessionContext = createContext<CallSession | null>(null);

export function useCallSession(): CallSession {
  const session = useContext(CallSessionContext);
  if (!session) throw new Error('useCallSession must be used inside <ShellProvider>');
  return session;
}

/**
 * The signed-in provider's calls: made once per session, following the chosen devices and attached
 * to the hub while mounted, released when unmounted. Navigation is read through `deps.nav` when
 * needed, so only its first value is kept.
 */
export function useOwnCallSession(deps: CallSessionDeps): CallSession {
  const [session] = useState(() => createCallSession(deps));
  const { selected } = useDevices();
  // Before the attach: a rejoin at the first connection takes the chosen microphone.
  useEffect(() => void session.room.setDevices(selected), [session, selected]);
  useEffect(() => session.attach(), [session]);
  return session;
}
