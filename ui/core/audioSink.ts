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

export async function applyToElement(element: HTMLMediaElement | null | undefined): Promise<void> {
  if (!element || !currentSinkId) return;
  const target = element as unknown as SinkSelectable;
  if (typeof target.setSinkId !== 'function') return;
  try {
    await target.setSinkId(currentSinkId);
  } catch (error) {
    console.error('[AudioSink] setSinkId failed:', error);
  }
}

export async function applyToContext(context: AudioContext | null | undefined): Promise<void> {
  if (!context || !currentSinkId) return;
  const target = context as unknown as SinkSelectable;
  if (typeof target.setSinkId !== 'function') return;
  try {
    await target.setSinkId(currentSinkId);
  } catch (error) {
    console.error('[AudioSink] AudioContext.setSinkId failed:', error);
  }
}
