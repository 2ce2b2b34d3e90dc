// The page-wide speaker choice. Players apply it when they are created and re-apply it from a
// subscription; an empty id means the system default and leaves players untouched.
import { readDeviceSelection } from './storage';

type SinkListener = (sinkId: string) => void;

let currentSinkId = readDeviceSelection().audioOutputId;
const listeners = new Set<SinkListener>();

export function getSinkId(): string {
  return currentSinkId;
}

export function selectSink(id?: string | null): void {
  const next = id ?? '';
  if (next === currentSinkId) return;
  currentSinkId = next;
  for (const listener of [...listeners]) {
    try {
      listener(next);
    } catch (error) {
      console.error('[AudioSink] listener error:', error);
    }
  }
}

export function onSinkChange(listener: SinkListener): () => void {
  // A wrapper keeps two subscriptions of the same function apart.
  const entry: SinkListener = (id) => listener(id);
  listeners.add(entry);
  return () => {
    listeners.delete(entry);
  };
}

interface SinkSelectable {
  setSinkId?: (id: string) => Promise<void>;
}

async function applySink(target: SinkSelectable | null | undefined, failure: string): Promise<void> {
  if (!target || !currentSinkId || typeof target.setSinkId !== 'function') return;
  try {
    await target.setSinkId(currentSinkId);
  } catch (error) {
    console.error(failure, error);
  }
}

export function applyToElement(element: HTMLMediaElement | null | undefined): Promise<void> {
  return applySink(element as unknown as SinkSelectable, '[AudioSink] setSinkId failed:');
}

export function applyToContext(context: AudioContext | null | undefined): Promise<void> {
  return applySink(context as unknown as SinkSelectable, '[AudioSink] AudioContext.setSinkId failed:');
}
