// The page's hub handle: started with the session's token, stopped at sign-out and when the page
// goes away, with the activity signal installed for every connection.
import { createContext, useContext, useEffect, useRef, useState, type ReactNode } from 'react';
import { installActivitySignal } from './activity';
import { useAuth } from './auth';
import { createHub, type HubHandle, type HubHandler } from './hub';

const HubContext = createContext<HubHandle | null>(null);

export function HubProvider({ children, hub: given }: { children: ReactNode; hub?: HubHandle }) {
  const [hub] = useState(() => given ?? createHub());
  const { token } = useAuth();

  useEffect(() => installActivitySignal(hub), [hub]);

  useEffect(() => {
    if (token) hub.start(token);
    else hub.stop();
  }, [hub, token]);

  useEffect(() => {
    const stop = () => void hub.stop();
    window.addEventListener('pagehide', stop);
    return () => {
      window.removeEventListener('pagehide', stop);
      stop();
    };
  }, [hub]);

  return <HubContext.Provider value={hub}>{children}</HubContext.Provider>;
}

export function useHub(): HubHandle {
  const hub = useContext(HubContext);
  if (!hub) throw new Error('useHub must be used inside <HubProvider>');
  return hub;
}

/** Handles a hub event for the lifetime of the component; the newest handler is always the one called. */
export function useHubEvent(eventName: string, handler: HubHandler) {
  const hub = useHub();
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => hub.on(eventName, (...args) => latest.current(...args)), [hub, eventName]);
}
