// The start-up update check behind the splash, apart from its view.
import type { DownloadEvent, Update } from './updater';

export type SplashState = 'checking' | 'downloading' | 'installing' | 'ready';

export interface SplashView {
  state: SplashState;
  version: string;
  /** Whole percent, 0-100. */
  progress: number;
}

export interface SplashCheckDeps {
  inHost: boolean;
  check(): Promise<Update | null>;
  relaunch(): Promise<void>;
  show(view: SplashView): void;
}

/** Resolves once the splash may let the user in (state `ready`); never rejects. */
export async function runSplashCheck({ inHost, check, relaunch, show }: SplashCheckDeps): Promise<void> {
  let view: SplashView = { state: 'checking', version: '', progress: 0 };
  const set = (change: Partial<SplashView>) => {
    view = { ...view, ...change };
    show(view);
  };
  if (!inHost) {
    set({ state: 'ready' });
    return;
  }
  try {
    set({ state: 'checking' });
    const update = await check();
    if (update) {
      set({ state: 'downloading', version: update.version, progress: 0 });
      let total = 0;
      let downloaded = 0;
      await update.downloadAndInstall((event: DownloadEvent) => {
        if (event.event === 'Started') {
          const length = event.data.contentLength;
          if (typeof length === 'number' && length > 0) total = length;
        } else if (event.event === 'Progress') {
          downloaded += event.data.chunkLength;
          if (total > 0) set({ progress: Math.min(100, Math.round((downloaded / total) * 100)) });
        } else if (event.event === 'Finished') {
          set({ state: 'installing' });
        }
      });
      set({ state: 'installing' });
      await relaunch();
    }
  } catch (error) {
    console.warn('Update check skipped:', error);
  }
  set({ state: 'ready' });
}
