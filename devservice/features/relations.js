// Who may reach or see whom: one place that combines blocks (either direction) with the privacy
// choices of the user being reached. Every feature that delivers something from one user to
// another (messages, calls, group adds, presence, typing, read receipts, rooms, comments, joins,
// histories) asks `services.relations`; devservice/README.md lists what a block means on each path.

/** Refusal texts shared by the routes and hub methods that apply the gates. */
export const REFUSALS = {
  message: 'Нельзя отправить сообщение этому пользователю',
  messageContactsOnly: 'Пользователь принимает сообщения только от контактов',
  call: 'Нельзя позвонить этому пользователю',
  join: 'Нельзя вступить: владелец ограничил вам доступ',
  group: (nickname) => `${nickname} не разрешает добавлять себя в группы`,
};

/**
 * SQL condition for stored messages, comments and the like: the author in `column` (a column name
 * written in our code) and the viewer bound as `@me` have no block between them, so histories hide
 * what live delivery never sends.
 */
export const unblockedAuthorSql = (column) =>
  `NOT EXISTS (SELECT 1 FROM blocks b WHERE (b.blocker_id = @me AND b.blocked_id = ${column}) OR (b.blocker_id = ${column} AND b.blocked_id = @me))`;

export const feature = { name: 'relations', needs: ['users', 'privacy'], offers: ['relations'], setup };

export function setup({ db, services, offer }) {
  const blockedStmt = db.prepare(
    'SELECT 1 FROM blocks WHERE (blocker_id = @a AND blocked_id = @b) OR (blocker_id = @b AND blocked_id = @a)',
  );

  /** True when either user has blocked the other. */
  const isBlocked = (a, b) => a !== b && Boolean(blockedStmt.get({ a, b }));

  /** `viewerId` passes `ownerId`'s privacy choice for `setting` and neither blocked the other. */
  const passes = (ownerId, viewerId, setting) =>
    ownerId === viewerId || (!isBlocked(ownerId, viewerId) && services.privacy.allows(ownerId, viewerId, setting));

  /** Why `fromId` may not write to `toId` (a Russian text), or null when they may. */
  const messageRefusal = (fromId, toId) => {
    if (isBlocked(fromId, toId)) return REFUSALS.message;
    if (!services.privacy.allows(toId, fromId, 'whoCanMessage')) return REFUSALS.messageContactsOnly;
    return null;
  };

  offer('relations', {
    isBlocked,
    messageRefusal,
    mayMessage: (fromId, toId) => messageRefusal(fromId, toId) === null,
    /** Calls follow the rule of messages: who may write to someone may ring them. */
    mayCall: (fromId, toId) => fromId !== toId && messageRefusal(fromId, toId) === null,
    /** Two users share a media room (a voice channel) only when neither blocked the other. */
    mayShareRoom: (a, b) => !isBlocked(a, b),
    /** Whether `viewerId` is shown what `authorId` wrote in a shared place (group, server, comments). */
    maySeeAuthor: (authorId, viewerId) => !isBlocked(authorId, viewerId),
    /** Joining a group or server by oneself: not when its owner and the user blocked one another. */
    mayJoinOwnedBy: (ownerId, userId) => !isBlocked(ownerId, userId),
    mayAddToGroup: (adderId, userId) => passes(userId, adderId, 'whoCanAddToGroups'),
    maySeeOnline: (ownerId, viewerId) => passes(ownerId, viewerId, 'onlineVisibility'),
    maySeeLastSeen: (ownerId, viewerId) => passes(ownerId, viewerId, 'lastSeenVisibility'),
    maySeeTyping: (typerId, viewerId) => !isBlocked(typerId, viewerId),
    /**
     * Whether `viewerId` learns that `readerId` read their messages: both keep read receipts on
     * (switching them off also hides other people's) and neither blocked the other.
     */
    maySeeReadReceipts: (readerId, viewerId) =>
      readerId === viewerId ||
      (!isBlocked(readerId, viewerId) &&
        services.privacy.settingsOf(readerId).showReadReceipts &&
        services.privacy.settingsOf(viewerId).showReadReceipts),
  });
}
