// The signed-in shell as every screen sees it: the user, the hub, navigation and the dialogs to open,
// read with useShell(). The application provides it; live state is in the shell stores beside it.
import { createContext, useContext } from 'react';
import type { CurrentUser } from '../api';
import type { HubHandle } from '../hub';
import type { NavState, Tab } from './navigation';

export type ModalKind = 'newChat' | 'createServer' | 'createGroup' | 'createChannel';

export interface Shell {
  user: CurrentUser;
  hub: HubHandle;
  signOut(): void;

  nav: NavState;
  contentKey: string;
  selectTab(tab: Tab): void;
  openChat(userId: number, nickname: string): void;
  openGroup(groupId: number): void;
  openChannel(slug: string): void;
  openServer(serverId: number): void;
  openCallView(roomId: string): void;
  backToMain(): void;

  modal: ModalKind | null;
  openModal(kind: ModalKind): void;
  closeModal(): void;
  profileUserId: number | null;
  openProfile(userId: number): void;
  closeProfile(): void;
  /** Closes the open dialog and profile card. */
  closeDialogs(): void;
  createServer(name: string): Promise<void>;
  groupCreated(group: { id: number }): void;
  channelCreated(channel: { slug: string }): void;

  /** Raises the list-panel refresh counter. */
  bumpRefresh(): void;
  reloadServers(): Promise<void>;
}

export const ShellContext = createContext<Shell | null>(null);

export function useShell(): Shell {
  const shell = useContext(ShellContext);
  if (!shell) throw new Error('useShell must be used inside <ShellProvider>');
  return shell;
}
