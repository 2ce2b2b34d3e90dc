// The ICE server list every peer connection of the page uses (room, channel music, remote native
// screen). The configured list comes from the host inside the host, else from the build setting
// VITE_ICE_SERVERS (a JSON list); none when unset. When the service hands out time-limited TURN
// users and the setting allows it (on unless the host or the build turns it off), a fresh one
// replaces the configured TURN entries; the configured pair stays the fallback.
import { api, type TurnCredentials } from '../core/api';
import { hostIceServers, hostPrefersServiceTurn, isInHost } from '../core/host';
import { parseIceServers, withServiceTurn } from './model';

export const configuredIceServers = (): RTCIceServer[] => parseIceServers(isInHost() ? hostIceServers() : import.meta.env.VITE_ICE_SERVERS);

const prefersServiceTurn = (): boolean => (isInHost() ? hostPrefersServiceTurn() : import.meta.env.VITE_SERVICE_TURN_CREDENTIALS !== 'off');

/** Asked again this long before an offered pair expires. */
const RENEW_MARGIN_MS = 10 * 60 * 1000;

let offered: { credentials: TurnCredentials; expiresAt: number } | null = null;
let asking: Promise<void> | null = null;

/** Asks the service for a time-limited TURN user; a refusal (or an old service) keeps the configured pair. */
export function refreshIceServers(ask: () => Promise<TurnCredentials> = api.getTurnCredentials): Promise<void> {
  if (!prefersServiceTurn()) return Promise.resolve();
  asking ??= ask()
    .then((credentials) => {
      offered = { credentials, expiresAt: Date.now() + credentials.ttl * 1000 };
    })
    .catch(() => {
      offered = null;
    })
    .finally(() => {
      asking = null;
    });
  return asking;
}

/**
 * The list for a peer connection made now: the service's pair while it is valid, else the
 * configured list. A pair close to expiry is renewed in the background for the next connection.
 */
export function iceServers(): RTCIceServer[] {
  const now = Date.now();
  if (offered && offered.expiresAt - now < RENEW_MARGIN_MS) void refreshIceServers();
  const valid = offered && offered.expiresAt > now ? offered.credentials : null;
  return valid ? withServiceTurn(configuredIceServers(), valid) : configuredIceServers();
}

/** Forgets the offered pair (sign-out). */
export function forgetServiceTurn(): void {
  offered = null;
}
