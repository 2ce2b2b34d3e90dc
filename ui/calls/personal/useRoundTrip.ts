// The round-trip time of the room's connection, read from its statistics now and every 2 s while
// `active`: the succeeded, nominated candidate pair's current round trip, in whole milliseconds.
import { useEffect, useState } from 'react';
import type { RoomConnection } from '../roomConnection';

const POLL_MS = 2000;

export async function currentRoundTrip(pc: RTCPeerConnection): Promise<number | null> {
  let ms: number | null = null;
  (await pc.getStats()).forEach((s: RTCIceCandidatePairStats) => {
    if (s.type === 'candidate-pair' && s.state === 'succeeded' && s.nominated && typeof s.currentRoundTripTime === 'number') {
      ms = Math.round(s.currentRoundTripTime * 1000);
    }
  });
  return ms;
}

export function useRoundTrip(room: RoomConnection, active: boolean): number | null {
  const [ms, setMs] = useState<number | null>(null);
  useEffect(() => {
    setMs(null);
    if (!active) return;
    let live = true;
    const read = () => {
      const pc = room.peerConnection();
      if (!pc) return;
      currentRoundTrip(pc).then(
        (value) => live && setMs(value),
        () => {},
      );
    };
    read();
    const timer = setInterval(read, POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [room, active]);
  return ms;
}
