// The content area: the view for the current content key. A change of key fades the old content
// out (200 ms) and then the new one in (300 ms, in the style sheet).
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { ContentShownContext } from '../core/session/contentShown';
import { renderContent } from './contentViews';
import { useShell } from '../core/session/ShellContext';
import { ViewBoundary } from './ViewBoundary';

export const FADE_OUT_MS = 200;

export function ContentArea() {
  const shell = useShell();
  const key = shell.contentKey;
  const [shownKey, setShownKey] = useState(key);
  const [phase, setPhase] = useState<'in' | 'out'>('in');
  const lastNode = useRef<ReactNode>(null);

  useEffect(() => {
    if (key === shownKey) {
      // Back to what is shown before its fade-out ended (A → B → A): show it again.
      setPhase('in');
      return;
    }
    setPhase('out');
    const timer = setTimeout(() => {
      setShownKey(key);
      setPhase('in');
    }, FADE_OUT_MS);
    return () => clearTimeout(timer);
  }, [key, shownKey]);

  // While the old content fades out it stays as it was last drawn.
  if (key === shownKey) lastNode.current = renderContent(shell);

  return (
    <main className="content-area">
      <div key={shownKey} className={`content-fade content-${phase}`} data-content-key={shownKey}>
        <ContentShownContext.Provider value={key === shownKey}>
          <ViewBoundary name={shownKey} back={{ label: 'На главную', run: shell.backToMain }}>
            {lastNode.current}
          </ViewBoundary>
        </ContentShownContext.Provider>
      </div>
    </main>
  );
}
