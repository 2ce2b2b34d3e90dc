import { useEffect } from 'react';
import { startPeriodicUpdateCheck } from './periodicCheck';

/** Runs the silent update check while the component that calls it is mounted. */
export function usePeriodicUpdateCheck(): void {
  useEffect(() => startPeriodicUpdateCheck(), []);
}
