// The signed-in session: the stored token, the current user loaded with `me`, sign-in and sign-out.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { api, type CurrentUser } from './api';
import { STORAGE_KEYS, readToken, removeToken, writeToken } from './storage';

export type AuthStatus = 'signedOut' | 'loading' | 'signedIn';

export interface AuthValue {
  status: AuthStatus;
  token: string | null;
  user: CurrentUser | null;
  /** Takes over a token from sign-in or registration and loads the user. */
  signIn(token: string): void;
  signOut(): void;
  /** Replaces the current user record (after a profile change). */
  setUser(user: CurrentUser): void;
}

const AuthContext = createContext<AuthValue | null>(null);

export function AuthProvider({ children }: { children: ReactNode }) {
  const [token, setToken] = useState<string | null>(readToken);
  const [user, setUserState] = useState<CurrentUser | null>(null);
  const [status, setStatus] = useState<AuthStatus>(() => (readToken() ? 'loading' : 'signedOut'));
  const loadSeq = useRef(0);

  // Loads the user whenever a new token arrives; a failed `me` means the token is no good.
  useEffect(() => {
    if (!token) return;
    const seq = ++loadSeq.current;
    setStatus('loading');
    api.me().then(
      (me) => {
        if (seq !== loadSeq.current) return;
        setUserState(me);
        setStatus('signedIn');
      },
      () => {
        if (seq !== loadSeq.current) return;
        removeToken();
        setToken(null);
        setUserState(null);
        setStatus('signedOut');
      },
    );
  }, [token]);

  const signIn = useCallback((next: string) => {
    writeToken(next);
    setUserState(null);
    setToken(next);
  }, []);

  const signOut = useCallback(() => {
    loadSeq.current++;
    removeToken();
    setToken(null);
    setUserState(null);
    setStatus('signedOut');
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
    () => ({ status, token, user, signIn, signOut, setUser: setUserState }),
    [status, token, user, signIn, signOut],
  );
  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}

export function useAuth(): AuthValue {
  const value = useContext(AuthContext);
  if (!value) throw new Error('useAuth must be used inside <AuthProvider>');
  return value;
}
