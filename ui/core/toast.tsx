// Short messages at the bottom centre: at most three, each gone after 3 s with a 400 ms exit. The
// page has one toast store (shell/notify.ts) so that screens and hub handlers raise toasts alike;
// this provider draws it and `useToast` reads it.
import { createContext, useContext, useSyncExternalStore, type ReactNode } from 'react';
import { toastStore } from './session/notifyStores';
import type { Toast, ToastType } from './session/notify';

export type { Toast, ToastType };

const ICONS: Record<ToastType, { icon: string; color: string }> = {
  success: { icon: '✓', color: '#22c55e' },
  error: { icon: '✕', color: '#ef4444' },
  info: { icon: 'ℹ', color: '#60a5fa' },
};

interface ToastValue {
  toasts: Toast[];
  showToast(message: string, type?: ToastType): void;
}

const ToastContext = createContext<boolean>(false);

export function ToastProvider({ children }: { children: ReactNode }) {
  const toasts = useSyncExternalStore(toastStore.subscribe, toastStore.getSnapshot);
  return (
    <ToastContext.Provider value={true}>
      {children}
      <ToastStack toasts={toasts} />
    </ToastContext.Provider>
  );
}

function ToastStack({ toasts }: { toasts: Toast[] }) {
  return (
    <div className="toast-stack" role="status" aria-live="polite">
      {toasts.map((toast) => (
        <div key={toast.id} className={`toast toast-${toast.type}${toast.exiting ? ' toast-exiting' : ''}`} data-toast-type={toast.type}>
          <span className="toast-icon" style={{ color: ICONS[toast.type].color }}>
            {ICONS[toast.type].icon}
          </span>
          <span className="toast-message">{toast.message}</span>
        </div>
      ))}
    </div>
  );
}

export function useToast(): ToastValue {
  if (!useContext(ToastContext)) throw new Error('useToast must be used inside <ToastProvider>');
  const toasts = useSyncExternalStore(toastStore.subscribe, toastStore.getSnapshot);
  return { toasts, showToast: toastStore.showToast };
}
