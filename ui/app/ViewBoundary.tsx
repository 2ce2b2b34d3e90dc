// A view that fails to render (an odd record from the service, a fault of ours) shows a short notice
// with a way back in its own place; the title bar and the rest of the window stay usable.
import type { ReactNode } from 'react';
import { ErrorBoundary } from 'react-error-boundary';
import { createLogger } from '../core/log';

const log = createLogger('[APP]');

export interface ViewBoundaryProps {
  /** Names the view in the console line. */
  name: string;
  children: ReactNode;
  /** A change of any of these (another view opened) tries again by itself. */
  resetKeys?: unknown[];
  /** A second way out besides "Повторить": back to the main view, closing a dialog. */
  back?: { label: string; run(): void };
}

export function ViewBoundary({ name, children, resetKeys, back }: ViewBoundaryProps) {
  return (
    <ErrorBoundary
      resetKeys={resetKeys}
      onError={(error) => log.error(`View failed (${name}):`, error)}
      fallbackRender={({ resetErrorBoundary }) => (
        <div className="view-failed" role="alert" data-failed-view={name}>
          <div className="view-failed-title">Не удалось показать этот раздел</div>
          <div className="view-failed-actions">
            <button type="button" className="view-failed-retry" onClick={resetErrorBoundary}>
              Повторить
            </button>
            {back && (
              <button
                type="button"
                className="view-failed-back"
                onClick={() => {
                  back.run();
                  resetErrorBoundary();
                }}
              >
                {back.label}
              </button>
            )}
          </div>
        </div>
      )}
    >
      {children}
    </ErrorBoundary>
  );
}
