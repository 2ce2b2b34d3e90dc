// The activity signal: while the hub is connected the service learns whether this window is in use
// (focused and visible → SetActive, otherwise SetIdle). Only changes are sent, so a blur that also
// hides the window reports idle once.
import type { HubHandle } from './hub';

export function installActivitySignal(hub: HubHandle, win: Window = window, doc: Document = document): () => void {
  let removeListeners: (() => void) | null = null;

  const attach = () => {
    let last: 'SetActive' | 'SetIdle' | null = null;
    const send = (method: 'SetActive' | 'SetIdle') => {
      if (method === last) return;
      last = method;
      hub.invoke(method).catch(() => {});
    };
    const onFocus = () => send('SetActive');
    const onBlur = () => send('SetIdle');
    const onVisibility = () => send(doc.visibilityState === 'hidden' ? 'SetIdle' : 'SetActive');
    win.addEventListener('focus', onFocus);
    win.addEventListener('blur', onBlur);
    doc.addEventListener('visibilitychange', onVisibility);
    send(doc.hasFocus() && doc.visibilityState === 'visible' ? 'SetActive' : 'SetIdle');
    removeListeners = () => {
      win.removeEventListener('focus', onFocus);
      win.removeEventListener('blur', onBlur);
      doc.removeEventListener('visibilitychange', onVisibility);
    };
  };
  const detach = () => {
    removeListeners?.();
    removeListeners = null;
  };

  const unsubscribe = hub.onConnectionChange((connected) => (connected ? attach() : detach()));
  if (hub.isConnected) attach();
  return () => {
    unsubscribe();
    detach();
  };
}
