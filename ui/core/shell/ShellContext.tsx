// The signed-in shell's state: navigation, the list-panel refresh counter, presence, typing, the
// latest hub events for the open view, servers, call slots and deafen. Views read it with useShell().
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { api, type CurrentUser } from '../api';
import type { HubHandle } from '../hub';
import { useHub } from '../hubContext';
import { useAuth } from '../auth';
import { readVoice, removeItem, STORAGE_KEYS, writeJson, type StoredVoice } from '../storage';
import { registerShellHubHandlers, type LastEvents } from './hubEvents';
import { usePresenceMap, type Presence } from '../presence';
import {
  INITIAL_NAV,
  backToMain as toMain,
  contentKey as keyOf,
  openCall,
  openConversation,
  openServer as toServer,
  selectTab as toTab,
  type NavState,
  type Tab,
} from './navigation';
import { notificationStore, showOverlayNotification, toastStore } from './notifyStores';
import { addTyping as withTyping, type TypingBuckets } from './typing';
import type { ServerRow } from './listModel';
import { installCloseHandling } from './closeHandling';
import { applyDeafen } from './deafen';

export interface IncomingCall {
  callerId: number;
  callerNickname: string;
  sessionId: string;
  roomId: string;
}

export interface OutgoingCall {
  targetUserId: number;
  nickname: string;
  roomId: string;
}

/** The slots the call features fill in; the shell shows the call bar and ends calls on close. */
export interface CallState {
  incomingCall: IncomingCall | null;
  outgoingCall: OutgoingCall | null;
  activeSessionId: string | null;
  callPartner: { id: number; nickname: string } | null;
  /** The joined voice channel, kept in `zorvane-voice` for the rejoin after a restart. */
  voiceChannel: StoredVoice | null;
  micMuted: boolean;
}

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
  createServer(name: string): Promise<void>;
  groupCreated(group: { id: number }): void;
  channelCreated(channel: { slug: string }): void;

  refreshCounter: number;
  bumpRefresh(): void;
  servers: ServerRow[];
  reloadServers(): Promise<void>;

  /** Live presence from the hub; it wins over the `online` of loaded lists. */
  presence: ReadonlyMap<number, Presence>;
  typingBuckets: TypingBuckets;
  lastEvents: LastEvents;

  call: CallState;
  updateCall(patch: Partial<CallState>): void;
  setVoiceChannel(voice: StoredVoice | null): void;
  deafened: boolean;
  toggleDeafen(): void;
}

const ShellContext = createContext<Shell | null>(null);

export function useShell(): Shell {
  const shell = useContext(ShellContext);
  if (!shell) throw new Error('useShell must be used inside <ShellProvider>');
  return shell;
}

/** Mounted while signed in: the user comes from the session, the hub handle from the core. */
export function ShellProvider({ user, children }: { user: CurrentUser; children: ReactNode }) {
  const hub = useHub();
  const { signOut: onSignOut } = useAuth();
  const [nav, setNav] = useState<NavState>(INITIAL_NAV);
  const [modal, setModal] = useState<ModalKind | null>(null);
  const [profileUserId, setProfileUserId] = useState<number | null>(null);
  const [refreshCounter, setRefreshCounter] = useState(0);
  const [servers, setServers] = useState<ServerRow[]>([]);
  const presence = usePresenceMap();
  const [typingBuckets, setTypingBuckets] = useState<TypingBuckets>({});
  const [lastEvents, setLastEvents] = useState<LastEvents>({});
  const [call, setCall] = useState<CallState>(() => ({
    incomingCall: null,
    outgoingCall: null,
    activeSessionId: null,
    callPartner: null,
    voiceChannel: readVoice(),
    micMuted: false,
  }));
  const [deafened, setDeafened] = useState(false);

  // Hub handlers and close handling are installed once; they read the current state through these.
  const navRef = useRef(nav);
  navRef.current = nav;
  const userRef = useRef(user);
  userRef.current = user;
  const callRef = useRef(call);
  callRef.current = call;

  const bumpRefresh = useCallback(() => setRefreshCounter((n) => n + 1), []);
  const openChat = useCallback((userId: number, nickname: string) => setNav((s) => openConversation(s, { name: 'chat', userId, nickname })), []);
  const openGroup = useCallback((groupId: number) => setNav((s) => openConversation(s, { name: 'group', groupId })), []);
  const openChannel = useCallback((slug: string) => setNav((s) => openConversation(s, { name: 'channel', slug })), []);
  const openServer = useCallback((serverId: number) => setNav((s) => toServer(s, serverId)), []);
  const selectTab = useCallback((tab: Tab) => setNav((s) => toTab(s, tab)), []);
  const openCallView = useCallback((roomId: string) => setNav((s) => openCall(s, roomId)), []);
  const backToMain = useCallback(() => setNav((s) => toMain(s)), []);
  const closeModal = useCallback(() => setModal(null), []);
  const closeProfile = useCallback(() => setProfileUserId(null), []);

  const reloadServers = useCallback(async () => {
    try {
      const list = await api.getServers();
      if (Array.isArray(list)) setServers(list);
    } catch {
      // a failed load keeps the previous list
    }
  }, []);

  useEffect(() => {
    void reloadServers();
  }, [reloadServers]);

  // Events sent while the connection was down are lost: a (re)connection reloads the lists.
  useEffect(
    () =>
      hub.onConnectionChange((connected) => {
        if (!connected) return;
        bumpRefresh();
        void reloadServers();
      }),
    [hub, bumpRefresh, reloadServers],
  );

  useEffect(
    () =>
      registerShellHubHandlers(hub, {
        view: () => navRef.current.view,
        ownId: () => userRef.current.id,
        bumpRefresh,
        remember: (kind, payload) => setLastEvents((events) => ({ ...events, [kind]: payload })),
        addTyping: (key, userId, nickname) => setTypingBuckets((buckets) => withTyping(buckets, key, userId, nickname, Date.now())),
        pushNotification: notificationStore.pushNotification,
        mirrorToOverlay: showOverlayNotification,
        showToast: toastStore.showToast,
        backToMain,
        openChat,
        openGroup,
        openChannel,
      }),
    [hub, bumpRefresh, backToMain, openChat, openGroup, openChannel],
  );

  const updateCall = useCallback((patch: Partial<CallState>) => setCall((c) => ({ ...c, ...patch })), []);
  const setVoiceChannel = useCallback((voice: StoredVoice | null) => {
    if (voice) writeJson(STORAGE_KEYS.voice, voice);
    else removeItem(STORAGE_KEYS.voice);
    setCall((c) => ({ ...c, voiceChannel: voice }));
  }, []);

  useEffect(
    () =>
      installCloseHandling({
        hub,
        activeCall: () => ({ sessionId: callRef.current.activeSessionId, voiceChannelId: callRef.current.voiceChannel?.channelId ?? null }),
        // The window only hides: what was ended on the way must not look live when it is shown again.
        onHidden: () => setCall((c) => ({ ...c, activeSessionId: null, callPartner: null, voiceChannel: null })),
      }),
    [hub],
  );

  useEffect(() => applyDeafen(document, deafened), [deafened]);

  const createServer = useCallback(
    async (name: string) => {
      const created = await api.createServer(name);
      await reloadServers();
      if (created && created.id != null) openServer(Number(created.id));
    },
    [reloadServers, openServer],
  );

  const shell = useMemo<Shell>(
    () => ({
      user,
      hub,
      signOut: onSignOut,
      nav,
      contentKey: keyOf(nav),
      selectTab,
      openChat,
      openGroup,
      openChannel,
      openServer,
      openCallView,
      backToMain,
      modal,
      openModal: setModal,
      closeModal,
      profileUserId,
      openProfile: setProfileUserId,
      closeProfile,
      createServer,
      groupCreated: (group) => {
        openGroup(Number(group.id));
        bumpRefresh();
      },
      channelCreated: (channel) => {
        openChannel(channel.slug);
        bumpRefresh();
      },
      refreshCounter,
      bumpRefresh,
      servers,
      reloadServers,
      presence,
      typingBuckets,
      lastEvents,
      call,
      updateCall,
      setVoiceChannel,
      deafened,
      toggleDeafen: () => setDeafened((d) => !d),
    }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [user, hub, onSignOut, nav, modal, profileUserId, refreshCounter, servers, presence, typingBuckets, lastEvents, call, deafened],
  );

  return <ShellContext.Provider value={shell}>{children}</ShellContext.Provider>;
}
