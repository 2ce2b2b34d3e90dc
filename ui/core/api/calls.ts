// Calls: the service's view of the user's established call (restored after a reload).
import { get } from './request';

export interface ActiveCall {
  active: boolean;
  roomId?: string;
  /** The service's call session id, held as sent. */
  sessionId?: string | number;
}

/** A time-limited TURN user of the service's relay, when the service hands them out. */
export interface TurnCredentials {
  username: string;
  credential: string;
  /** Seconds the pair stays valid from now. */
  ttl: number;
  urls: string[];
}

export const callsApi = {
  getActiveCall: () => get<ActiveCall>('/api/call/active'),
  getTurnCredentials: () => get<TurnCredentials>('/api/turn-credentials'),
};
