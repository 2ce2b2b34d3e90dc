// Groups: the user's groups, search, settings, members and roles, and group messages.
import { extraForm, type Attachment, type MessageExtra } from './chats';
import { musicMessageBody, type TrackLike } from './music';
import { avatarForm, del, get, patch, pick, post, postForm, q, query, type AvatarAnswer, type Id } from './request';

export type GroupRole = 'owner' | 'admin' | 'member';

/** A group as the lists show it (answer of `getGroups` and `searchGroups`). */
export interface GroupRow {
  id: number;
  name: string;
  avatar: string | null;
  isPublic: boolean;
  slug: string;
  memberCount: number;
  lastMessage: string;
  lastMessageAt: string;
  unread: number;
}

export interface Group {
  id: number;
  name: string;
  avatar: string | null;
  isPublic: boolean;
  /** Public link name; empty when none. */
  slug: string;
  /** Anyone may join a public group (else by invitation only). */
  openJoin: boolean;
  /** Empty when the user is not a member. */
  myRole: GroupRole | '';
}

export interface GroupMember {
  userId: number;
  nickname: string;
  avatar: string | null;
  role: GroupRole;
}

/** Answer of `getGroup`. */
export interface GroupDetails {
  group: Group;
  members: GroupMember[];
}

export interface GroupMessage extends Attachment {
  id: number;
  groupId: number;
  senderId: number;
  senderNickname: string;
  senderAvatar: string | null;
  text: string;
  created_at: string;
  /** Members who read it. */
  readBy: number[];
  /** Members who played a voice message. */
  listenedBy: number[];
  isSystem: boolean;
  systemEvent: string;
  /** Shows a clock instead of ticks. */
  pending?: boolean;
}

export interface NewGroupOptions {
  avatar?: string;
  isPublic?: boolean;
  slug?: string;
  openJoin?: boolean;
}

export type GroupChanges = Partial<Pick<Group, 'name' | 'isPublic' | 'slug' | 'openJoin'>>;

/** Group file upload, with progress when asked (the fraction sent); resolves to the stored message. */
export const uploadGroupMessageWithProgress = (groupId: Id, file: Blob, extra: MessageExtra, onProgress?: (fraction: number) => void) =>
  postForm<GroupMessage>(`/api/groups/${groupId}/messages/upload`, extraForm(file, extra), 'Upload failed', onProgress);

export const groupsApi = {
  getGroups: () => get<GroupRow[]>('/api/groups'),
  getGroup: (groupId: Id) => get<GroupDetails>(`/api/groups/${groupId}`),
  getGroupBySlug: (slug: string) => get<unknown>(`/api/groups/by-slug/${q(slug)}`),
  searchGroups: (text: string) => get<GroupRow[]>(`/api/groups/search?q=${q(text)}`),
  createGroup: (name: string, memberIds: Id[], options?: NewGroupOptions) =>
    post<GroupRow>('/api/groups', { name, memberIds, ...pick(options, ['avatar', 'isPublic', 'slug', 'openJoin']) }),
  /** Sends only the known keys among the changes. */
  updateGroup: (groupId: Id, changes: GroupChanges & Record<string, unknown>) =>
    patch(`/api/groups/${groupId}`, pick(changes, ['name', 'isPublic', 'slug', 'openJoin'])),
  deleteGroup: (groupId: Id) => del(`/api/groups/${groupId}`),
  uploadGroupAvatar: (groupId: Id, file: Blob, name?: string) =>
    postForm<AvatarAnswer>(`/api/groups/${groupId}/avatar`, avatarForm(file, name, false), 'Upload failed'),
  addGroupMembers: (groupId: Id, userIds: Id[]) => post(`/api/groups/${groupId}/members`, { userIds }),
  /** Also leaves a group, with the user's own id. */
  removeGroupMember: (groupId: Id, userId: Id) => del(`/api/groups/${groupId}/members/${userId}`),
  setGroupMemberRole: (groupId: Id, userId: Id, role: 'admin' | 'member') =>
    post(`/api/groups/${groupId}/members/${userId}/role`, { role }),
  transferGroupOwnership: (groupId: Id, newOwnerId: Id) => post(`/api/groups/${groupId}/transfer`, { newOwnerId }),
  joinGroup: (groupId: Id) => post(`/api/groups/${groupId}/join`),
  /** Oldest first. */
  getGroupMessages: (groupId: Id, before?: Id | null, limit?: number | null) =>
    get<GroupMessage[]>(`/api/groups/${groupId}/messages${query({ before, limit })}`),
  /** `clientId` names the send: the service stores a repeat of it once (our outbox resends with it). */
  sendGroupMessage: (groupId: Id, text: string, replyToId?: number | null, clientId?: string) =>
    post<GroupMessage>(`/api/groups/${groupId}/messages`, { text, replyToId: replyToId ?? null, ...(clientId ? { clientId } : {}) }),
  sendGroupMessageWithFile: (groupId: Id, file: Blob, text?: string, replyToId?: number | null, extra: MessageExtra = {}) =>
    uploadGroupMessageWithProgress(groupId, file, { ...extra, text, replyToId }),
  sendMusicToGroup: (groupId: Id, track: TrackLike, replyToId?: number | null) =>
    post<GroupMessage>(`/api/groups/${groupId}/messages/send-music`, musicMessageBody(track, replyToId)),
  deleteGroupMessage: (messageId: Id, forEveryone: boolean) =>
    del(`/api/groups/messages/${messageId}?forEveryone=${forEveryone ? 'true' : 'false'}`),
  markGroupMessagesRead: (groupId: Id, messageIds: Id[]) => post(`/api/groups/${groupId}/messages/read`, { messageIds }),
  markGroupMessageListened: (messageId: Id) => post(`/api/groups/messages/${messageId}/listened`),
};
