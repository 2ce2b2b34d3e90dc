// The service's REST interface: one JSON request helper, the media address rule and one named
// operation per endpoint. Screens call `api.*`; they never build service URLs themselves (except
// the upload with progress, media URLs and avatar/attachment links, which use `serviceBase`).
import { serviceBase } from './config';
import { readToken } from './storage';

/* eslint-disable @typescript-eslint/no-explicit-any */
/** Answer records are specified by the screens that use them; the client passes them through. */
export type Answer = any;

export interface ApiOptions {
  method?: string;
  body?: unknown;
}

/** Current user record (answer of `me` and `updateProfile`). */
export interface CurrentUser {
  id: number;
  nickname: string;
  avatar: string | null;
  email: string;
}

/** Parses an answer body: empty → {}, JSON → its value, anything else → { error: text }. */
function parseBody(text: string): Answer {
  if (text === '') return {};
  try {
    return JSON.parse(text);
  } catch {
    return { error: text };
  }
}

function errorText(body: Answer): string | undefined {
  return body && typeof body === 'object' && typeof body.error === 'string' && body.error !== '' ? body.error : undefined;
}

export async function apiRequest<T = Answer>(path: string, options: ApiOptions = {}): Promise<T> {
  const token = readToken();
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  if (token) headers.Authorization = `Bearer ${token}`;
  const response = await fetch(serviceBase() + path, {
    method: options.method ?? 'GET',
    headers,
    body: options.body === undefined ? undefined : JSON.stringify(options.body),
  });
  const body = parseBody(await response.text());
  if (!response.ok) throw new Error(errorText(body) ?? 'Request failed');
  return body as T;
}

/** Address of a music cover or audio file: service paths as they are, outside addresses through the proxy. */
export function mediaUrl(url: string | null | undefined): string | null | undefined {
  if (!url) return url;
  if (url.startsWith('/')) return serviceBase() + url;
  return `${serviceBase()}/api/music/proxy?url=${encodeURIComponent(url)}`;
}

/** Link to a service-stored file (avatar, attachment); empty when there is none (letter placeholder). */
export function servicePathUrl(path: string | null | undefined): string {
  return path ? serviceBase() + path : '';
}

const q = encodeURIComponent;
const given = (value: unknown) => value !== undefined && value !== null && value !== '';

function pick(source: Record<string, unknown> | undefined, keys: string[]): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const key of keys) if (source && source[key] !== undefined) out[key] = source[key];
  return out;
}

function query(params: Record<string, unknown>): string {
  const parts = Object.entries(params)
    .filter(([, value]) => given(value))
    .map(([key, value]) => `${key}=${q(String(value))}`);
  return parts.length ? `?${parts.join('&')}` : '';
}

/** A music track as the screens hold it. */
export interface TrackLike {
  id: string | number;
  title: string;
  artist: string;
  audioUrl: string;
  coverUrl?: string | null;
  duration?: number;
}

function musicBody(track: TrackLike, replyToId: unknown) {
  return {
    trackId: track.id,
    title: track.title,
    artist: track.artist,
    audioUrl: track.audioUrl,
    cover: track.coverUrl,
    duration: track.duration,
    replyToId: replyToId ?? null,
  };
}

export interface MessageExtra {
  text?: string;
  replyToId?: number | null;
  attachmentMeta?: string;
  attachmentType?: string;
}

function appendGiven(form: FormData, fields: [string, unknown][]) {
  for (const [key, value] of fields) if (given(value)) form.append(key, String(value));
}

/** Sends a multipart form with only the Authorization header; `fallback` when the answer carries no error. */
async function postForm(path: string, form: FormData, fallback: string): Promise<Answer> {
  const token = readToken();
  const response = await fetch(serviceBase() + path, {
    method: 'POST',
    headers: token ? { Authorization: `Bearer ${token}` } : {},
    body: form,
  });
  const text = await response.text();
  let body: Answer = null;
  try {
    body = text === '' ? {} : JSON.parse(text);
  } catch {
    body = null;
  }
  if (!response.ok) throw new Error(errorText(body) ?? fallback);
  return body ?? {};
}

function avatarForm(file: Blob, fileName: string): FormData {
  const form = new FormData();
  form.append('avatar', file, fileName);
  return form;
}

const ownName = (file: Blob) => (file instanceof File && file.name ? file.name : '');

const post = (path: string, body?: unknown) => apiRequest(path, { method: 'POST', body });
const put = (path: string, body?: unknown) => apiRequest(path, { method: 'PUT', body });
const patch = (path: string, body?: unknown) => apiRequest(path, { method: 'PATCH', body });
const del = (path: string) => apiRequest(path, { method: 'DELETE' });
const get = (path: string) => apiRequest(path);

type Id = number | string;

export const api = {
  // Account and users
  register: (login: string, nickname: string, password: string) => post('/api/register', { login, nickname, password }),
  login: (login: string, password: string) => post('/api/login', { login, password }),
  me: (): Promise<CurrentUser> => get('/api/me'),
  searchUsers: (text: string) => get(`/api/users/search?q=${q(text)}`),
  getUser: (userId: Id) => get(`/api/users/${userId}`),
  updateProfile: (fields: Record<string, unknown>): Promise<CurrentUser> => post('/api/profile', fields),
  uploadAvatar: (file: Blob, name?: string) =>
    postForm('/api/profile/avatar', avatarForm(file, name || ownName(file) || 'avatar.jpg'), 'Ошибка загрузки'),
  getPrivacy: () => get('/api/privacy'),
  updatePrivacy: (changes: Record<string, unknown>) => put('/api/privacy', changes),

  // Contacts, friend requests and blocking
  getContacts: () => get('/api/contacts'),
  addContact: (userId: Id, displayName?: string) => post('/api/contacts', { userId, displayName: displayName ?? '' }),
  renameContact: (userId: Id, displayName: string) => patch(`/api/contacts/${userId}`, { displayName }),
  deleteContact: (userId: Id) => del(`/api/contacts/${userId}`),
  sendFriendRequest: (nickname: string) => post('/api/friend-requests', { nickname }),
  getIncomingRequests: () => get('/api/friend-requests/incoming'),
  getOutgoingRequests: () => get('/api/friend-requests/outgoing'),
  acceptFriendRequest: (requestId: Id) => post(`/api/friend-requests/${requestId}/accept`),
  rejectFriendRequest: (requestId: Id) => post(`/api/friend-requests/${requestId}/reject`),
  blockUser: (userId: Id) => post('/api/block', { user_id: userId }),
  unblockUser: (userId: Id) => del(`/api/block/${userId}`),
  getBlockedUsers: () => get('/api/blocked'),

  // Direct conversations and messages
  getConversations: () => get('/api/conversations'),
  getMessages: (userId: Id) => get(`/api/messages/${userId}`),
  sendMessage: (receiverId: Id, text: string, replyToId?: number | null) =>
    post('/api/messages', replyToId == null ? { receiverId, text } : { receiverId, text, replyToId }),
  sendMessageWithFile: (receiverId: Id, file: Blob, text?: string, replyToId?: number | null) => {
    const form = new FormData();
    form.append('file', file);
    form.append('receiverId', String(receiverId));
    appendGiven(form, [['text', text], ['replyToId', replyToId]]);
    return postForm('/api/messages/upload', form, 'Upload failed');
  },
  sendMusicToUser: (receiverId: Id, track: TrackLike, replyToId?: number | null) =>
    post('/api/messages/send-music', { receiverId, ...musicBody(track, replyToId) }),
  markConversationRead: (userId: Id) => post(`/api/messages/read/${userId}`),
  markMessageListened: (messageId: Id) => post(`/api/messages/${messageId}/listened`),
  deleteMessage: (messageId: Id) => del(`/api/messages/${messageId}`),
  deleteMessageForAll: (messageId: Id) => del(`/api/messages/${messageId}/all`),
  deleteMessagesBatch: (messageIds: Id[], forEveryone: boolean) =>
    post('/api/messages/delete-batch', { messageIds, forEveryone }),
  forwardMessages: (messageIds: Id[], targetUserId: Id) => post('/api/messages/forward', { messageIds, targetUserId }),
  clearChat: (userId: Id, forEveryone: boolean) =>
    del(`/api/messages/clear/${userId}?forEveryone=${forEveryone ? 'true' : 'false'}`),

  // Calls
  getActiveCall: () => get('/api/call/active'),

  // Servers, categories and channels
  getServers: () => get('/api/servers'),
  createServer: (name: string) => post('/api/servers', { name }),
  getServer: (serverId: Id) => get(`/api/servers/${serverId}`),
  updateServer: (serverId: Id, name: string) => put(`/api/servers/${serverId}`, { name }),
  updateServerWelcomeChannel: (serverId: Id, channelId?: number | null) =>
    put(`/api/servers/${serverId}`, { welcomeChannelId: channelId || 0 }),
  deleteServer: (serverId: Id) => del(`/api/servers/${serverId}`),
  uploadServerAvatar: (serverId: Id, file: Blob, name?: string) =>
    postForm(`/api/servers/${serverId}/avatar`, avatarForm(file, name || ownName(file) || 'avatar.jpg'), 'Ошибка'),
  getServerPreview: (inviteCode: string) => get(`/api/servers/preview/${inviteCode}`),
  joinServer: (inviteCode: string) => post(`/api/servers/join/${inviteCode}`),
  getInvite: (serverId: Id) => get(`/api/servers/${serverId}/invite`),
  createChannel: (serverId: Id, name: string, type: 'text' | 'voice', categoryId?: number | null) =>
    post(`/api/servers/${serverId}/channels`, { name, type, categoryId: categoryId ?? null }),
  deleteChannel: (serverId: Id, channelId: Id) => del(`/api/servers/${serverId}/channels/${channelId}`),
  createCategory: (serverId: Id, name: string) => post(`/api/servers/${serverId}/categories`, { name }),
  deleteCategory: (serverId: Id, categoryId: Id) => del(`/api/servers/${serverId}/categories/${categoryId}`),
  getChannelMessages: (serverId: Id, channelId: Id) => get(`/api/servers/${serverId}/channels/${channelId}/messages`),
  uploadServerChannelMessage: (serverId: Id, channelId: Id, file: Blob, extra: MessageExtra = {}) => {
    const form = new FormData();
    form.append('file', file);
    appendGiven(form, [
      ['text', extra.text],
      ['replyToId', extra.replyToId],
      ['attachmentMeta', extra.attachmentMeta],
      ['attachmentType', extra.attachmentType],
    ]);
    return postForm(`/api/servers/${serverId}/channels/${channelId}/messages/upload`, form, 'Upload failed');
  },
  sendMusicToServerChannel: (serverId: Id, channelId: Id, track: TrackLike, replyToId?: number | null) =>
    post(`/api/servers/${serverId}/channels/${channelId}/messages/send-music`, musicBody(track, replyToId)),

  // Groups
  getGroups: () => get('/api/groups'),
  getGroup: (groupId: Id) => get(`/api/groups/${groupId}`),
  getGroupBySlug: (slug: string) => get(`/api/groups/by-slug/${q(slug)}`),
  searchGroups: (text: string) => get(`/api/groups/search?q=${q(text)}`),
  createGroup: (
    name: string,
    memberIds: Id[],
    options?: { avatar?: string; isPublic?: boolean; slug?: string; openJoin?: boolean },
  ) => post('/api/groups', { name, memberIds, ...pick(options, ['avatar', 'isPublic', 'slug', 'openJoin']) }),
  updateGroup: (groupId: Id, changes: Record<string, unknown>) =>
    patch(`/api/groups/${groupId}`, pick(changes, ['name', 'isPublic', 'slug', 'openJoin'])),
  deleteGroup: (groupId: Id) => del(`/api/groups/${groupId}`),
  uploadGroupAvatar: (groupId: Id, file: Blob, name?: string) =>
    postForm(`/api/groups/${groupId}/avatar`, avatarForm(file, name || 'avatar.jpg'), 'Upload failed'),
  addGroupMembers: (groupId: Id, userIds: Id[]) => post(`/api/groups/${groupId}/members`, { userIds }),
  removeGroupMember: (groupId: Id, userId: Id) => del(`/api/groups/${groupId}/members/${userId}`),
  setGroupMemberRole: (groupId: Id, userId: Id, role: 'admin' | 'member') =>
    post(`/api/groups/${groupId}/members/${userId}/role`, { role }),
  transferGroupOwnership: (groupId: Id, newOwnerId: Id) => post(`/api/groups/${groupId}/transfer`, { newOwnerId }),
  joinGroup: (groupId: Id) => post(`/api/groups/${groupId}/join`),
  getGroupMessages: (groupId: Id, before?: Id | null, limit?: number | null) =>
    get(`/api/groups/${groupId}/messages${query({ before, limit })}`),
  sendGroupMessage: (groupId: Id, text: string, replyToId?: number | null) =>
    post(`/api/groups/${groupId}/messages`, { text, replyToId: replyToId ?? null }),
  sendGroupMessageWithFile: (groupId: Id, file: Blob, text?: string, replyToId?: number | null, extra: MessageExtra = {}) => {
    const form = new FormData();
    form.append('file', file);
    appendGiven(form, [
      ['text', text],
      ['replyToId', replyToId],
      ['attachmentMeta', extra.attachmentMeta],
      ['attachmentType', extra.attachmentType],
    ]);
    return postForm(`/api/groups/${groupId}/messages/upload`, form, 'Upload failed');
  },
  sendMusicToGroup: (groupId: Id, track: TrackLike, replyToId?: number | null) =>
    post(`/api/groups/${groupId}/messages/send-music`, musicBody(track, replyToId)),
  deleteGroupMessage: (messageId: Id, forEveryone: boolean) =>
    del(`/api/groups/messages/${messageId}?forEveryone=${forEveryone ? 'true' : 'false'}`),
  markGroupMessagesRead: (groupId: Id, messageIds: Id[]) => post(`/api/groups/${groupId}/messages/read`, { messageIds }),
  markGroupMessageListened: (messageId: Id) => post(`/api/groups/messages/${messageId}/listened`),

  // Broadcast channels, posts and comments
  getChannels: (text?: string) => get(`/api/channels${text ? `?q=${q(text)}` : ''}`),
  getSubscribedChannels: () => get('/api/channels/subscribed'),
  getChannelBySlug: (slug: string) => get(`/api/channels/${slug}`),
  createBroadcastChannel: (name: string, slug: string, description: string) =>
    post('/api/channels', { name, slug, description }),
  updateBroadcastChannel: (channelId: Id, changes: Record<string, unknown>) =>
    put(`/api/channels/${channelId}`, pick(changes, ['name', 'slug', 'description', 'allowComments'])),
  uploadChannelAvatar: (channelId: Id, file: Blob, name?: string) =>
    postForm(`/api/channels/${channelId}/avatar`, avatarForm(file, name || ownName(file) || 'avatar.jpg'), 'Ошибка'),
  subscribeBroadcastChannel: (channelId: Id) => post(`/api/channels/${channelId}/subscribe`),
  unsubscribeBroadcastChannel: (channelId: Id) => del(`/api/channels/${channelId}/subscribe`),
  toggleChannelMute: (channelId: Id) => post(`/api/channels/${channelId}/mute`),
  getChannelPosts: (channelId: Id) => get(`/api/channels/${channelId}/posts`),
  createChannelPost: (channelId: Id, text: string, asChannel: boolean) =>
    post(`/api/channels/${channelId}/posts`, { text, asChannel }),
  createChannelVoicePost: async (channelId: Id, file: Blob, durationSec: number, asChannel: boolean): Promise<Answer> => {
    const form = new FormData();
    form.append('file', file);
    form.append('durationSec', String(durationSec));
    form.append('asChannel', asChannel ? 'true' : 'false');
    const response = await fetch(`${serviceBase()}/api/channels/${channelId}/posts/voice`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${readToken() ?? ''}` },
      body: form,
    });
    const text = await response.text();
    if (!response.ok) throw new Error(text);
    return parseBody(text);
  },
  editChannelPost: (channelId: Id, postId: Id, text: string) => put(`/api/channels/${channelId}/posts/${postId}`, { text }),
  deleteChannelPost: (channelId: Id, postId: Id) => del(`/api/channels/${channelId}/posts/${postId}`),
  getPostComments: (postId: Id) => get(`/api/posts/${postId}/comments`),
  addPostComment: (postId: Id, text: string, replyToId?: number | null) =>
    post(`/api/posts/${postId}/comments`, { text, replyToId: replyToId ?? null }),
  deletePostComment: (postId: Id, commentId: Id) => del(`/api/posts/${postId}/comments/${commentId}`),

  // Music
  searchMusic: (text: string) => get(`/api/music/search?q=${q(text)}`),
  getMusicHome: () => get('/api/music/home'),
  getFavorites: () => get('/api/music/favorites'),
  addFavorite: (track: TrackLike) =>
    post('/api/music/favorites', {
      trackId: track.id,
      title: track.title,
      artist: track.artist,
      audioUrl: track.audioUrl,
      coverUrl: track.coverUrl,
      duration: track.duration,
    }),
  removeFavorite: (trackId: Id) => del(`/api/music/favorites/${q(String(trackId))}`),
  getCollections: () => get('/api/music/collections'),
  getCollection: (path: string) => get(`/api/music/collection?path=${q(path)}`),
  getGenres: () => get('/api/music/genres'),
  getGenre: (genre: string) => get(`/api/music/genre/${genre}`),
  getChart: (chart: string) => get(`/api/music/chart/${chart}`),
  getArtistsList: (offset?: number) => get(`/api/music/artists${offset ? `?offset=${offset}` : ''}`),
  getArtist: (artistId: Id) => get(`/api/music/artist/${artistId}`),
  getOnboardingStatus: () => get('/api/music/onboarding-status'),
  getPreferences: () => get('/api/music/preferences'),
  savePreferences: (genres: string[], artists: string[]) => post('/api/music/preferences', { genres, artists }),
  recordListen: (trackId: Id, title: string, artist: string, durationSec: number) =>
    post('/api/music/listen', { trackId, title, artist, durationSec }),
  getWave: (refresh?: boolean) => get(`/api/music/wave${refresh === true ? '?refresh=true' : ''}`),
};

export interface ProgressUpload {
  receiverId: Id;
  file: Blob;
  replyToId?: number | null;
  attachmentMeta?: string;
  attachmentType?: string;
}

/**
 * Direct-message file upload with progress: `onProgress` gets the fraction sent whenever the total
 * is known. Resolves to the stored message.
 */
export function uploadMessageWithProgress(upload: ProgressUpload, onProgress?: (fraction: number) => void): Promise<Answer> {
  return new Promise((resolve, reject) => {
    const form = new FormData();
    form.append('file', upload.file);
    form.append('receiverId', String(upload.receiverId));
    appendGiven(form, [
      ['replyToId', upload.replyToId],
      ['attachmentMeta', upload.attachmentMeta],
      ['attachmentType', upload.attachmentType],
    ]);
    const xhr = new XMLHttpRequest();
    xhr.open('POST', `${serviceBase()}/api/messages/upload`);
    const token = readToken();
    if (token) xhr.setRequestHeader('Authorization', `Bearer ${token}`);
    xhr.upload.onprogress = (event) => {
      if (event.lengthComputable && event.total > 0) onProgress?.(event.loaded / event.total);
    };
    xhr.onload = () => {
      let body: Answer;
      let parsed = true;
      try {
        body = JSON.parse(xhr.responseText);
      } catch {
        parsed = false;
      }
      if (xhr.status >= 200 && xhr.status < 300) {
        if (parsed) resolve(body);
        else reject(new Error('Parse error'));
      } else if (parsed) {
        reject(new Error(errorText(body) ?? 'Upload failed'));
      } else {
        reject(new Error(`Error ${xhr.status}`));
      }
    };
    xhr.onerror = () => reject(new Error('Network error'));
    xhr.send(form);
  });
}
