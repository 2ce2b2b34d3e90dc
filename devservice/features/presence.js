// Presence: a user is online while at least one of their hub connections reports activity
// (SetActive); SetIdle, or the last connection closing, makes them offline and records the
// last-seen time. Changes go out as PresenceChanged to the connected users allowed to see them.

export function setup({ db, hub, services, now }) {
  const activeByUser = new Map(); // userId → Set of active connection ids
  const setLastSeen = db.prepare('UPDATE users SET last_seen_at = ? WHERE id = ?');
  const lastSeenOf = db.prepare('SELECT last_seen_at FROM users WHERE id = ?');

  const isOnline = (userId) => (activeByUser.get(userId)?.size ?? 0) > 0;

  /** Presence of `user` (a users row or id) as `viewerId` may see it. */
  const visibleTo = (user, viewerId) => {
    const id = typeof user === 'number' ? user : user.id;
    const lastSeenAt = typeof user === 'number' ? lastSeenOf.get(id)?.last_seen_at : user.last_seen_at;
    return {
      online: isOnline(id) && services.privacy.allows(id, viewerId, 'onlineVisibility'),
      lastSeenAt: services.privacy.allows(id, viewerId, 'lastSeenVisibility') ? lastSeenAt ?? null : null,
    };
  };

  /** Sends the user's presence to every other connected user, as each may see it. */
  const announce = (userId) => {
    for (const viewerId of hub.connectedUserIds()) {
      if (viewerId === userId) continue;
      hub.sendToUser(viewerId, 'PresenceChanged', { userId, ...visibleTo(userId, viewerId) });
    }
  };

  const setActive = (userId, connectionId, active) => {
    const wasOnline = isOnline(userId);
    let set = activeByUser.get(userId);
    if (active) {
      if (!set) activeByUser.set(userId, (set = new Set()));
      set.add(connectionId);
    } else if (set) {
      set.delete(connectionId);
      if (set.size === 0) activeByUser.delete(userId);
    }
    const online = isOnline(userId);
    if (wasOnline === online) return;
    if (!online) setLastSeen.run(now(), userId);
    announce(userId);
  };

  services.presence = { isOnline, visibleTo, announce };

  hub.method('SetActive', (caller) => setActive(caller.userId, caller.connectionId, true));
  hub.method('SetIdle', (caller) => setActive(caller.userId, caller.connectionId, false));
  hub.onDisconnect((conn) => setActive(conn.userId, conn.id, false));
}
