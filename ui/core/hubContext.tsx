// The page's hub handle: started with the session's token, stopped at sign-out and when the page
// goes away, with the activity signal installed for every connection.
import { createContext, useContext, useEffect, useRef, useState, type ReactNode } from 'react';
import { installActivitySignal } from './activity';
import { useAuth } from './auth';
import { createHub, type HubHandle, type HubStatus } from './hub';
import type { HubEventHandler, HubEventName } from './hubEvents';
import { useStore } from './store';

const HubContext = createContext<HubHandle | null>(null);

export function HubProvider({ children, hub: given }: { children: ReactNode; hub?: HubHandle }) {
  const [hub] = useState(() => given ?? createHub());
  const { token } = useAuth();

  useEffect(() => installActivitySignal(hub), [hub]);

  useEffect(() => {
    if (token) hub.start(token);
    else hub.stop();
  }, [hub, token]);

  // Back online or back in the window: no reason to wait for the next scheduled attempt.
  useEffect(() => {
    const retry = () => hub.retryNow();
    window.addEventListener('online', retry);
    window.addEventListener('focus', retry);
    return () => {
      window.removeEventListener('online', retry);
      window.removeEventListener('focus', retry);
    };
  }, [hub]);

  useEffect(() => {
    // After every other page-hide listener: what ends a call on the way out still has the connection.
    const stopLater = () => void setTimeout(() => void hub.stop(), 0);
    window.addEventListener('pagehide', stopLater);
    return () => {
      window.removeEventListener('pagehide', stopLater);
      void hub.stop();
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
export function useHubEvent<Name extends HubEventName>(eventName: Name, handler: HubEventHandler<Name>) {
  const hub = useHub();
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => hub.on(eventName, (...args) => latest.current(...args)), [hub, eventName]);
}

/** Where the page's hub connection stands. */
export function useHubStatus(): HubStatus {
  return useStore(useHub().status);
}
