// Short messages at the bottom centre: at most three, each gone after 3 s with a 400 ms exit.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';

export type ToastType = 'success' | 'error' | 'info';

export interface Toast {
  id: number;
  message: string;
  type: ToastType;
  exiting: boolean;
}

const MAX_TOASTS = 3;
const SHOW_MS = 3000;
const EXIT_MS = 400;
const ICONS: Record<ToastType, { icon: string; color: string }> = {
  success: { icon: '✓', color: '#22c55e' },
  error: { icon: '✕', color: '#ef4444' },
  info: { icon: 'ℹ', color: '#60a5fa' },
};

interface ToastValue {
  toasts: Toast[];
  showToast(message: string, type?: ToastType): void;
}

const ToastContext = createContext<ToastValue | null>(null);

export function ToastProvider({ children }: { children: ReactNode }) {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const nextId = useRef(1);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  const later = useCallback((fn: () => void, ms: number) => {
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      fn();
    }, ms);
    timers.current.add(timer);
  }, []);

  useEffect(() => {
    const pending = timers.current;
    return () => pending.forEach(clearTimeout);
  }, []);

  const showToast = useCallback(
    (message: string, type: ToastType = 'info') => {
      const id = nextId.current++;
      setToasts((list) => [...list, { id, message, type, exiting: false }].slice(-MAX_TOASTS));
      later(() => setToasts((list) => list.map((t) => (t.id === id ? { ...t, exiting: true } : t))), SHOW_MS);
      later(() => setToasts((list) => list.filter((t) => t.id !== id)), SHOW_MS + EXIT_MS);
    },
    [later],
  );

  const value = useMemo(() => ({ toasts, showToast }), [toasts, showToast]);
  return (
    <ToastContext.Provider value={value}>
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
  const value = useContext(ToastContext);
  if (!value) throw new Error('useToast must be used inside <ToastProvider>');
  return value;
}
