// Contacts, friend requests, blocking, privacy settings and the user's own profile.
import { avatarForm, del, get, patch, post, postForm, put, type AvatarAnswer, type Id } from './request';
import type { CurrentUser, UserSummary } from './users';

export interface Contact {
  /** The contact's user id. */
  id: number;
  nickname: string;
  /** The name the user gave the contact; empty means the nickname is used. */
  displayName: string;
  avatar: string | null;
  /** Presence at load time; the live presence wins. */
  online: boolean;
  addedAt: string;
}

/** Answer of `getUser`. */
export interface UserProfile extends UserSummary {
  online: boolean;
  lastSeenAt: string | null;
}

export type Visibility = 'all' | 'contacts' | 'none';

export interface PrivacySettings {
  onlineVisibility: Visibility;
  lastSeenVisibility: Visibility;
  whoCanMessage: 'all' | 'contacts';
  whoCanAddToGroups: Visibility;
  showReadReceipts: boolean;
}

/** Answer of `sendFriendRequest`: "accepted" means the two users are friends at once. */
export interface FriendRequestAnswer {
  status: string;
}

/** A pending friend request as the lists show it; `user` is the other side. */
export interface FriendRequest {
  id: number;
  fromUserId: number;
  toUserId: number;
  status: 'pending' | 'accepted' | 'rejected';
  created_at: string;
  user: UserSummary;
}

/** A user the signed-in user blocked (answer of `getBlockedUsers`). */
export interface BlockedUser extends UserSummary {
  blockedAt: string;
}

export interface ProfileChanges {
  nickname?: string;
}

export const contactsApi = {
  getUser: (userId: Id) => get<UserProfile>(`/api/users/${userId}`),
  updateProfile: (fields: ProfileChanges) => post<CurrentUser>('/api/profile', fields),
  uploadAvatar: (file: Blob, name?: string) => postForm<AvatarAnswer>('/api/profile/avatar', avatarForm(file, name), 'Ошибка загрузки'),
  getPrivacy: () => get<PrivacySettings>('/api/privacy'),
  /** Sends only the changed setting; answers the complete stored settings. */
  updatePrivacy: (changes: Partial<PrivacySettings>) => put<PrivacySettings>('/api/privacy', changes),

  getContacts: () => get<Contact[]>('/api/contacts'),
  addContact: (userId: Id, displayName?: string) => post('/api/contacts', { userId, displayName: displayName ?? '' }),
  renameContact: (userId: Id, displayName: string) => patch(`/api/contacts/${userId}`, { displayName }),
  deleteContact: (userId: Id) => del(`/api/contacts/${userId}`),
  sendFriendRequest: (nickname: string) => post<FriendRequestAnswer>('/api/friend-requests', { nickname }),
  getIncomingRequests: () => get<FriendRequest[]>('/api/friend-requests/incoming'),
  getOutgoingRequests: () => get<unknown>('/api/friend-requests/outgoing'),
  acceptFriendRequest: (requestId: Id) => post(`/api/friend-requests/${requestId}/accept`),
  rejectFriendRequest: (requestId: Id) => post(`/api/friend-requests/${requestId}/reject`),
  blockUser: (userId: Id) => post('/api/block', { user_id: userId }),
  unblockUser: (userId: Id) => del(`/api/block/${userId}`),
  getBlockedUsers: () => get<BlockedUser[]>('/api/blocked'),
};
