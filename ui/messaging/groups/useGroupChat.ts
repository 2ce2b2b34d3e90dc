// View model of the group chat: the group and its members, the latest 50 messages, live messages
// and per-member receipts from the hub, the preview of a public group with joining, typing, and
// sending text, files, voice and music.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { groupsApi, uploadGroupMessageWithProgress, type Group, type GroupMember, type GroupMessage } from '../../core/api';
import { useHubEvent } from '../../core/hubContext';
import { useContentShown } from '../../core/session/contentShown';
import { toastStore } from '../../core/session/notifyStores';
import { useShell } from '../../core/session/ShellContext';
import { useTyping } from '../../core/session/useTyping';
import { useContacts } from '../contacts/ContactsProvider';
import { systemText } from '../kit/model';
import { useConversation } from '../kit/useConversation';
import type { MessageActions, StatusLine } from '../kit/MessageList';
import { errorText } from '../../core/kit/errorText';
import {
  appendGroupMessage,
  authorName,
  groupRows,
  memberLine,
  ofOthers,
  toKitMessage,
  unreadOnArrival,
  unreadIds,
  withListener,
  withReader,
} from './model';

export const LATEST_MESSAGES = 50;

interface GroupEvent {
  groupId: number;
  userId: number;
}

export function useGroupChat(groupId: number) {
  const shell = useShell();
  const { user, bumpRefresh } = shell;
  const contacts = useContacts();
  const [group, setGroup] = useState<Group | null>(null);
  const [members, setMembers] = useState<GroupMember[]>([]);
  const [messages, setMessages] = useState<GroupMessage[]>([]);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [joining, setJoining] = useState(false);
  const typing = useTyping('group', groupId);
  const shown = useContentShown();
  const open = useRef(true);
  /** Messages of others unread when they reached this chat: the "Новые сообщения" divider. */
  const unread = useRef(new Set<number>());
  useEffect(() => () => void (open.current = false), []);

  const isMember = Boolean(group?.myRole);

  /** Group and members; then, for a member, the latest messages. A failed load leaves the chat empty. */
  const load = useCallback(
    async (withMessages: boolean) => {
      try {
        const details = await groupsApi.getGroup(groupId);
        if (!open.current) return;
        setGroup(details.group);
        setMembers(details.members);
        if (!withMessages || !details.group.myRole) return;
        const list = await groupsApi.getGroupMessages(groupId, null, LATEST_MESSAGES);
        if (!open.current || !Array.isArray(list)) return;
        unread.current = new Set([...unread.current, ...unreadOnArrival(list, user.id)]);
        setMessages(list);
      } catch {
        // the chat stays as it is
      }
    },
    [groupId, user.id],
  );

  useEffect(() => {
    void load(true);
  }, [load]);

  // Whenever the number of loaded messages changes, what is unread is marked read (not once the chat is left).
  const count = messages.length;
  useEffect(() => {
    if (!isMember || !shown) return;
    const ids = unreadIds(messages, user.id);
    if (ids.length > 0) void groupsApi.markGroupMessagesRead(groupId, ids).then(bumpRefresh, () => {});
    // eslint-disable-next-line react-hooks/exhaustive-deps -- on the count only, as the receipts rule says
  }, [count, isMember, shown, groupId, user.id, bumpRefresh]);

  useHubEvent('GroupMessage', (message: GroupMessage) => {
    if (message.groupId !== groupId) return;
    for (const id of unreadOnArrival([message], user.id)) unread.current.add(id);
    setMessages((list) => appendGroupMessage(list, message));
    if (!members.some((m) => m.userId === message.senderId)) void load(false);
  });
  useHubEvent('GroupMessageDeleted', (event: { groupId: number; messageId: number }) => {
    if (event.groupId === groupId) setMessages((list) => list.filter((m) => m.id !== event.messageId));
  });
  useHubEvent('GroupMessagesRead', (event: GroupEvent & { messageIds: number[] }) => {
    if (event.groupId === groupId) setMessages((list) => withReader(list, event.userId, event.messageIds));
  });
  useHubEvent('GroupMessageListened', (event: GroupEvent & { messageId: number }) => {
    if (event.groupId === groupId) setMessages((list) => withListener(list, event.userId, event.messageId));
  });
  // Membership and settings changes reload the group; a user removed from it leaves the chat.
  useHubEvent('GroupMemberRemoved', (event: GroupEvent) => {
    if (event.groupId !== groupId) return;
    if (event.userId === user.id) {
      toastStore.showToast('Вы больше не участник группы', 'info');
      shell.backToMain();
      return;
    }
    void load(false);
  });
  const reloadIfThis = (event: { id?: number; groupId?: number }) => {
    if ((event.groupId ?? event.id) === groupId) void load(false);
  };
  useHubEvent('GroupUpdated', reloadIfThis);
  useHubEvent('GroupMemberAdded', reloadIfThis);
  useHubEvent('GroupMemberRoleChanged', reloadIfThis);

  const memberCount = members.length;
  const nameOf = useCallback(
    (message: GroupMessage) =>
      message.senderId === user.id ? user.nickname || 'Вы' : authorName(message, members, (id) => contacts.displayNameFor(id, '') || undefined),
    [user.id, user.nickname, members, contacts],
  );
  const kitMessages = useMemo(() => messages.map((m) => toKitMessage(m, user.id, memberCount, nameOf(m), unread.current)), [messages, user.id, memberCount, nameOf]);
  const byId = useMemo(() => new Map(messages.map((m) => [m.id, m])), [messages]);

  const actions: MessageActions = useMemo(
    () => ({
      authorName: (m) => m.nickname,
      find: () => undefined,
      showProfile: shell.openProfile,
      systemText: (m) => systemText('group', m),
      // Only the event that comes back changes the list.
      listened: (m) => void groupsApi.markGroupMessageListened(m.id).catch(() => {}),
      statusLines: (m) => {
        const message = byId.get(m.id);
        if (!message || message.senderId !== user.id) return [];
        const readers = message.readBy.filter((id) => id !== user.id);
        const names = readers.map((id) => members.find((x) => x.userId === id)?.nickname ?? `@${id}`).join(', ');
        const lines: StatusLine[] = [{ label: 'Прочитано:', value: `${ofOthers(message.readBy, user.id, memberCount)}${names ? ` · ${names}` : ''}`, done: readers.length > 0 }];
        if (message.attachmentType === 'audio') lines.push({ label: 'Прослушано:', value: ofOthers(message.listenedBy, user.id, memberCount), done: message.listenedBy.length > 0 });
        return lines;
      },
    }),
    [shell.openProfile, byId, user.id, members, memberCount],
  );

  const conversation = useConversation<GroupMessage>({
    target: { kind: 'group', groupId },
    author: { id: user.id, nickname: user.nickname || 'Вы', avatar: user.avatar },
    upload: (file, extra, onProgress) => uploadGroupMessageWithProgress(groupId, file, extra, onProgress),
    stored: (stored) => {
      setMessages((list) => appendGroupMessage(list, stored));
      bumpRefresh();
    },
  });

  const join = useCallback(async () => {
    setJoining(true);
    try {
      await groupsApi.joinGroup(groupId);
      await load(true);
      bumpRefresh();
    } catch (error) {
      toastStore.showToast(errorText(error), 'error');
    }
    if (open.current) setJoining(false);
  }, [groupId, load, bumpRefresh]);

  return {
    /** Header: picture, name, and the typing text or the member line. */
    group,
    title: group?.name || 'Группа',
    status: typing.typingText || memberLine(memberCount, Boolean(group?.isPublic)),
    typingText: typing.typingText,
    notifyTyping: typing.notifyTyping,
    isMember,
    /** Preview of a public group: join when it is open, else the invitation line. */
    canJoin: Boolean(group && !group.myRole && group.openJoin),
    joining,
    join,
    /** The list. */
    rows: useMemo(() => groupRows([...kitMessages, ...conversation.lines], user.id), [kitMessages, conversation.lines, user.id]),
    ownId: user.id,
    actions,
    /** Composer (a group has no replies, so none is ever shown). */
    ...conversation.composer,
    musicTarget: { kind: 'group' as const, groupId },
    /** Settings dialog. */
    members,
    settingsOpen,
    setSettingsOpen,
    changed: () => {
      void load(false);
      bumpRefresh();
    },
    /** After leaving or deleting, the chat closes and the list refreshes. */
    gone: () => {
      bumpRefresh();
      shell.backToMain();
    },
    close: shell.backToMain,
  };
}

export type GroupChatViewModel = ReturnType<typeof useGroupChat>;
