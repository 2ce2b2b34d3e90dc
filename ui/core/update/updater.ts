// The page's side of the host's updater services: check for a newer release, then download and
// install it with optional progress. Inside the host only; callers test isInHost() first.
import { createHostChannel, hostInvoke, isInHost } from '../host';

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

export interface Update {
  version: string;
  currentVersion: string;
  body: string | null;
  date: string | null;
  /** Downloads, verifies and installs; a verified install ends the process. */
  downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void>;
}

interface UpdateMetadata {
  version: string;
  currentVersion: string;
  body?: string | null;
  date?: string | null;
}

function toUpdate(found: UpdateMetadata | null): Update | null {
  if (!found) return null;
  return {
    version: found.version,
    currentVersion: found.currentVersion,
    body: found.body ?? null,
    date: found.date ?? null,
    async downloadAndInstall(onEvent) {
      const channel = onEvent ? createHostChannel((message) => onEvent(message as DownloadEvent)) : null;
      await hostInvoke('updater|download_and_install', channel ? { onEvent: channel } : {});
    },
  };
}

/** Resolves to null when no newer release is offered. */
export async function check(): Promise<Update | null> {
  return toUpdate(await hostInvoke<UpdateMetadata | null>('updater|check'));
}

/** Restarts the program; this host grants no relaunch, so the request is refused. */
export async function relaunch(): Promise<void> {
  await hostInvoke('process|relaunch');
}

declare global {
  interface Window {
    /** The check index.html asked the host for before the page's script loaded. */
    __zorvaneStartupCheck?: Promise<unknown>;
  }
}

let startedAhead: Promise<Update | null> | null = null;

/**
 * Starts the start-up check at once, before anything renders (or takes over the one index.html
 * started even earlier); the splash then takes its answer.
 */
export function checkAhead(): void {
  if (!isInHost() || startedAhead) return;
  const early = window.__zorvaneStartupCheck;
  delete window.__zorvaneStartupCheck;
  startedAhead = early ? early.then((found) => toUpdate(found as UpdateMetadata | null)) : check();
  startedAhead.catch(() => {}); // the splash reports it
}

/** The answer of the check started ahead (taken once), else a check started now. */
export function checkOnce(): Promise<Update | null> {
  const started = startedAhead ?? check();
  startedAhead = null;
  return started;
}
