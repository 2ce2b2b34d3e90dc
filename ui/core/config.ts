import { hostServiceUrl, isInHost } from './host';

/** Used when the page build was given no service address. Matches the host's own default. */
export const DEFAULT_SERVICE_URL = 'http://127.0.0.1:5080';

/**
 * The development service marks the pages it serves with this meta tag: such a page talks to its own
 * origin, whatever address the build was made for.
 */
export const SAME_ORIGIN_SERVICE_META = 'zorvane-same-origin-service';

function trimSlash(url: string): string {
  return url.replace(/\/+$/, '');
}

/**
 * Scheme and host of the service, without a trailing slash. Inside the host: the host's service
 * address; in a page served by the service itself: the page's own origin; otherwise the build-time
 * setting.
 */
export function serviceBase(): string {
  if (isInHost()) return trimSlash(hostServiceUrl() || DEFAULT_SERVICE_URL);
  if (typeof document !== 'undefined' && document.querySelector(`meta[name="${SAME_ORIGIN_SERVICE_META}"]`)) {
    return trimSlash(window.location.origin);
  }
  return trimSlash(import.meta.env.VITE_SERVICE_URL || DEFAULT_SERVICE_URL);
}
