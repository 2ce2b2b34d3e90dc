// Provides the signed-in shell: the user, navigation and dialogs, read with useShell(). Live state
// lives in stores beside it (presence, typing, servers and the refresh counter in the shell stores,
// the calls in their session, unsent texts in the outbox), so hub events re-render only the views
// that read what changed.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { serversApi, type CurrentUser } from '../core/api';
import { onEvents } from '../core/hub';
import { useHub } from '../core/hubContext';
import { useAuth } from '../core/auth';
import { useStore } from '../core/store';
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
} from '../core/session/navigation';
import { ShellContext, type ModalKind, type Shell } from '../core/session/ShellContext';
import { notificationStore, showOverlayNotification, toastStore } from '../core/session/notifyStores';
import { createShellStores, ShellStoresContext } from '../core/session/shellStores';
import { createOutbox, sendOutboxWith } from '../messaging/kit/outbox';
import { OutboxContext } from '../messaging/kit/useOutbox';
import { endActiveCall, installCloseHandling } from './closeHandling';
import { applyDeafen } from './deafen';
import { CallSessionContext, useOwnCallSession } from '../calls/useCallSession';

/** Mounted while signed in: the user comes from the session, the hub handle from the core. */
export function ShellProvider({ user, children }: { user: CurrentUser; children: ReactNode }) {
  const hub = useHub();
  const { signOut: onSignOut } = useAuth();
  const [stores] = useState(createShellStores);
  const [outbox] = useState(() => createOutbox({ userId: user.id }));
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
    const reload = () => void reloadServers();
    return onEvents(hub, { ServerDeleted: reload, ServerUpdated: reload });
  }, [hub, reloadServers]);

  useEffect(() => stores.presence.follow(hub), [hub, stores]);
  useEffect(() => sendOutboxWith(outbox, hub, (text) => toastStore.showToast(text, 'error')), [hub, outbox]);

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

  const calls = useOwnCallSession({ userId: user.id, hub, nav: { view: () => navRef.current.view, openChat, openCallView, backToMain, openServer }, toast: toastStore.showToast });
  const { activeCall, forget: forgetCall } = calls;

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

  const deafened = useStore(calls.call, (call) => call.deafened);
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
      <CallSessionContext.Provider value={calls}>
        <OutboxContext.Provider value={outbox}>
          <ShellContext.Provider value={shell}>{children}</ShellContext.Provider>
        </OutboxContext.Provider>
      </CallSessionContext.Provider>
    </ShellStoresContext.Provider>
  );
}
