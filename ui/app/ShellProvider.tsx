// Provides the signed-in shell: the user, navigation and dialogs, read with useShell(). Live state
// lives in stores beside it (presence, typing, servers and the refresh counter in the shell stores,
// call slots in the call stores, unsent texts in the outbox), so hub events re-render only the views
// that read what changed.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { callsApi, serversApi, type CurrentUser } from '../core/api';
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
import { endActiveCall, installCloseHandling, type ActiveCall } from './closeHandling';
import { applyDeafen } from './deafen';
import { useDevices } from '../core/devices';
import { CallStoresContext, createCallStores } from '../calls/callStores';
import { bindMicMute } from '../calls/micMute';
import { installTestHooks } from '../calls/testHooks';
import { rejoinStoredVoice, retakeVoicePlace, voicePlaceEnded } from '../calls/voice';
import { createPersonalCalls } from '../calls/personalCalls';
import { PersonalCallsContext } from '../calls/usePersonalCalls';

/** Mounted while signed in: the user comes from the session, the hub handle from the core. */
export function ShellProvider({ user, children }: { user: CurrentUser; children: ReactNode }) {
  const hub = useHub();
  const { signOut: onSignOut } = useAuth();
  const [stores] = useState(createShellStores);
  const [callStores] = useState(() => createCallStores(user.id));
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
  // The joined voice channel was deleted, another page of the account took the place, or a block
  // between this user and another participant ended the place (our events).
  useEffect(() => {
    const tell = (text: string) => toastStore.showToast(text, 'info');
    return onEvents(hub, {
      VoiceChannelClosed: (event) => voicePlaceEnded(callStores, event?.channelId, 'closed', tell),
      VoicePlaceTaken: (event) => voicePlaceEnded(callStores, event?.channelId, 'taken', tell),
      VoicePlaceLost: (event) => voicePlaceEnded(callStores, event?.channelId, 'lost', tell),
    });
  }, [hub, callStores]);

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

  const activeCall = useCallback((): ActiveCall => {
    const call = callStores.call.getSnapshot();
    return { sessionId: call.activeSessionId, voiceChannelId: call.voiceChannel?.channelId ?? null };
  }, [callStores]);
  // What was ended must not look live (nor be rejoined at the next start).
  const forgetCall = useCallback(() => {
    callStores.call.update({ activeSessionId: null, callPartner: null });
    callStores.call.setVoiceChannel(null);
    // The page lives on behind the hidden window: its microphone and room go too.
    callStores.room.leaveRoom();
  }, [callStores]);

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
  const { room, call } = callStores;
  useEffect(() => room.attach(hub, user.id), [room, hub, user.id]);
  useEffect(() => bindMicMute({ call, room }), [call, room]);
  const { selected: selectedDevices } = useDevices();
  useEffect(() => void room.setDevices(selectedDevices), [room, selectedDevices]);
  const { serverMusic } = callStores;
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

  const deafened = useStore(callStores.call, (call) => call.deafened);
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
      <CallStoresContext.Provider value={callStores}>
        <OutboxContext.Provider value={outbox}>
          <ShellContext.Provider value={shell}>
            <PersonalCallsContext.Provider value={personalCalls}>{children}</PersonalCallsContext.Provider>
          </ShellContext.Provider>
        </OutboxContext.Provider>
      </CallStoresContext.Provider>
    </ShellStoresContext.Provider>
  );
}
