import { lazy, Suspense, useEffect, useState } from 'react';
import { LoadingScreen } from '../core/LoadingScreen';
import { UpdateSplash } from '../core/update/UpdateSplash';
import { usePeriodicUpdateCheck } from '../core/update/usePeriodicUpdateCheck';

// The first script carries the splash only; the rest of the page arrives while the splash shows.
const loadSession = () => import('./Session');
const Session = lazy(loadSession);

export function App() {
  const [updateChecked, setUpdateChecked] = useState(false);
  usePeriodicUpdateCheck();
  useEffect(() => {
    // After the splash's first paint, so loading the rest never holds the splash back.
    const timer = setTimeout(() => void loadSession().catch(() => {}), 0);
    return () => clearTimeout(timer);
  }, []);
  if (!updateChecked) return <UpdateSplash onDone={() => setUpdateChecked(true)} />;
  return (
    <Suspense fallback={<LoadingScreen />}>
      <Session />
    </Suspense>
  );
}
