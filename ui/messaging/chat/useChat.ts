// View model of the direct chat: the whole history, live messages and receipts from the hub,
// presence and typing for the header, sending text, files with progress, voice and music, replies,
// selection with deletion and forwarding, and clearing the conversation.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { chatsApi, contactsApi, uploadMessageWithProgress, type DirectMessage, type UserProfile } from '../../core/api';
import { useHubEvent } from '../../core/hubContext';
import { useContentShown } from '../../core/session/contentShown';
import { toastStore } from '../../core/session/notifyStores';
import { useShell } from '../../core/session/ShellContext';
import { usePresence } from '../../core/session/shellStores';
import { useTyping } from '../../core/session/useTyping';
import { useContacts } from '../contacts/ContactsProvider';
import type { MessageActions } from '../kit/MessageList';
import { useConversation } from '../kit/useConversation';
import { appendUnique, buildRows, fromDirect, lastSeenText, removeIds, type KitMessage } from '../kit/model';

const PRESENCE_POLL_MS = 30000;
const LAST_SEEN_TICK_MS = 60000;
export const FADE_OUT_MS = 300;

export type ChatDialog = null | 'delete' | 'forward' | 'clear';

interface MessagesDeletedEvent {
  fromUserId: number;
  messageIds: number[];
}

export function useChat(partnerId: number, partnerNickname: string) {
  const shell = useShell();
  const isShown = useContentShown();
  const { user, bumpRefresh } = shell;
  const contacts = useContacts();
  const [messages, setMessages] = useState<KitMessage[]>([]);
  const [profile, setProfile] = useState<UserProfile | null>(null);
  const [selected, setSelected] = useState<ReadonlySet<number>>(new Set());
  const [fading, setFading] = useState<ReadonlySet<number>>(new Set());
  const [dialog, setDialog] = useState<ChatDialog>(null);
  const [now, setNow] = useState(() => Date.now());
  const typing = useTyping('dm', partnerId);
  // The partner's read mark travels over the hub and may come before the answer to our own send:
  // it is kept here so the message it names shows as read once it arrives.
  const readMarks = useRef(new Map<number, string>());

  const title = contacts.displayNameFor(partnerId, profile?.nickname || partnerNickname);
  const me = useMemo(() => ({ nickname: user.nickname, avatar: user.avatar }), [user.nickname, user.avatar]);
  const partner = useMemo(() => ({ nickname: profile?.nickname || partnerNickname, avatar: profile?.avatar ?? null }), [profile, partnerNickname]);

  const markRead = useCallback(async () => {
    try {
      const { count } = await chatsApi.markConversationRead(partnerId);
      if (count > 0) bumpRefresh();
    } catch {
      // the badge stays until the next load
    }
  }, [partnerId, bumpRefresh]);

  useEffect(() => {
    let current = true;
    chatsApi.getMessages(partnerId).then(
      (list) => current && Array.isArray(list) && setMessages(list.map(fromDirect)),
      () => {},
    );
    const loadProfile = () => contactsApi.getUser(partnerId).then((p) => current && setProfile(p), () => {});
    void loadProfile();
    void markRead();
    const poll = setInterval(loadProfile, PRESENCE_POLL_MS);
    return () => {
      current = false;
      clearInterval(poll);
    };
  }, [partnerId, markRead]);

  const live = usePresence(partnerId);
  const online = live ? live.online : Boolean(profile?.online);
  const lastSeenAt = live ? live.lastSeenAt : profile?.lastSeenAt ?? null;
  useEffect(() => {
    if (online) return;
    const timer = setInterval(() => setNow(Date.now()), LAST_SEEN_TICK_MS);
    return () => clearInterval(timer);
  }, [online]);
  const status = typing.typingText || (online ? 'В сети' : lastSeenText(lastSeenAt, now) || 'не в сети');

  useHubEvent('ReceiveMessage', (message: DirectMessage) => {
    const fromPartner = message.sender_id === partnerId && message.receiver_id === user.id;
    const mineElsewhere = message.sender_id === user.id && message.receiver_id === partnerId;
    if (!fromPartner && !mineElsewhere) return;
    // The delivered record is the stored message: its own id, so replies, deletion and receipts use it.
    setMessages((list) => appendUnique(list, fromDirect(message)));
    // A chat fading out after being left reads nothing more.
    if (fromPartner && isShown) void markRead();
  });
  useHubEvent('MessagesRead', (event: { fromUserId: number; readAt: string; messageIds: number[] }) => {
    if (event.fromUserId !== partnerId) return;
    const ids = new Set(event.messageIds);
    for (const id of ids) readMarks.current.set(id, event.readAt);
    setMessages((list) => list.map((m) => (m.senderId === user.id && ids.has(m.id) ? { ...m, read: true, readAt: event.readAt } : m)));
  });
  useHubEvent('MessageListened', (event: { messageId: number; listenedAt: string }) => {
    setMessages((list) =>
      list.map((m) => (m.id === event.messageId ? { ...m, listenedAt: event.listenedAt, read: true, readAt: m.readAt || event.listenedAt } : m)),
    );
  });
  useHubEvent('MessagesDeleted', (event: MessagesDeletedEvent) => {
    if (event.fromUserId !== partnerId) return;
    setMessages((list) => removeIds(list, event.messageIds));
    bumpRefresh();
  });

  const find = useCallback((id: number) => messages.find((m) => m.id === id), [messages]);
  const authorName = useCallback((m: KitMessage) => (m.senderId === user.id ? 'Вы' : partner.nickname), [user.id, partner.nickname]);

  const conversation = useConversation<DirectMessage>({
    target: { kind: 'direct', userId: partnerId },
    author: { id: user.id, nickname: user.nickname, avatar: user.avatar },
    upload: (file, extra, onProgress) => uploadMessageWithProgress({ receiverId: partnerId, file, ...extra }, onProgress),
    // A message the service stored for us: into the list once, with a read mark that came first.
    stored: (stored) => {
      const readAt = readMarks.current.get(stored.id);
      const message = fromDirect(stored);
      setMessages((list) => appendUnique(list, readAt === undefined ? message : { ...message, read: true, readAt }));
      bumpRefresh();
    },
    replyAuthor: authorName,
  });
  const { setReplyTo } = conversation;

  const toggleSelect = useCallback((m: KitMessage) => {
    setSelected((set) => {
      const next = new Set(set);
      if (next.has(m.id)) next.delete(m.id);
      else next.add(m.id);
      return next;
    });
  }, []);
  const clearSelection = useCallback(() => setSelected(new Set()), []);

  const actions: MessageActions = useMemo(
    () => ({
      authorName,
      // Author fields follow the profile once it is known, without touching the history.
      authorOf: (m) => (m.senderId === user.id ? me : partner),
      find,
      reply: setReplyTo,
      toggleSelect,
      showProfile: shell.openProfile,
      listened: (m) =>
        void chatsApi.markMessageListened(m.id).then(
          ({ listenedAt }) => setMessages((list) => list.map((x) => (x.id === m.id ? { ...x, listenedAt, read: true } : x))),
          () => {},
        ),
    }),
    [authorName, user.id, me, partner, find, setReplyTo, toggleSelect, shell.openProfile],
  );

  const selectedMessages = messages.filter((m) => selected.has(m.id));
  const deleteSelected = useCallback(
    async (forEveryone: boolean) => {
      const ids = [...selected];
      setDialog(null);
      setFading(new Set(ids));
      await new Promise((resolve) => setTimeout(resolve, FADE_OUT_MS));
      try {
        await chatsApi.deleteMessagesBatch(ids, forEveryone);
        setMessages((list) => removeIds(list, ids));
        toastStore.showToast(`Удалено: ${ids.length}`, 'success');
        bumpRefresh();
      } catch {
        toastStore.showToast('Ошибка удаления', 'error');
      }
      setFading(new Set());
      clearSelection();
    },
    [selected, clearSelection, bumpRefresh],
  );

  const forwardSelected = useCallback(
    async (targetId: number, nickname: string) => {
      const ids = messages.filter((m) => selected.has(m.id)).map((m) => m.id);
      setDialog(null);
      try {
        await chatsApi.forwardMessages(ids, targetId);
        toastStore.showToast(`Переслано в ${nickname}`, 'success');
        bumpRefresh();
      } catch {
        toastStore.showToast('Ошибка пересылки', 'error');
      }
      clearSelection();
    },
    [messages, selected, clearSelection, bumpRefresh],
  );

  const clearChat = useCallback(
    async (forEveryone: boolean) => {
      setDialog(null);
      try {
        await chatsApi.clearChat(partnerId, forEveryone);
        setMessages([]);
        toastStore.showToast('Диалог очищен', 'success');
        bumpRefresh();
      } catch {
        toastStore.showToast('Ошибка', 'error');
      }
    },
    [partnerId, bumpRefresh],
  );

  return {
    /** Header: the partner's shown name, picture and presence or typing line. */
    title,
    avatar: partner.avatar,
    online,
    status,
    typingText: typing.typingText,
    notifyTyping: typing.notifyTyping,
    /** The list, as rows with separators and groups. */
    rows: useMemo(() => buildRows([...messages, ...conversation.lines], user.id, true), [messages, conversation.lines, user.id]),
    ownId: user.id,
    actions,
    /** Composer, and the send-music picker's target (with the reply). */
    ...conversation.composer,
    musicTarget: { kind: 'user' as const, userId: partnerId, replyToId: conversation.replyToId },
    /** Selection and its dialogs. */
    selected,
    fading,
    selectedCount: selected.size,
    allSelectedMine: selectedMessages.length > 0 && selectedMessages.every((m) => m.senderId === user.id),
    replyToSelected: () => {
      if (selectedMessages.length === 1) setReplyTo(selectedMessages[0]);
      clearSelection();
    },
    clearSelection,
    dialog,
    setDialog,
    deleteSelected,
    forwardSelected,
    clearChat,
    contacts: contacts.contacts,
    /** Header buttons. */
    showProfile: () => shell.openProfile(partnerId),
    close: shell.backToMain,
  };
}

export type ChatViewModel = ReturnType<typeof useChat>;
