// The application-wide hub events: list refresh, typing and notifications. Views subscribe to the
// events they show themselves (useHubEvent); presence has its own store. Registered once per page;
// every decision reads the current view and user through the sink, never through values captured
// at registration.
import { attachmentLabel } from '../core/attachmentLabel';
import { onEvents, type HubEventHandlers, type HubHandle } from '../core/hub';
import type { NotificationInput, ToastType } from '../core/session/notify';
import { isChatWith, type View } from '../core/session/navigation';
import { keyOfTypingEvent } from '../core/session/typing';

export interface ShellEventSink {
  view(): View;
  ownId(): number;
  bumpRefresh(): void;
  addTyping(key: string, userId: number, nickname: string): void;
  pushNotification(input: NotificationInput): void;
  /** The overlay card alone, for a message whose chat is open. */
  mirrorToOverlay(title: string, body: string, avatar: string): void;
  showToast(message: string, type: ToastType): void;
  backToMain(): void;
  openChat(userId: number, nickname: string): void;
  openGroup(groupId: number): void;
  openChannel(slug: string): void;
  /** A user's profile card (a friend request is answered from there). */
  openProfile(userId: number): void;
}

function messageBody(text: unknown, attachmentType: unknown): string {
  if (typeof text === 'string' && text !== '') return text;
  return attachmentLabel(attachmentType ? String(attachmentType) : '');
}

// Payloads are read defensively: any field may be missing.
export function registerShellHubHandlers(hub: Pick<HubHandle, 'on'>, sink: ShellEventSink): () => void {
  const handlers: HubEventHandlers = {
    ReceiveMessage(message) {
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

    GroupMessage(message) {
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

    ChannelPostNotification(payload) {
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

    FriendRequest(payload) {
      const nickname = payload?.from?.nickname ?? '';
      const fromId = Number(payload?.from?.id);
      sink.pushNotification({
        title: 'Заявка в друзья',
        body: `${nickname} хочет добавить вас в друзья`,
        avatar: payload?.from?.avatar || '',
        onClick: Number.isFinite(fromId) ? () => sink.openProfile(fromId) : undefined,
      });
    },

    FriendAccepted(payload) {
      sink.showToast(`${payload?.user?.nickname ?? ''} принял вашу заявку`, 'success');
    },

    GroupDeleted(payload) {
      sink.bumpRefresh();
      const view = sink.view();
      if (view.name === 'group' && view.groupId === Number(payload?.id)) sink.backToMain();
    },

    UserTyping(payload) {
      if (!payload || !Number.isFinite(Number(payload.userId))) return;
      sink.addTyping(keyOfTypingEvent(payload), Number(payload.userId), payload.nickname ?? '');
    },
  };
  // Changes that move the list panel; the open view follows these events itself.
  for (const name of ['GroupMessageDeleted', 'ChannelNewPost', 'ChannelUpdated', 'GroupCreated', 'GroupUpdated', 'GroupMemberAdded', 'GroupMemberRemoved', 'GroupMemberRoleChanged'] as const) {
    handlers[name] = () => sink.bumpRefresh();
  }
  return onEvents(hub, handlers);
}
