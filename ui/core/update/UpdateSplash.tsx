// The start-up splash: checks for an update (inside the host), shows what happens, then fades out
// and lets the page continue to sign-in or the signed-in view.
import { useEffect, useRef, useState, type MouseEvent } from 'react';
import { version as buildVersion } from '../../../package.json';
import { hostWindow, isInHost } from '../host';
import { runSplashCheck, type SplashView } from './splashCheck';
import { checkOnce, relaunch } from './updater';
import './splash.css';

export const READY_HOLD_MS = 800;
export const FADE_MS = 600;

function statusText(view: SplashView): string {
  switch (view.state) {
    case 'checking':
      return 'Проверка обновлений...';
    case 'downloading':
      return 'Загрузка обновления ' + view.version + '...';
    case 'installing':
      return 'Установка обновления...';
    case 'ready':
      return 'Добро пожаловать';
  }
}

function runningVersion(): string {
  return (typeof window !== 'undefined' && window.__ZORVANE_CONFIG__?.version) || buildVersion;
}

export function UpdateSplash({ onDone }: { onDone(): void }) {
  const [view, setView] = useState<SplashView>({ state: 'checking', version: '', progress: 0 });
  const [fading, setFading] = useState(false);
  const started = useRef(false);
  const done = useRef(onDone);
  done.current = onDone;

  useEffect(() => {
    // Once per page, even when the effect runs again in development.
    if (started.current) return;
    started.current = true;
    void runSplashCheck({ inHost: isInHost(), check: checkOnce, relaunch, show: setView });
  }, []);

  useEffect(() => {
    if (view.state !== 'ready') return;
    const timers = [
      setTimeout(() => setFading(true), READY_HOLD_MS),
      setTimeout(() => done.current(), READY_HOLD_MS + FADE_MS),
    ];
    return () => timers.forEach(clearTimeout);
  }, [view.state]);

  const busy = view.state === 'checking' || view.state === 'installing';
  // The window has no system frame and the splash covers the title bar: it moves the window instead.
  const drag = (event: MouseEvent<HTMLDivElement>) => {
    if (event.button === 0 && isInHost()) hostWindow.startDragging().catch(() => {});
  };
  return (
    <div
      className={`update-splash${fading ? ' fading' : ''}`}
      data-state={view.state}
      style={{ transitionDuration: `${FADE_MS}ms` }}
      onMouseDown={drag}
    >
      <div className="update-splash-word">ZORVANE</div>
      <div className="update-splash-status" role="status">
        {statusText(view)}
      </div>
      {busy && <div className="update-splash-spinner" aria-hidden="true" />}
      {view.state === 'downloading' && (
        <div className="update-splash-bar" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={view.progress}>
          <div className="update-splash-fill" style={{ width: `${view.progress}%` }} />
        </div>
      )}
      <div className="update-splash-version">v{runningVersion()}</div>
    </div>
  );
}
