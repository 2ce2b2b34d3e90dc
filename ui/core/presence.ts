// Presence of other users as the hub reports it (PresenceChanged replaces a user's entry).
import { useState } from 'react';
import { useHubEvent } from './hubContext';

export interface Presence {
  online: boolean;
  lastSeenAt: string | null;
}

export function usePresenceMap(): ReadonlyMap<number, Presence> {
  const [map, setMap] = useState<ReadonlyMap<number, Presence>>(() => new Map());
  useHubEvent('PresenceChanged', (event: { userId: number; online: boolean; lastSeenAt?: string | null }) => {
    setMap((previous) => new Map(previous).set(event.userId, { online: Boolean(event.online), lastSeenAt: event.lastSeenAt ?? null }));
  });
  return map;
}
