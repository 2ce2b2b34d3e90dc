// The pages' one modal dialog: backdrop, title, close on Escape or a click outside,
// and a closing animation before `onClose` runs.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import './dialog.css';

export interface DialogProps {
  title: string;
  onClose(): void;
  /** Content, or a function of the animated close for content with its own close buttons. */
  children: ReactNode | ((close: () => void) => ReactNode);
  /** Length of the closing animation. */
  closeMs?: number;
  width?: number;
  className?: string;
}

/** Returns a close function that first plays the exit animation. */
export function useAnimatedClose(onClose: () => void, closeMs: number) {
  const [closing, setClosing] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const close = useCallback(() => {
    if (timer.current) return;
    setClosing(true);
    timer.current = setTimeout(onClose, closeMs);
  }, [onClose, closeMs]);
  return { closing, close };
}

export function Dialog({ title, onClose, children, closeMs = 200, width = 400, className = '' }: DialogProps) {
  const { closing, close } = useAnimatedClose(onClose, closeMs);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => event.key === 'Escape' && close();
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [close]);
  return (
    <div
      className={`msg-dialog-backdrop${closing ? ' closing' : ''}`}
      style={{ animationDuration: closing ? `${closeMs}ms` : undefined }}
      onMouseDown={(event) => event.target === event.currentTarget && close()}
    >
      <div className={`msg-dialog ${className}`} role="dialog" aria-label={title} style={{ width }}>
        <div className="msg-dialog-header">
          <span>{title}</span>
          <button type="button" className="msg-dialog-x" aria-label="Закрыть" onClick={close}>
            ✕
          </button>
        </div>
        {typeof children === 'function' ? children(close) : children}
      </div>
    </div>
  );
}

/** A destructive action asked first in the page's own dialog: the question, "Отмена" and the action. */
export function ConfirmDialog({ title, text, action, onConfirm, onClose }: { title: string; text?: string; action: string; onConfirm(): void; onClose(): void }) {
  return (
    <Dialog title={title} onClose={onClose}>
      {(close) => (
        <div className="msg-dialog-body" data-testid="confirm-dialog">
          {text && <div className="msg-note">{text}</div>}
          <div className="msg-dialog-actions">
            <button type="button" className="msg-button" onClick={close}>
              Отмена
            </button>
            <button
              type="button"
              className="msg-button danger"
              onClick={() => {
                onConfirm();
                close();
              }}
            >
              {action}
            </button>
          </div>
        </div>
      )}
    </Dialog>
  );
}
