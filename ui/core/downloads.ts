// Saving a service file through the host: the host asks where to put it (never opens it) and reports
// its progress as "download-progress" events, which this hook follows for one address.
import { useCallback, useEffect, useState } from 'react';
import { hostInvoke, isInHost, onHostEvent } from './host';

export type DownloadState = 'progress' | 'done' | 'failed' | 'cancelled';

export interface DownloadProgress {
  url: string;
  fileName: string;
  receivedBytes: number;
  /** -1 or 0 when the service did not say. */
  totalBytes: number;
  state: DownloadState;
}

function isProgress(value: unknown): value is DownloadProgress {
  const p = value as DownloadProgress | null;
  return !!p && typeof p.url === 'string' && typeof p.receivedBytes === 'number' && typeof p.totalBytes === 'number' && typeof p.state === 'string';
}

/** What a file link shows about its download: "Сохранение… 40%", "Сохранено", or nothing. */
export function downloadLabel(progress: DownloadProgress | null): string {
  if (!progress) return '';
  switch (progress.state) {
    case 'progress':
      return progress.totalBytes > 0 ? `Сохранение… ${Math.floor((progress.receivedBytes / progress.totalBytes) * 100)}%` : 'Сохранение…';
    case 'done':
      return 'Сохранено';
    case 'failed':
      return 'Не удалось сохранить';
    default:
      return '';
  }
}

/**
 * Inside the host: `save(fileName)` hands `url` to the host's download and `progress` follows it.
 * Outside it `inHost` is false and the page's own link does the work.
 */
export function useHostDownload(url: string) {
  const [progress, setProgress] = useState<DownloadProgress | null>(null);
  const inHost = isInHost();
  useEffect(() => {
    if (!inHost || !url) return undefined;
    return onHostEvent('download-progress', (payload) => {
      if (isProgress(payload) && payload.url === url) setProgress(payload);
    });
  }, [inHost, url]);
  const save = useCallback(
    (fileName: string) => {
      setProgress({ url, fileName, receivedBytes: 0, totalBytes: 0, state: 'progress' });
      hostInvoke('window|download', { url, fileName }).catch(() => setProgress((p) => (p ? { ...p, state: 'failed' } : p)));
    },
    [url],
  );
  return { inHost, progress, save };
}
