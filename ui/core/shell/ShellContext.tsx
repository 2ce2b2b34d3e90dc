// The signed-in shell: the user, navigation and dialogs, read with useShell(). Live state (presence,
// typing, servers, the refresh counter, call slots) lives in the shell stores beside it, so hub
// events re-render only the views that read what changed.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { callsApi, serversApi, type CurrentUser } from '../api';
import type { HubHandle } from '../hub';
import { useHub } from '../hubContext';
import { useAuth } from '../auth';
import { useStore } from '../store';
import { registerShellHubHandlers } from './hubEvents';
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
import { createShellStores, ShellStoresContext } from './shellStores';
import { sendOutboxWith } from '../../messaging/kit/outbox';
import { endActiveCall, installCloseHandling, type ActiveCall } from './closeHandling';
import { applyDeafen } from './deafen';
import { useDevices } from '../devices';
import { bindMicMute } from '../../calls/micMute';
import { installTestHooks } from '../../calls/testHooks';
import { rejoinStoredVoice, retakeVoicePlace, voicePlaceEnded } from '../../calls/voice';
import { createPersonalCalls } from '../../calls/personalCalls';
import { PersonalCallsContext } from '../../calls/usePersonalCalls';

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
  const [stores] = useState(() => createShellStores(user.id));
  const [nav, setNav] = useState<NavState>(INITIAL_NAV);
  const [modal, setModal] = useState<ModalKind | null>(null);
  const [profileUserId, setProfileUserId] = useState<number | null>(null);

  // Hub handlers are installed once; they read the current view and user through these.
  const navRef = useRef(nav);
  navRef.current = nav;
  const userRef = useRef(user);
  userRef.current = user;

  const { bump: bumpRefresh } = stores.refresh;
  const { reload: reloadServers } = stores.servers;
  const openChat = useCallback((userId: number, nickname: string) => setNav((s) => openConversation(s, { name: 'chat', userId, nickname })), []);
  const openGroup = useCallback((groupId: number) => setNav((s) => openConversation(s, { name: 'group', groupId })), []);
  const openChannel = useCallback((slug: string) => setNav((s) => openConversation(s, { name: 'channel', slug })), []);
  const openServer = useCallback((serverId: number) => setNav((s) => toServer(s, serverId)), []);
  const selectTab = useCallback((tab: Tab) => setNav((s) => toTab(s, tab)), []);
  const openCallView = useCallback((roomId: string) => setNav((s) => openCall(s, roomId)), []);
  const backToMain = useCallback(() => setNav((s) => toMain(s)), []);
  const closeModal = useCallback(() => setModal(null), []);
  const closeProfile = useCallback(() => setProfileUserId(null), []);
  const closeDialogs = useCallback(() => {
    setModal(null);
    setProfileUserId(null);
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

  // A server was deleted, or its name, avatar or members changed (our ServerUpdated): the panel's
  // servers follow, whether or not that server is open.
  useEffect(() => {
    const offs = ['ServerDeleted', 'ServerUpdated'].map((name) => hub.on(name, () => void reloadServers()));
    return () => offs.forEach((off) => off());
  }, [hub, reloadServers]);
  // The joined voice channel was deleted, another page of the account took the place, or a block
  // between this user and another participant ended the place (our events).
  useEffect(() => {
    const tell = (text: string) => toastStore.showToast(text, 'info');
    const offs = [
      hub.on('VoiceChannelClosed', (event: { channelId?: number }) => voicePlaceEnded(stores, event?.channelId, 'closed', tell)),
      hub.on('VoicePlaceTaken', (event: { channelId?: number }) => voicePlaceEnded(stores, event?.channelId, 'taken', tell)),
      hub.on('VoicePlaceLost', (event: { channelId?: number }) => voicePlaceEnded(stores, event?.channelId, 'lost', tell)),
    ];
    return () => offs.forEach((off) => off());
  }, [hub, stores]);

  useEffect(() => stores.presence.follow(hub), [hub, stores]);
  useEffect(() => sendOutboxWith(stores.outbox, hub, (text) => toastStore.showToast(text, 'error')), [hub, stores]);

  useEffect(
    () =>
      registerShellHubHandlers(hub, {
        view: () => navRef.current.view,
        ownId: () => userRef.current.id,
        bumpRefresh,
        addTyping: stores.typing.add,
        pushNotification: notificationStore.pushNotification,
        mirrorToOverlay: showOverlayNotification,
        showToast: toastStore.showToast,
        backToMain,
        openChat,
        openGroup,
        openChannel,
        openProfile: setProfileUserId,
      }),
    [hub, stores, bumpRefresh, backToMain, openChat, openGroup, openChannel],
  );

  const activeCall = useCallback((): ActiveCall => {
    const call = stores.call.getSnapshot();
    return { sessionId: call.activeSessionId, voiceChannelId: call.voiceChannel?.channelId ?? null };
  }, [stores]);
  // What was ended must not look live (nor be rejoined at the next start).
  const forgetCall = useCallback(() => {
    stores.call.update({ activeSessionId: null, callPartner: null });
    stores.call.setVoiceChannel(null);
    // The page lives on behind the hidden window: its microphone and room go too.
    stores.room.leaveRoom();
  }, [stores]);

  useEffect(
    () =>
      installCloseHandling({
        hub,
        activeCall,
        // The window only hides: the page lives on.
        onHidden: forgetCall,
      }),
    [hub, activeCall, forgetCall],
  );

  // Cards of this account must not show up for the next one.
  useEffect(() => () => notificationStore.clear(), []);

  // The call and voice channel end while the connection is still there.
  const signOut = useCallback(() => {
    endActiveCall(hub, activeCall());
    forgetCall();
    onSignOut();
  }, [hub, activeCall, forgetCall, onSignOut]);

  // The room connection takes its hub events, follows the device choice and is released with the page.
  const { room, call } = stores;
  useEffect(() => room.attach(hub, user.id), [room, hub, user.id]);
  useEffect(() => bindMicMute({ call, room }), [call, room]);
  const { selected: selectedDevices } = useDevices();
  useEffect(() => void room.setDevices(selectedDevices), [room, selectedDevices]);
  const { serverMusic } = stores;
  useEffect(() => serverMusic.attach(hub), [serverMusic, hub]);
  useEffect(() => installTestHooks(room, serverMusic), [room, serverMusic]);
  useEffect(() => {
    window.addEventListener('pagehide', room.dispose);
    window.addEventListener('pagehide', serverMusic.cleanup);
    return () => {
      window.removeEventListener('pagehide', room.dispose);
      window.removeEventListener('pagehide', serverMusic.cleanup);
      room.dispose();
      serverMusic.cleanup();
    };
  }, [room, serverMusic]);
  const rejoined = useRef(false);
  useEffect(() => {
    const rejoin = () => {
      if (!hub.isConnected) return;
      if (rejoined.current) {
        void retakeVoicePlace({ hub, call, room });
        return;
      }
      rejoined.current = true;
      void rejoinStoredVoice({ hub, room, call }, openServer);
    };
    rejoin();
    return hub.onConnectionChange(rejoin);
  }, [hub, room, call, openServer]);

  const [personalCalls] = useState(() =>
    createPersonalCalls({
      hub,
      room,
      call,
      nav: { view: () => navRef.current.view, openChat, openCallView, backToMain },
      toast: toastStore.showToast,
      getActiveCall: callsApi.getActiveCall,
    }),
  );
  useEffect(() => personalCalls.attach(), [personalCalls]);

  const deafened = useStore(stores.call, (call) => call.deafened);
  useEffect(() => applyDeafen(document, deafened), [deafened]);

  const createServer = useCallback(
    async (name: string) => {
      const created = await serversApi.createServer(name);
      await reloadServers();
      if (created && created.id != null) openServer(Number(created.id));
    },
    [reloadServers, openServer],
  );

  const groupCreated = useCallback(
    (group: { id: number }) => {
      openGroup(Number(group.id));
      bumpRefresh();
    },
    [openGroup, bumpRefresh],
  );
  const channelCreated = useCallback(
    (channel: { slug: string }) => {
      openChannel(channel.slug);
      bumpRefresh();
    },
    [openChannel, bumpRefresh],
  );

  const shell = useMemo<Shell>(
    () => ({
      user,
      hub,
      signOut,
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
      closeDialogs,
      createServer,
      groupCreated,
      channelCreated,
      bumpRefresh,
      reloadServers,
    }),
    [
      user,
      hub,
      signOut,
      nav,
      selectTab,
      openChat,
      openGroup,
      openChannel,
      openServer,
      openCallView,
      backToMain,
      modal,
      closeModal,
      profileUserId,
      closeProfile,
      closeDialogs,
      createServer,
      groupCreated,
      channelCreated,
      bumpRefresh,
      reloadServers,
    ],
  );

  return (
    <ShellStoresContext.Provider value={stores}>
      <ShellContext.Provider value={shell}>
        <PersonalCallsContext.Provider value={personalCalls}>{children}</PersonalCallsContext.Provider>
      </ShellContext.Provider>
    </ShellStoresContext.Provider>
  );
}
