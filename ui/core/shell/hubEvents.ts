// The application-wide hub events: list refresh, typing, notifications and the events handed on to
// whichever view is open (presence has its own hook in the core). Registered once per page; every
// decision reads the current view and user through the sink, never through values captured at
// registration.
import type { HubHandle } from '../hub';
import type { NotificationInput, ToastType } from './notify';
import { isChatWith, type View } from './navigation';
import { keyOfTypingEvent, type UserTypingEvent } from './typing';

/** The latest events handed to the open view, which decides whether they concern it. */
export interface LastEvents {
  directMessage?: any; // eslint-disable-line @typescript-eslint/no-explicit-any
  groupMessage?: any; // eslint-disable-line @typescript-eslint/no-explicit-any
  deletedGroupMessage?: any; // eslint-disable-line @typescript-eslint/no-explicit-any
  channelMessage?: any; // eslint-disable-line @typescript-eslint/no-explicit-any
  newPost?: any; // eslint-disable-line @typescript-eslint/no-explicit-any
  deletedPost?: any; // eslint-disable-line @typescript-eslint/no-explicit-any
  readReceipt?: any; // eslint-disable-line @typescript-eslint/no-explicit-any
  listenedReceipt?: any; // eslint-disable-line @typescript-eslint/no-explicit-any
  groupReadReceipt?: any; // eslint-disable-line @typescript-eslint/no-explicit-any
  groupListenedReceipt?: any; // eslint-disable-line @typescript-eslint/no-explicit-any
}

export interface ShellEventSink {
  view(): View;
  ownId(): number;
  bumpRefresh(): void;
  remember(kind: keyof LastEvents, payload: unknown): void;
  addTyping(key: string, userId: number, nickname: string): void;
  pushNotification(input: NotificationInput): void;
  /** The overlay card alone, for a message whose chat is open. */
  mirrorToOverlay(title: string, body: string, avatar: string): void;
  showToast(message: string, type: ToastType): void;
  backToMain(): void;
  openChat(userId: number, nickname: string): void;
  openGroup(groupId: number): void;
  openChannel(slug: string): void;
}

/** What a message with an attachment and no text says in a notification. */
export function attachmentLabel(attachmentType: string | null | undefined): string {
  switch (attachmentType) {
    case 'image':
      return '📷 Фото';
    case 'audio':
      return '🎙 Голосовое';
    case 'video':
      return '🎬 Видео';
    default:
      return '📎 Файл';
  }
}

function messageBody(text: unknown, attachmentType: unknown): string {
  if (typeof text === 'string' && text !== '') return text;
  return attachmentType ? attachmentLabel(String(attachmentType)) : '';
}

/* eslint-disable @typescript-eslint/no-explicit-any */
export function registerShellHubHandlers(hub: HubHandle, sink: ShellEventSink): () => void {
  const handlers: Record<string, (...args: any[]) => void> = {
    ReceiveMessage(message: any) {
      sink.remember('directMessage', message);
      sink.bumpRefresh();
      const senderId = Number(message?.sender_id);
      // A copy of the user's own message (another device) is no news to the user.
      if (senderId === sink.ownId()) return;
      const title = message?.sender_nickname || 'Сообщение';
      const body = messageBody(message?.text, message?.attachmentType);
      const avatar = message?.sender_avatar || '';
      if (isChatWith(sink.view(), senderId)) {
        sink.mirrorToOverlay(title, body, avatar);
      } else {
        // The pushed card is mirrored to the overlay as well: one overlay card per message either way.
        sink.pushNotification({ title, body, avatar, onClick: () => sink.openChat(senderId, message?.sender_nickname || '') });
      }
    },

    GroupMessage(message: any) {
      sink.remember('groupMessage', message);
      sink.bumpRefresh();
      const groupId = Number(message?.groupId);
      const view = sink.view();
      if ((view.name === 'group' && view.groupId === groupId) || Number(message?.senderId) === sink.ownId()) return;
      sink.pushNotification({
        title: message?.senderNickname || 'Группа',
        body: messageBody(message?.text, message?.attachmentType),
        avatar: message?.senderAvatar || '',
        onClick: () => sink.openGroup(groupId),
      });
    },

    GroupMessageDeleted(payload: any) {
      sink.remember('deletedGroupMessage', payload);
      sink.bumpRefresh();
    },
    GroupMessagesRead: (payload: any) => sink.remember('groupReadReceipt', payload),
    GroupMessageListened: (payload: any) => sink.remember('groupListenedReceipt', payload),
    MessagesRead: (payload: any) => sink.remember('readReceipt', payload),
    MessageListened: (payload: any) => sink.remember('listenedReceipt', payload),
    ChannelMessage: (payload: any) => sink.remember('channelMessage', payload),
    ChannelPostDeleted: (payload: any) => sink.remember('deletedPost', payload),

    ChannelNewPost(payload: any) {
      sink.remember('newPost', payload);
      sink.bumpRefresh();
    },

    ChannelPostNotification(payload: any) {
      const slug = String(payload?.channelSlug ?? '');
      const view = sink.view();
      if (view.name === 'channel' && view.slug === slug) return;
      sink.pushNotification({
        title: payload?.channelName ?? '',
        body: payload?.postText ?? '',
        avatar: payload?.channelAvatar || '',
        onClick: () => sink.openChannel(slug),
      });
    },

    FriendRequest(payload: any) {
      const nickname = payload?.from?.nickname ?? '';
      sink.pushNotification({ title: 'Заявка в друзья', body: `${nickname} хочет добавить вас в друзья`, avatar: payload?.from?.avatar || '' });
    },

    FriendAccepted(payload: any) {
      sink.showToast(`${payload?.user?.nickname ?? ''} принял вашу заявку`, 'success');
    },

    GroupDeleted(payload: any) {
      sink.bumpRefresh();
      const view = sink.view();
      if (view.name === 'group' && view.groupId === Number(payload?.id)) sink.backToMain();
    },

    UserTyping(payload: UserTypingEvent) {
      if (!payload || !Number.isFinite(Number(payload.userId))) return;
      sink.addTyping(keyOfTypingEvent(payload), Number(payload.userId), payload.nickname ?? '');
    },
  };
  for (const name of ['GroupCreated', 'GroupUpdated', 'GroupMemberAdded', 'GroupMemberRemoved', 'GroupMemberRoleChanged']) {
    handlers[name] = () => sink.bumpRefresh();
  }

  const unsubscribers = Object.entries(handlers).map(([name, handler]) => hub.on(name, handler));
  return () => unsubscribers.forEach((unsubscribe) => unsubscribe());
}
