// The signed-in session: the stored token, the current user loaded with `me`, sign-in and sign-out.
// Only the service's refusal of the token signs the user out; while the service cannot be reached the
// token stays and `me` is asked again with growing pauses.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { isAuthRejection, readCurrentUser, usersApi, type CurrentUser } from './api';
import { STORAGE_KEYS, readToken, removeItem, removeToken, writeToken } from './storage';

/** `unreachable`: a token is stored but the service did not answer `me` (down, 5xx, unreadable answer). */
export type AuthStatus = 'signedOut' | 'loading' | 'unreachable' | 'signedIn';

/** Pauses between attempts to load the user while the service cannot be reached; the last one repeats. */
export const ME_RETRY_DELAYS_MS = [1000, 2000, 5000, 10000, 30000];

export interface AuthValue {
  status: AuthStatus;
  token: string | null;
  user: CurrentUser | null;
  /** While `unreachable`: when `me` is asked next. */
  retryAt: number | null;
  /** While `unreachable`: asks `me` at once. */
  retryNow(): void;
  /** Takes over a token from sign-in or registration and loads the user. */
  signIn(token: string): void;
  signOut(): void;
  /** Replaces the current user record (after a profile change). */
  setUser(user: CurrentUser): void;
}

/** Dispatched on the window when the signed-in account's session ends: sign-out or a refused token. */
export const SESSION_ENDED_EVENT = 'zorvane:session-ended';

// What one account left in this page and on this machine must not reach the next one.
function forgetAccount() {
  removeToken();
  removeItem(STORAGE_KEYS.voice);
  removeItem(STORAGE_KEYS.playerState);
  window.dispatchEvent(new Event(SESSION_ENDED_EVENT));
}

const AuthContext = createContext<AuthValue | null>(null);

export function AuthProvider({ children }: { children: ReactNode }) {
  const [token, setToken] = useState<string | null>(readToken);
  const [user, setUserState] = useState<CurrentUser | null>(null);
  const [status, setStatus] = useState<AuthStatus>(() => (readToken() ? 'loading' : 'signedOut'));
  const [retryAt, setRetryAt] = useState<number | null>(null);
  const loadSeq = useRef(0);
  const retry = useRef<() => void>(() => {});

  // Loads the user whenever a new token arrives. A refused token signs out; anything else (no
  // connection, a service fault, an unreadable record) keeps the token and asks again later.
  useEffect(() => {
    if (!token) return;
    const seq = ++loadSeq.current;
    const current = () => seq === loadSeq.current;
    let failures = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let inFlight = false;
    setStatus('loading');
    setRetryAt(null);

    const load = () => {
      clearTimeout(timer);
      if (inFlight || !current()) return;
      inFlight = true;
      setRetryAt(null);
      usersApi
        .me()
        .then((answer) => {
          const me = readCurrentUser(answer);
          if (!me) throw new Error('unreadable user record');
          return me;
        })
        .then(
          (me) => {
            inFlight = false;
            if (!current()) return;
            setUserState(me);
            setStatus('signedIn');
          },
          (error: unknown) => {
            inFlight = false;
            if (!current()) return;
            if (isAuthRejection(error)) {
              forgetAccount();
              setToken(null);
              setUserState(null);
              setStatus('signedOut');
              return;
            }
            const delay = ME_RETRY_DELAYS_MS[Math.min(failures++, ME_RETRY_DELAYS_MS.length - 1)];
            setStatus('unreachable');
            setRetryAt(Date.now() + delay);
            timer = setTimeout(load, delay);
          },
        );
    };
    retry.current = load;
    load();
    // Back online or back in the window: ask at once instead of waiting out the pause.
    window.addEventListener('online', load);
    window.addEventListener('focus', load);
    return () => {
      clearTimeout(timer);
      retry.current = () => {};
      window.removeEventListener('online', load);
      window.removeEventListener('focus', load);
    };
  }, [token]);

  const retryNow = useCallback(() => retry.current(), []);

  const signIn = useCallback((next: string) => {
    writeToken(next);
    setUserState(null);
    setToken(next);
  }, []);

  const signOut = useCallback(() => {
    loadSeq.current++;
    // The joined voice channel and the music belong to this account: the next one must not get them.
    forgetAccount();
    setToken(null);
    setUserState(null);
    setStatus('signedOut');
    setRetryAt(null);
  }, []);

  // Another window of the same page signed in or out.
  useEffect(() => {
    const onStorage = (event: StorageEvent) => {
      if (event.key !== STORAGE_KEYS.token && event.key !== null) return;
      const stored = readToken();
      if (stored === token) return;
      if (stored) signIn(stored);
      else signOut();
    };
    window.addEventListener('storage', onStorage);
    return () => window.removeEventListener('storage', onStorage);
  }, [token, signIn, signOut]);

  const value = useMemo(
    () => ({ status, token, user, retryAt, retryNow, signIn, signOut, setUser: setUserState }),
    [status, token, user, retryAt, retryNow, signIn, signOut],
  );
  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}

export function useAuth(): AuthValue {
  const value = useContext(AuthContext);
  if (!value) throw new Error('useAuth must be used inside <AuthProvider>');
  return value;
}
