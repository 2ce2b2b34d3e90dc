// Calls: the service's view of the user's established call (restored after a reload).
import { get } from './request';

export interface ActiveCall {
  active: boolean;
  roomId?: string;
  /** The service's call session id, held as sent. */
  sessionId?: string | number;
}

export const callsApi = {
  getActiveCall: () => get<ActiveCall>('/api/call/active'),
};
