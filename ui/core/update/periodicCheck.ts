// The silent update check of a running page: every 30 s, never two at once, nothing shown.
import { isInHost } from '../host';
import { check as checkForUpdate, relaunch as relaunchHost, type Update } from './updater';

export const PERIODIC_CHECK_MS = 30000;

export interface PeriodicCheckDeps {
  inHost: boolean;
  check(): Promise<Update | null>;
  relaunch(): Promise<void>;
  intervalMs: number;
}

const defaults = (): PeriodicCheckDeps => ({
  inHost: isInHost(),
  check: checkForUpdate,
  relaunch: relaunchHost,
  intervalMs: PERIODIC_CHECK_MS,
});

/** Starts the periodic check; the returned function stops it. Outside the host it does nothing. */
export function startPeriodicUpdateCheck(overrides: Partial<PeriodicCheckDeps> = {}): () => void {
  const { inHost, check, relaunch, intervalMs } = { ...defaults(), ...overrides };
  if (!inHost) return () => {};
  let stopped = false;
  let running = false;

  const tick = async () => {
    if (stopped || running) return;
    running = true;
    try {
      const update = await check();
      if (update && !stopped) {
        console.info(`[updater] New version ${update.version} — downloading...`);
        await update.downloadAndInstall();
        if (!stopped) await relaunch();
      }
    } catch (error) {
      console.warn('[updater] skipped:', error);
    } finally {
      running = false;
    }
  };

  const timer = setInterval(() => void tick(), intervalMs);
  return () => {
    stopped = true;
    clearInterval(timer);
  };
}
