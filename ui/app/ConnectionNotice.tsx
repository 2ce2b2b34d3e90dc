// "Нет связи с сервером": shown while the service cannot be reached, with the time of the next
// attempt and a way to try at once.
import { useEffect, useState } from 'react';
import { useHub, useHubStatus } from '../core/hubContext';

/** Whole seconds until `at` (at least 1), recounted every second; null without a time. */
function useSecondsUntil(at: number | null): number | null {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (at === null) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [at]);
  return at === null ? null : Math.max(1, Math.ceil((at - now) / 1000));
}

export function ConnectionNotice({ retryAt, onRetry, className = '' }: { retryAt: number | null; onRetry(): void; className?: string }) {
  const seconds = useSecondsUntil(retryAt);
  return (
    <div className={`connection-notice ${className}`} role="status" data-connection="lost">
      <span className="connection-notice-dot" aria-hidden="true" />
      <span className="connection-notice-title">Нет связи с сервером</span>
      <span className="connection-notice-detail">{seconds === null ? 'Подключение...' : `Повторная попытка через ${seconds} с`}</span>
      {seconds !== null && (
        <button type="button" className="connection-notice-retry" onClick={onRetry}>
          Повторить
        </button>
      )}
    </div>
  );
}

/** The shell's strip while the hub connection is lost; nothing while it connects for the first time. */
export function HubConnectionBanner() {
  const hub = useHub();
  const { state, retryAt } = useHubStatus();
  if (state !== 'lost') return null;
  return <ConnectionNotice className="connection-banner" retryAt={retryAt} onRetry={() => hub.retryNow()} />;
}
