// Broadcast channels: search and subscriptions, channel settings, posts (text and voice) and comments.
import { avatarForm, del, fileForm, get, pick, post, postForm, put, q, query, send, type AvatarAnswer, type Id } from './request';

export interface BroadcastChannel {
  id: number;
  /** Unique address: lower-case Latin letters, digits and hyphens. */
  slug: string;
  name: string;
  description: string;
  avatar: string | null;
  subscriberCount: number;
  isSubscribed: boolean;
  muted: boolean;
  isOwner: boolean;
  allowComments: boolean;
  /** Time of the latest post (list ordering). */
  last_post_at: string;
}

export interface Post {
  id: number;
  /** May be empty for a voice post. */
  text: string;
  audioUrl: string;
  audioDurationSec: number;
  /** Published in the channel's name rather than the author's. */
  asChannel: boolean;
  authorId: number;
  authorNickname: string;
  authorAvatar: string | null;
  created_at: string;
  commentCount?: number;
}

export interface Comment {
  id: number;
  userId: number;
  nickname: string;
  avatar: string | null;
  text: string;
  created_at: string;
  replyToNickname?: string;
  replyToText?: string;
}

/** Answer of `getChannelBySlug`. */
export interface ChannelPage {
  channel: BroadcastChannel;
  posts: Post[];
}

export type ChannelChanges = Partial<Pick<BroadcastChannel, 'name' | 'slug' | 'description' | 'allowComments'>>;

export const channelsApi = {
  /** Every channel, or those matching the text when it is not empty. */
  getChannels: (text?: string) => get<BroadcastChannel[]>(`/api/channels${text ? `?q=${q(text)}` : ''}`),
  getSubscribedChannels: () => get<BroadcastChannel[]>('/api/channels/subscribed'),
  getChannelBySlug: (slug: string) => get<ChannelPage>(`/api/channels/${slug}`),
  createBroadcastChannel: (name: string, slug: string, description: string) =>
    post<BroadcastChannel>('/api/channels', { name, slug, description }),
  /** Sends only the known keys among the changes. */
  updateBroadcastChannel: (channelId: Id, changes: ChannelChanges) =>
    put<BroadcastChannel>(`/api/channels/${channelId}`, pick(changes, ['name', 'slug', 'description', 'allowComments'])),
  uploadChannelAvatar: (channelId: Id, file: Blob, name?: string) =>
    postForm<AvatarAnswer>(`/api/channels/${channelId}/avatar`, avatarForm(file, name), 'Ошибка'),
  subscribeBroadcastChannel: (channelId: Id) => post(`/api/channels/${channelId}/subscribe`),
  unsubscribeBroadcastChannel: (channelId: Id) => del(`/api/channels/${channelId}/subscribe`),
  toggleChannelMute: (channelId: Id) => post<{ muted: boolean }>(`/api/channels/${channelId}/mute`),
  /** The newest posts, or (with `before`, ours) the older ones before that post id; oldest first. */
  getChannelPosts: (channelId: Id, before?: Id | null) => get<Post[]>(`/api/channels/${channelId}/posts${query({ before })}`),
  createChannelPost: (channelId: Id, text: string, asChannel: boolean) =>
    post<Post>(`/api/channels/${channelId}/posts`, { text, asChannel }),
  /** Always sends a bearer header (empty without a token). */
  createChannelVoicePost: (channelId: Id, file: Blob, durationSec: number, asChannel: boolean) => {
    const form = fileForm(file, [
      ['durationSec', durationSec],
      ['asChannel', asChannel ? 'true' : 'false'],
    ]);
    return send<Post>(`/api/channels/${channelId}/posts/voice`, form, { method: 'POST', bearerAlways: true });
  },
  editChannelPost: (channelId: Id, postId: Id, text: string) => put<Post>(`/api/channels/${channelId}/posts/${postId}`, { text }),
  deleteChannelPost: (channelId: Id, postId: Id) => del(`/api/channels/${channelId}/posts/${postId}`),
  getPostComments: (postId: Id) => get<Comment[]>(`/api/posts/${postId}/comments`),
  addPostComment: (postId: Id, text: string, replyToId?: number | null) =>
    post<Comment>(`/api/posts/${postId}/comments`, { text, replyToId: replyToId ?? null }),
  deletePostComment: (postId: Id, commentId: Id) => del(`/api/posts/${postId}/comments/${commentId}`),
};
