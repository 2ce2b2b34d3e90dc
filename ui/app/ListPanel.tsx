// The list panel: search, the action rows, servers, the merged conversation list (or the search
// sections) and the footer. Rows are virtualised: only the visible ones are in the document.
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useVirtualizer } from '@tanstack/react-virtual';
import { channelsApi, chatsApi, groupsApi, usersApi } from '../core/api';
import { useContacts } from '../messaging/contacts/ContactsProvider';
import { Avatar } from '../core/kit/Avatar';
import { ListFooter } from './ListFooter';
import {
  contactsWithoutConversation,
  mergedList,
  readList,
  searchSections,
  searchText,
  shownName,
  type Contact,
  type FoundLists,
  type ListEntry,
  type PanelLists,
  type SearchSection,
  type ServerRow,
} from '../core/session/listModel';
import { useShell, type Shell } from '../core/session/ShellContext';
import { usePresenceMap, useRefreshCounter, useServers } from '../core/session/shellStores';
import type { PresenceMap } from '../core/presence';
import { formatRowTime } from './timeFormat';

export const SEARCH_DELAY_MS = 300;
const ROW_HEIGHT = 64;
const HEADING_HEIGHT = 30;

interface RowSpec {
  type: 'row';
  key: string;
  avatar?: string | null;
  name: string;
  fallback: string;
  shape: 'circle' | 'rounded';
  online?: boolean;
  preview: string;
  /** ISO time of the last activity, formatted only when the row is drawn. */
  time?: string | null;
  unread?: number;
  muted?: boolean;
  dimmed?: boolean;
  active?: boolean;
  onClick(): void;
}

type PanelRow = RowSpec | { type: 'heading' | 'empty'; key: string; text: string };

type LoadedLists = Omit<PanelLists, 'contacts'>;
const EMPTY_LISTS: LoadedLists = { conversations: [], channels: [], groups: [] };
const NOTHING_FOUND: FoundLists = { users: [], channels: [], groups: [] };

/**
 * Conversations, subscribed channels and groups, reloaded whenever the refresh counter moves (the
 * contacts come from the page's address book). One load runs at a time: changes during a load cause one more load after it, so a burst of
 * events costs two loads, not one per event.
 */
function usePanelLists(refreshCounter: number): LoadedLists {
  const [lists, setLists] = useState<LoadedLists>(EMPTY_LISTS);
  const state = useRef({ mounted: true, loading: false, again: false });

  useEffect(() => {
    const flags = state.current;
    flags.mounted = true;
    return () => {
      flags.mounted = false;
    };
  }, []);

  useEffect(() => {
    const flags = state.current;
    if (flags.loading) {
      flags.again = true;
      return;
    }
    const load = () => {
      flags.loading = true;
      const keep = (key: keyof LoadedLists) => (value: unknown) => {
        const list = readList(value);
        // A failed or malformed load leaves the previous list in place.
        if (flags.mounted && list) setLists((previous) => ({ ...previous, [key]: list }));
      };
      const ignore = () => {};
      void Promise.all([
        chatsApi.getConversations().then(keep('conversations'), ignore),
        channelsApi.getSubscribedChannels().then(keep('channels'), ignore),
        groupsApi.getGroups().then(keep('groups'), ignore),
      ]).then(() => {
        flags.loading = false;
        if (flags.again && flags.mounted) {
          flags.again = false;
          load();
        }
      });
    };
    load();
  }, [refreshCounter]);
  return lists;
}

/** The service's search results for the text, asked 300 ms after the last change of it. */
function useServiceSearch(text: string | null): FoundLists {
  const [found, setFound] = useState<FoundLists>(NOTHING_FOUND);
  useEffect(() => {
    setFound(NOTHING_FOUND);
    if (text === null) return;
    let current = true;
    const timer = setTimeout(() => {
      const settle = (promise: Promise<unknown>) => promise.then((v) => readList(v) ?? [], () => []);
      // Each failed search leaves its own section empty.
      void Promise.all([settle(usersApi.searchUsers(text)), settle(channelsApi.getChannels(text)), settle(groupsApi.searchGroups(text))]).then(
        ([users, channels, groups]) => {
          if (current) setFound({ users, channels, groups } as FoundLists);
        },
      );
    }, SEARCH_DELAY_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [text]);
  return found;
}

function entryRow(entry: ListEntry, shell: Shell, presence: PresenceMap, contactById: Map<number, Contact>, key: string): RowSpec {
  const { view } = shell.nav;
  switch (entry.kind) {
    case 'conversation': {
      const c = entry.item;
      const name = shownName(c.nickname, contactById.get(c.id));
      return {
        type: 'row',
        key,
        avatar: c.avatar,
        name,
        fallback: 'U',
        shape: 'circle',
        online: presence.get(c.id)?.online ?? !!c.online,
        preview: c.last_message || 'Начните диалог',
        time: c.last_message_at,
        unread: c.unread,
        active: view.name === 'chat' && view.userId === c.id,
        onClick: () => shell.openChat(c.id, c.nickname),
      };
    }
    case 'channel': {
      const c = entry.item;
      return {
        type: 'row',
        key,
        avatar: c.avatar,
        name: c.name,
        fallback: '#',
        shape: 'rounded',
        preview: c.description || 'Канал',
        time: c.last_post_at,
        muted: !!c.muted,
        active: view.name === 'channel' && view.slug === c.slug,
        onClick: () => shell.openChannel(c.slug),
      };
    }
    case 'group': {
      const g = entry.item;
      return {
        type: 'row',
        key,
        avatar: g.avatar,
        name: g.name,
        fallback: 'G',
        shape: 'rounded',
        preview: g.lastMessage || `${g.memberCount ?? 0} участников`,
        time: g.lastMessageAt,
        unread: g.unread,
        active: view.name === 'group' && view.groupId === g.id,
        onClick: () => shell.openGroup(g.id),
      };
    }
  }
}

function contactRow(contact: Contact, shell: Shell, presence: PresenceMap, key: string, offline: boolean): RowSpec {
  return {
    type: 'row',
    key,
    avatar: contact.avatar,
    name: shownName(contact.nickname, contact),
    fallback: 'U',
    shape: 'circle',
    online: offline ? false : presence.get(contact.id)?.online ?? !!contact.online,
    preview: contact.displayName?.trim() ? contact.nickname : '',
    dimmed: offline,
    active: shell.nav.view.name === 'chat' && shell.nav.view.userId === contact.id,
    onClick: () => shell.openChat(contact.id, contact.nickname),
  };
}

function sectionRows(section: SearchSection, shell: Shell, presence: PresenceMap, contactById: Map<number, Contact>): PanelRow[] {
  const rows: PanelRow[] = [{ type: 'heading', key: `h-${section.title}`, text: section.title }];
  const key = (id: number | string) => `${section.kind}-${id}`;
  switch (section.kind) {
    case 'conversation':
      section.items.forEach((item) => rows.push(entryRow({ kind: 'conversation', item }, shell, presence, contactById, key(item.id))));
      break;
    case 'channel':
      section.items.forEach((item) => rows.push(entryRow({ kind: 'channel', item }, shell, presence, contactById, key(item.id))));
      break;
    case 'group':
      section.items.forEach((item) => rows.push(entryRow({ kind: 'group', item }, shell, presence, contactById, key(item.id))));
      break;
    case 'contact':
      section.items.forEach((item) => rows.push(contactRow(item, shell, presence, key(item.id), false)));
      break;
    case 'user':
      section.items.forEach((user) =>
        rows.push({
          type: 'row',
          key: key(user.id),
          avatar: user.avatar,
          name: user.nickname,
          fallback: 'U',
          shape: 'circle',
          preview: 'Начать диалог',
          onClick: () => shell.openChat(user.id, user.nickname),
        }),
      );
      break;
    case 'foundChannel':
      section.items.forEach((channel) =>
        rows.push({
          type: 'row',
          key: key(channel.id),
          avatar: channel.avatar,
          name: channel.name,
          fallback: '#',
          shape: 'rounded',
          preview: `${channel.subscriberCount ?? 0} подп.`,
          onClick: () => shell.openChannel(channel.slug),
        }),
      );
      break;
    case 'foundGroup':
      section.items.forEach((group) =>
        rows.push({
          type: 'row',
          key: key(group.id),
          avatar: group.avatar,
          name: group.name,
          fallback: 'G',
          shape: 'rounded',
          preview: `${group.memberCount ?? 0} участников${group.slug ? ` · @${group.slug}` : ''}`,
          onClick: () => shell.openGroup(group.id),
        }),
      );
      break;
  }
  return rows;
}

/** What the panel reads besides the lists: navigation, live presence and the servers. */
interface PanelState {
  shell: Shell;
  presence: PresenceMap;
  servers: ServerRow[];
}

function buildRows({ shell, presence, servers }: PanelState, lists: PanelLists, text: string | null, found: FoundLists): PanelRow[] {
  const rows: PanelRow[] = [];
  const contactById = new Map(lists.contacts.map((c) => [c.id, c]));
  if (servers.length > 0) {
    rows.push({ type: 'heading', key: 'h-servers', text: 'Серверы' });
    for (const server of servers) {
      rows.push({
        type: 'row',
        key: `server-${server.id}`,
        avatar: server.avatar,
        name: server.name,
        fallback: 'S',
        shape: 'rounded',
        preview: server.isOwner ? 'Владелец' : 'Участник',
        active: shell.nav.activeServerId === server.id,
        onClick: () => shell.openServer(server.id),
      });
    }
  }
  if (text === null) {
    const merged = mergedList(lists.conversations, lists.channels, lists.groups);
    if (merged.length === 0) rows.push({ type: 'empty', key: 'no-dialogs', text: 'Нет диалогов' });
    merged.forEach((entry) => rows.push(entryRow(entry, shell, presence, contactById, `${entry.kind}-${entry.item.id}`)));
    const offline = contactsWithoutConversation(lists.contacts, lists.conversations);
    if (offline.length > 0) {
      rows.push({ type: 'heading', key: 'h-offline', text: `Не в сети — ${offline.length}` });
      offline.forEach((contact) => rows.push(contactRow(contact, shell, presence, `offline-${contact.id}`, true)));
    }
  } else {
    const sections = searchSections(text, lists, found, shell.user.id);
    if (sections.length === 0) rows.push({ type: 'empty', key: 'nothing', text: 'Ничего не найдено' });
    sections.forEach((section) => rows.push(...sectionRows(section, shell, presence, contactById)));
  }
  return rows;
}

function Row({ row }: { row: RowSpec }) {
  const time = formatRowTime(row.time);
  return (
    <button
      type="button"
      className={`list-row${row.active ? ' active' : ''}${row.dimmed ? ' dimmed' : ''}${row.muted ? ' muted' : ''}`}
      onClick={row.onClick}
      data-row={row.key}
    >
      <Avatar path={row.avatar} name={row.name} fallback={row.fallback} shape={row.shape} online={row.online} />
      <span className="list-row-body">
        <span className="list-row-top">
          <span className="list-row-name">
            {row.name}
            {row.muted && (
              <svg className="list-row-mute" width="12" height="12" viewBox="0 0 24 24" aria-label="Без звука">
                <path d="M11 5L6 9H2v6h4l5 4V5z M23 9l-6 6 M17 9l6 6" stroke="currentColor" strokeWidth="2" fill="none" />
              </svg>
            )}
          </span>
          {time ? (
            <span className="list-row-time">
              {time}
            </span>
          ) : null}
        </span>
        <span className="list-row-bottom">
          <span className="list-row-preview">
            {row.preview}
          </span>
          {row.unread && row.unread > 0 ? (
            <span className="list-row-unread">
              {row.unread}
            </span>
          ) : null}
        </span>
      </span>
    </button>
  );
}

const actionIcon = (d: string) => (
  <svg width="13" height="13" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2.2" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
    <path d={d} />
  </svg>
);
const ACTION_ICONS = {
  chat: actionIcon('M12 20h9M16.5 3.5a2.1 2.1 0 0 1 3 3L7 19l-4 1 1-4z'),
  group: actionIcon('M17 21v-2a4 4 0 0 0-4-4H5a4 4 0 0 0-4 4v2M9 11a4 4 0 1 0 0-8 4 4 0 0 0 0 8zM23 21v-2a4 4 0 0 0-3-3.9'),
  channel: actionIcon('M3 11l18-8v18L3 13zM7 12v7'),
  server: actionIcon('M12 5v14M5 12h14'),
};

function ActionRow({ label, icon, onClick }: { label: string; icon: ReactNode; onClick(): void }) {
  return (
    <button type="button" className="list-action" onClick={onClick}>
      <span className="list-action-icon">
        {icon}
      </span>
      {label}
    </button>
  );
}

export function ListPanel() {
  const shell = useShell();
  const [query, setQuery] = useState('');
  const text = searchText(query);
  const presence = usePresenceMap();
  const servers = useServers();
  const loaded = usePanelLists(useRefreshCounter());
  const book = useContacts().contacts;
  const lists = useMemo(() => ({ ...loaded, contacts: readList<Contact>(book) ?? [] }), [loaded, book]);
  const found = useServiceSearch(text);
  const rows = useMemo(() => buildRows({ shell, presence, servers }, lists, text, found), [shell, presence, servers, lists, text, found]);

  const scrollRef = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: (index) => (rows[index].type === 'row' ? ROW_HEIGHT : HEADING_HEIGHT),
    getItemKey: (index) => rows[index].key,
    overscan: 8,
  });

  return (
    <aside className="list-panel">
      <div className="list-search">
        <input
          type="search"
          value={query}
          placeholder="Поиск сообщений..."
          onChange={(event) => setQuery(event.target.value)}
        />
      </div>
      <div className="list-actions">
        <ActionRow label="Новый чат" icon={ACTION_ICONS.chat} onClick={() => shell.openModal('newChat')} />
        <ActionRow label="Создать группу" icon={ACTION_ICONS.group} onClick={() => shell.openModal('createGroup')} />
        <ActionRow label="Создать канал" icon={ACTION_ICONS.channel} onClick={() => shell.openModal('createChannel')} />
        <ActionRow label="Создать сервер" icon={ACTION_ICONS.server} onClick={() => shell.openModal('createServer')} />
      </div>
      <div className="list-scroll" ref={scrollRef}>
        <div className="list-scroll-inner" style={{ height: virtualizer.getTotalSize() }}>
          {virtualizer.getVirtualItems().map((item) => {
            const row = rows[item.index];
            return (
              <div key={item.key} className="list-slot" style={{ height: item.size, transform: `translateY(${item.start}px)` }}>
                {row.type === 'row' ? (
                  <Row row={row} />
                ) : (
                  <div className={`list-${row.type}`}>
                    {row.text}
                  </div>
                )}
              </div>
            );
          })}
        </div>
      </div>
      <ListFooter />
    </aside>
  );
}
