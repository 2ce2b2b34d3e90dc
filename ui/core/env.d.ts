/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** Service base used by pages opened in an ordinary browser (scheme and host, no trailing slash). */
  readonly VITE_SERVICE_URL?: string;
  /** ICE servers for calls as a JSON list of RTCIceServer; none when unset. */
  readonly VITE_ICE_SERVERS?: string;
  /** "off": never take the service's time-limited TURN users, keep the configured pair. */
  readonly VITE_SERVICE_TURN_CREDENTIALS?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
