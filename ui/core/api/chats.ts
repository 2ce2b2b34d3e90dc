// Direct conversations and their messages, including the file upload with progress.
import { musicMessageBody, type TrackLike } from './music';
import { del, fileForm, get, post, postForm, type Id } from './request';

export type AttachmentType = 'image' | 'audio' | 'video' | 'music' | 'file' | '';

/** One conversation per partner (answer of `getConversations`). */
export interface Conversation {
  /** The partner's user id. */
  id: number;
  nickname: string;
  avatar: string | null;
  /** Presence at load time; the live presence wins. */
  online: boolean;
  /** Preview of the last message. */
  last_message: string;
  last_message_at: string;
  unread: number;
}

/** The attachment fields shared by direct, group and server-channel messages. */
export interface Attachment {
  attachmentType: AttachmentType;
  /** Service path of the file. */
  attachmentUrl: string;
  attachmentName: string;
  attachmentSize: number;
  /** JSON text of the music metadata ({title, artist, cover, duration, trackId, source}). */
  attachmentMeta: string;
}

export interface DirectMessage extends Attachment {
  id: number;
  sender_id: number;
  receiver_id: number;
  text: string;
  created_at: string;
  read: 0 | 1;
  readAt: string;
  listenedAt: string;
  replyToId: number | null;
}

/** Extra fields of the group and server-channel uploads, each sent only when given. */
export interface MessageExtra {
  text?: string;
  replyToId?: number | null;
  attachmentMeta?: string;
  attachmentType?: string;
}

const extraFields = (extra: MessageExtra): [string, unknown][] => [
  ['text', extra.text],
  ['replyToId', extra.replyToId],
  ['attachmentMeta', extra.attachmentMeta],
  ['attachmentType', extra.attachmentType],
];

/** The group and server-channel upload form: the file, then the extra fields that are given. */
export const extraForm = (file: Blob, extra: MessageExtra) => fileForm(file, extraFields(extra));

export interface ProgressUpload extends MessageExtra {
  receiverId: Id;
  file: Blob;
}

/** The direct-message upload form: the file, the receiver (always, as decimal text), then the extra fields that are given. */
const directForm = (file: Blob, receiverId: Id, extra: MessageExtra) => fileForm(file, [['receiverId', String(receiverId)], ...extraFields(extra)]);

/** Direct-message file upload with progress; resolves to the stored message. */
export const uploadMessageWithProgress = ({ receiverId, file, ...extra }: ProgressUpload, onProgress?: (fraction: number) => void) =>
  postForm<DirectMessage>('/api/messages/upload', directForm(file, receiverId, extra), 'Upload failed', onProgress);

export const chatsApi = {
  getConversations: () => get<Conversation[]>('/api/conversations'),
  /** Oldest first. */
  getMessages: (userId: Id) => get<DirectMessage[]>(`/api/messages/${userId}`),
  /** `clientId` names the send: the service stores a repeat of it once (our outbox resends with it). */
  sendMessage: (receiverId: Id, text: string, replyToId?: number | null, clientId?: string) =>
    post<DirectMessage>('/api/messages', { receiverId, text, ...(replyToId == null ? {} : { replyToId }), ...(clientId ? { clientId } : {}) }),
  sendMessageWithFile: (receiverId: Id, file: Blob, text?: string, replyToId?: number | null) => uploadMessageWithProgress({ receiverId, file, text, replyToId }),
  sendMusicToUser: (receiverId: Id, track: TrackLike, replyToId?: number | null) =>
    post<DirectMessage>('/api/messages/send-music', { receiverId, ...musicMessageBody(track, replyToId) }),
  markConversationRead: (userId: Id) => post<{ count: number }>(`/api/messages/read/${userId}`),
  markMessageListened: (messageId: Id) => post<{ listenedAt: string }>(`/api/messages/${messageId}/listened`),
  deleteMessage: (messageId: Id) => del(`/api/messages/${messageId}`),
  deleteMessageForAll: (messageId: Id) => del(`/api/messages/${messageId}/all`),
  deleteMessagesBatch: (messageIds: Id[], forEveryone: boolean) => post('/api/messages/delete-batch', { messageIds, forEveryone }),
  forwardMessages: (messageIds: Id[], targetUserId: Id) => post('/api/messages/forward', { messageIds, targetUserId }),
  clearChat: (userId: Id, forEveryone: boolean) =>
    del(`/api/messages/clear/${userId}?forEveryone=${forEveryone ? 'true' : 'false'}`),
};
