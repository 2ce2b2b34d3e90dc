// Community servers: the user's servers, invitations, categories, text and voice channels and the
// messages of text channels.
import { extraForm, type Attachment, type MessageExtra } from './chats';
import { musicMessageBody, type StoredTrack, type TrackLike } from './music';
import { avatarForm, del, get, type Id, post, postForm, put } from './request';

/** A server as the rail lists it (answer of `getServers`, `createServer`, `joinServer`). */
export interface ServerRow {
  id: number;
  name: string;
  avatar: string | null;
  isOwner: boolean;
}

export interface ServerChannel {
  id: number;
  name: string;
  type: 'text' | 'voice';
  categoryId: number | null;
}

export interface ServerCategory {
  id: number;
  name: string;
}

export interface ServerMember {
  id: number;
  nickname: string;
  avatar: string | null;
  role: string;
}

export interface VoiceParticipant {
  userId: number;
  nickname: string;
  avatar?: string | null;
  isMuted?: boolean;
  isCameraOff?: boolean;
}

/** The music set for one voice channel. */
export interface ChannelMusicEntry extends StoredTrack {
  startedByNickname: string;
  /** Service time in ms at which position 0 would have played. */
  startedAtMs: number;
  quality: string;
}

/** Answer of `getServer`. */
export interface Server {
  id: number;
  name: string;
  avatar: string | null;
  ownerId: number;
  inviteCode: string;
  welcomeChannelId: number | null;
  channels: ServerChannel[];
  categories?: ServerCategory[];
  members: ServerMember[];
  /** Voice channel id (as text) → its participants. */
  voiceParticipants: Record<string, VoiceParticipant[]>;
  /** Voice channel id (as text) → what it plays. */
  channelMusic: Record<string, ChannelMusicEntry>;
}

export interface ServerPreview {
  name: string;
  memberCount: number;
}

export interface ChannelMessage extends Attachment {
  id: number;
  channelId: number;
  sender_id: number;
  nickname: string;
  avatar: string | null;
  text: string;
  created_at: string;
  isSystem: boolean;
  systemEvent: string;
}

export const serversApi = {
  getServers: () => get<ServerRow[]>('/api/servers'),
  createServer: (name: string) => post<ServerRow>('/api/servers', { name }),
  getServer: (serverId: Id) => get<Server>(`/api/servers/${serverId}`),
  updateServer: (serverId: Id, name: string) => put(`/api/servers/${serverId}`, { name }),
  /** No channel clears it (sent as 0). */
  updateServerWelcomeChannel: (serverId: Id, channelId?: number | null) =>
    put(`/api/servers/${serverId}`, { welcomeChannelId: channelId || 0 }),
  deleteServer: (serverId: Id) => del(`/api/servers/${serverId}`),
  uploadServerAvatar: (serverId: Id, file: Blob, name?: string) =>
    postForm<unknown>(`/api/servers/${serverId}/avatar`, avatarForm(file, name), 'Ошибка'),
  getServerPreview: (inviteCode: string) => get<ServerPreview>(`/api/servers/preview/${inviteCode}`),
  joinServer: (inviteCode: string) => post<ServerRow>(`/api/servers/join/${inviteCode}`),
  getInvite: (serverId: Id) => get<unknown>(`/api/servers/${serverId}/invite`),
  createChannel: (serverId: Id, name: string, type: 'text' | 'voice', categoryId?: number | null) =>
    post(`/api/servers/${serverId}/channels`, { name, type, categoryId: categoryId ?? null }),
  deleteChannel: (serverId: Id, channelId: Id) => del(`/api/servers/${serverId}/channels/${channelId}`),
  createCategory: (serverId: Id, name: string) => post(`/api/servers/${serverId}/categories`, { name }),
  deleteCategory: (serverId: Id, categoryId: Id) => del(`/api/servers/${serverId}/categories/${categoryId}`),
  /** Oldest first. */
  getChannelMessages: (serverId: Id, channelId: Id) =>
    get<ChannelMessage[]>(`/api/servers/${serverId}/channels/${channelId}/messages`),
  /** With progress when asked (the fraction sent). */
  uploadServerChannelMessage: (serverId: Id, channelId: Id, file: Blob, extra: MessageExtra = {}, onProgress?: (fraction: number) => void) =>
    postForm<ChannelMessage>(`/api/servers/${serverId}/channels/${channelId}/messages/upload`, extraForm(file, extra), 'Upload failed', onProgress),
  sendMusicToServerChannel: (serverId: Id, channelId: Id, track: TrackLike, replyToId?: number | null) =>
    post<ChannelMessage>(`/api/servers/${serverId}/channels/${channelId}/messages/send-music`, musicMessageBody(track, replyToId)),
};
