// Presence: a user is online while at least one of their hub connections reports activity
// (SetActive); SetIdle, or the last connection closing, makes them offline and records the
// last-seen time. PresenceChanged goes only to the connected users whose view of it changes (the
// relation gates decide what each may see), and at most once per interval per user: a client that
// flips its activity in a loop costs its observers one event per interval, carrying the settled state.

export const feature = { name: 'presence', needs: ['users', 'privacy', 'relations'], offers: ['presence'], setup };

export function setup({ db, hub, services, limits, now, onClose, offer }) {
  const activeByUser = new Map(); // userId → Set of active connection ids
  // userId → { state, held, at, timer }: the state observers last learned, and (held) the views of
  // observers whose view a change of privacy or blocks may have made differ from `state` as seen now
  const announced = new Map();
  const setLastSeen = db.prepare('UPDATE users SET last_seen_at = ? WHERE id = ?');
  const lastSeenOf = db.prepare('SELECT last_seen_at FROM users WHERE id = ?');

  const isOnline = (userId) => (activeByUser.get(userId)?.size ?? 0) > 0;
  const stateOf = (userId) => ({ online: isOnline(userId), lastSeenAt: lastSeenOf.get(userId)?.last_seen_at ?? null });

  /** The part of a user's presence `state` that `viewerId` may see. */
  const seenBy = (userId, state, viewerId) => ({
    online: state.online && services.relations.maySeeOnline(userId, viewerId),
    lastSeenAt: services.relations.maySeeLastSeen(userId, viewerId) ? state.lastSeenAt : null,
  });

  /** Presence of `user` (a users row or id) as `viewerId` may see it. */
  const visibleTo = (user, viewerId) => {
    const id = typeof user === 'number' ? user : user.id;
    const lastSeenAt = typeof user === 'number' ? lastSeenOf.get(id)?.last_seen_at : user.last_seen_at;
    return seenBy(id, { online: isOnline(id), lastSeenAt: lastSeenAt ?? null }, viewerId);
  };

  const viewersOf = (userId) => hub.connectedUserIds().filter((viewerId) => viewerId !== userId);

  /** Tells each observer whose view differs from the one it last learned. */
  const flush = (userId) => {
    const entry = announced.get(userId);
    const state = stateOf(userId);
    for (const viewerId of viewersOf(userId)) {
      const before = entry.held.get(viewerId) ?? seenBy(userId, entry.state, viewerId);
      const after = seenBy(userId, state, viewerId);
      if (before.online !== after.online || before.lastSeenAt !== after.lastSeenAt) {
        hub.sendToUser(viewerId, 'PresenceChanged', { userId, ...after });
      }
    }
    Object.assign(entry, { state, held: new Map(), at: Date.now() });
  };

  const entryOf = (userId, previous) => {
    if (!announced.has(userId)) announced.set(userId, { state: previous, held: new Map(), at: 0, timer: null });
    return announced.get(userId);
  };

  const schedule = (userId, previous) => {
    const entry = entryOf(userId, previous);
    if (entry.timer) return;
    const wait = entry.at + limits.presenceIntervalMs - Date.now();
    if (wait <= 0) return flush(userId);
    entry.timer = setTimeout(() => {
      entry.timer = null;
      flush(userId);
    }, wait);
    entry.timer.unref?.();
  };

  /**
   * Runs `change` (of privacy settings or blocks) and tells only the observers whose view of one of
   * `userIds` it changed, within the same interval as activity changes: each observer's view before
   * the change is kept until the next announcement compares it with the view after.
   */
  const afterRelationsChange = (userIds, change) => {
    const viewers = hub.connectedUserIds();
    for (const userId of userIds) {
      const entry = entryOf(userId, stateOf(userId));
      for (const viewerId of viewers) {
        if (viewerId !== userId && !entry.held.has(viewerId)) entry.held.set(viewerId, seenBy(userId, entry.state, viewerId));
      }
    }
    const result = change();
    for (const userId of userIds) schedule(userId, stateOf(userId));
    return result;
  };

  const setActive = (userId, connectionId, active) => {
    const previous = stateOf(userId);
    let set = activeByUser.get(userId);
    if (active) {
      if (!set) activeByUser.set(userId, (set = new Set()));
      set.add(connectionId);
    } else if (set) {
      set.delete(connectionId);
      if (set.size === 0) activeByUser.delete(userId);
    }
    if (previous.online === isOnline(userId)) return;
    if (previous.online) setLastSeen.run(now(), userId);
    schedule(userId, previous);
  };

  offer('presence', { isOnline, visibleTo, afterRelationsChange });
  services.privacy.guardVisibility(afterRelationsChange);
  services.users.addToCard(visibleTo);
  // An announcement held back for the end of its interval dies with the service.
  onClose(() => {
    for (const entry of announced.values()) clearTimeout(entry.timer);
  });

  hub.method('SetActive', (caller) => setActive(caller.userId, caller.connectionId, true));
  hub.method('SetIdle', (caller) => setActive(caller.userId, caller.connectionId, false));
  hub.onDisconnect((conn) => setActive(conn.userId, conn.id, false));
}
