// Navigation of the signed-in page: which view the content area shows, the selected rail entry and
// the open server. Pure transitions, so the rules hold wherever they are triggered from.

export type View =
  | { name: 'main' }
  | { name: 'chat'; userId: number; nickname: string }
  | { name: 'group'; groupId: number }
  | { name: 'channel'; slug: string }
  | { name: 'call'; roomId: string };

export type Tab = 'chats' | 'contacts' | 'music' | 'settings' | 'servers';

export interface NavState {
  view: View;
  tab: Tab;
  /** Set only while the tab is `servers`. */
  activeServerId: number | null;
}

export const MAIN_VIEW: View = { name: 'main' };
export const INITIAL_NAV: NavState = { view: MAIN_VIEW, tab: 'chats', activeServerId: null };

/** Every tab choice returns to the main view; any tab but `servers` closes the open server. */
export function selectTab(state: NavState, tab: Tab): NavState {
  return { view: MAIN_VIEW, tab, activeServerId: tab === 'servers' ? state.activeServerId : null };
}

export function openServer(_state: NavState, serverId: number): NavState {
  return { view: MAIN_VIEW, tab: 'servers', activeServerId: serverId };
}

/** Chats, groups and broadcast channels open under `chats`, with no server open. */
export function openConversation(_state: NavState, view: Exclude<View, { name: 'main' } | { name: 'call' }>): NavState {
  return { view, tab: 'chats', activeServerId: null };
}

export function openCall(state: NavState, roomId: string): NavState {
  return { ...state, view: { name: 'call', roomId } };
}

export function backToMain(state: NavState): NavState {
  return { ...state, view: MAIN_VIEW };
}

/** The key of what the content area shows; a change of key cross-fades the content. */
export function contentKey(state: NavState): string {
  const { view, tab, activeServerId } = state;
  if (view.name === 'call') return 'call';
  if (activeServerId !== null) return `server-${activeServerId}`;
  if (tab === 'contacts') return 'contacts';
  if (tab === 'music') return 'music';
  if (tab === 'settings') return 'profile';
  if (view.name === 'channel') return `channel-${view.slug}`;
  if (view.name === 'group') return `group-${view.groupId}`;
  if (view.name === 'chat') return `chat-${view.userId}`;
  return 'empty';
}

/** Whether the open view is the direct chat with this user. */
export function isChatWith(view: View, userId: number): boolean {
  return view.name === 'chat' && view.userId === userId;
}
