// Whole seconds since the room connection last became connected; 0 while it is not.
import { useEffect, useState } from 'react';
import type { RoomStatus } from '../roomConnection';

export function useCallDuration(status: RoomStatus): number {
  const [seconds, setSeconds] = useState(0);
  useEffect(() => {
    setSeconds(0);
    if (status !== 'connected') return;
    const since = Date.now();
    const timer = setInterval(() => setSeconds(Math.floor((Date.now() - since) / 1000)), 1000);
    return () => clearInterval(timer);
  }, [status]);
  return seconds;
}
