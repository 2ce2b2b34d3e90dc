// View model of the server view: the server with its channel tree, the selected text channel's
// messages (text over the hub, files over REST, one message per id), voice channels with their
// participants (joined with media through the room connection), typing, and the owner's dialogs.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { serversApi, type ChannelMessage, type ChannelMusicEntry, type Server, type ServerChannel, type VoiceParticipant } from '../../core/api';
import { useCallState } from '../../calls/useCallState';
import { joinVoiceChannel, leaveVoiceChannel } from '../../calls/voice';
import { useCallSession } from '../../calls/useCallSession';
import { useHubEvent } from '../../core/hubContext';
import { toastStore } from '../../core/session/notifyStores';
import { useShell } from '../../core/session/ShellContext';
import { useTyping } from '../../core/session/useTyping';
import { errorText } from '../../core/kit/errorText';
import type { MessageActions } from '../kit/MessageList';
import { appendUnique, buildRows, fromChannel, systemText, type KitMessage } from '../kit/model';
import { useConversation } from '../kit/useConversation';
import { channelTree, withParticipant, withoutParticipant, type ParticipantMap } from './model';

export function useServerView(serverId: number) {
  const shell = useShell();
  const { user, hub } = shell;
  const call = useCallState();
  const [server, setServer] = useState<Server | null>(null);
  const [selectedId, setSelectedId] = useState<number | null>(null);
  const [messages, setMessages] = useState<KitMessage[]>([]);
  const [participants, setParticipants] = useState<ParticipantMap>(new Map());
  const [createChannelIn, setCreateChannelIn] = useState<{ categoryId: number | null; categoryName: string | null } | null>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const initialised = useRef(false);
  const calls = useCallSession();

  const reload = useCallback(async () => {
    try {
      const loaded = await serversApi.getServer(serverId);
      setServer(loaded);
      // A load answered while our own join is still on its way lacks us: the joined channel keeps us.
      const joinedNow = calls.call.getSnapshot().voiceChannel?.channelId;
      const own = { userId: user.id, nickname: user.nickname, avatar: user.avatar };
      const loadedMap: ParticipantMap = new Map(
        Object.entries(loaded.voiceParticipants ?? {}).map(([id, list]) => [Number(id), list.map((p) => ({ ...p, channelId: Number(id) }))]),
      );
      setParticipants(joinedNow !== undefined ? withParticipant(loadedMap, joinedNow, own) : loadedMap);
      return loaded;
    } catch {
      return null; // "Загрузка..." stays
    }
  }, [serverId, calls, user.id, user.nickname, user.avatar]);

  // Not reloaded on every join or leave: that load would race the hub's voice events.
  useEffect(() => {
    void reload().then((loaded) => {
      if (!loaded || initialised.current) return;
      initialised.current = true;
      const voice = calls.call.getSnapshot().voiceChannel;
      const joined = voice && loaded.channels.some((c) => c.id === voice.channelId) ? voice.channelId : null;
      setSelectedId(joined ?? loaded.channels.find((c) => c.type === 'text')?.id ?? null);
    });
  }, [reload, calls]);

  const channels = useMemo(() => server?.channels ?? [], [server]);
  const selected: ServerChannel | null = channels.find((c) => c.id === selectedId) ?? null;
  const textChannelId = selected?.type === 'text' ? selected.id : 0;

  useEffect(() => {
    setMessages([]);
    if (!textChannelId) return;
    let current = true;
    serversApi.getChannelMessages(serverId, textChannelId).then(
      (list) => current && Array.isArray(list) && setMessages(list.map(fromChannel)),
      () => {},
    );
    return () => {
      current = false;
    };
  }, [serverId, textChannelId]);

  useHubEvent('ChannelMessage', (message: ChannelMessage) => {
    if (message.channelId === textChannelId) setMessages((list) => appendUnique(list, fromChannel(message)));
  });
  useHubEvent('VoiceJoined', (event: VoiceParticipant & { channelId: number }) =>
    setParticipants((map) => withParticipant(map, event.channelId, event)),
  );
  useHubEvent('VoiceLeft', (event: { channelId: number; userId: number }) => setParticipants((map) => withoutParticipant(map, event.channelId, event.userId)));
  // What each voice channel plays; the call view mirrors the rest (pause, seek) itself.
  useHubEvent('ChannelMusicPlaying', (event: { channelId?: number; track?: Omit<ChannelMusicEntry, 'startedByNickname'>; startedBy?: string }) => {
    const { channelId, track } = event ?? {};
    if (typeof channelId !== 'number' || !track) return;
    setServer((s) => (s ? { ...s, channelMusic: { ...s.channelMusic, [String(channelId)]: { ...track, startedByNickname: event.startedBy ?? '' } } } : s));
  });
  useHubEvent('ChannelMusicStopped', (event: { channelId?: number }) => {
    const key = String(event?.channelId);
    setServer((s) => (s?.channelMusic?.[key] ? { ...s, channelMusic: Object.fromEntries(Object.entries(s.channelMusic).filter(([id]) => id !== key)) } : s));
  });
  // Our event of a change to the server itself (name, avatar, channels, categories, members): its
  // record is loaded again, the newest answer kept; voice participants follow their own events.
  const structureLoads = useRef(0);
  useHubEvent('ServerUpdated', (event: { serverId?: number }) => {
    if (event?.serverId !== serverId) return;
    const load = ++structureLoads.current;
    serversApi.getServer(serverId).then(
      (loaded) => load === structureLoads.current && setServer(loaded),
      () => {},
    );
  });
  // A selected channel that was deleted gives way to the first text channel.
  useEffect(() => {
    if (server && selectedId !== null && !server.channels.some((c) => c.id === selectedId)) {
      setSelectedId(server.channels.find((c) => c.type === 'text')?.id ?? null);
    }
  }, [server, selectedId]);

  useHubEvent('ServerDeleted', (event: { id: number }) => {
    if (event.id !== serverId) return;
    void shell.reloadServers();
    shell.selectTab('chats');
  });

  const typing = useTyping('channel', textChannelId);

  const conversation = useConversation<ChannelMessage>({
    target: textChannelId ? { kind: 'channel', serverId, channelId: textChannelId } : null,
    author: { id: user.id, nickname: user.nickname, avatar: user.avatar },
    upload: (file, extra, onProgress) => serversApi.uploadServerChannelMessage(serverId, textChannelId, file, extra, onProgress),
    stored: (stored) => setMessages((list) => appendUnique(list, fromChannel(stored))),
  });

  const joinedId = call.voiceChannel?.channelId ?? null;
  const voiceDeps = useMemo(() => ({ hub, room: calls.room, call: calls.call }), [hub, calls]);
  const selectChannel = useCallback(
    async (channel: ServerChannel) => {
      setSelectedId(channel.id);
      if (channel.type === 'text' || channel.id === joinedId || !server) return;
      setParticipants((map) => withoutParticipant(map, joinedId ?? 0, user.id));
      try {
        await joinVoiceChannel(voiceDeps, { channelId: channel.id, channelName: channel.name, serverName: server.name, serverId: server.id });
        // Listed only once the service has given the place; a refusal says why and lists nothing.
        setParticipants((map) => withParticipant(map, channel.id, { userId: user.id, nickname: user.nickname, avatar: user.avatar }));
      } catch (error) {
        toastStore.showToast(errorText(error), 'error');
        return;
      }
      // Only the channel music is taken over from a fresh load.
      serversApi.getServer(serverId).then((loaded) => setServer((s) => (s && loaded ? { ...s, channelMusic: loaded.channelMusic } : s)), () => {});
    },
    [joinedId, server, serverId, voiceDeps, user.id, user.nickname, user.avatar],
  );

  const disconnect = useCallback(() => {
    if (joinedId === null) return;
    leaveVoiceChannel(voiceDeps);
    setParticipants((map) => withoutParticipant(map, joinedId, user.id));
  }, [joinedId, voiceDeps, user.id]);

  const find = useCallback((id: number) => messages.find((m) => m.id === id), [messages]);
  const actions: MessageActions = useMemo(
    () => ({
      authorName: (m) => m.nickname,
      find,
      // Replying only: a server channel has nothing to do with a selection.
      reply: conversation.setReplyTo,
      showProfile: shell.openProfile,
      systemText: (m) => systemText('server', m),
    }),
    [find, conversation.setReplyTo, shell.openProfile],
  );

  const isOwner = server !== null && server.ownerId === user.id;
  return {
    server,
    isOwner,
    /** Sidebar. */
    tree: useMemo(() => channelTree(server), [server]),
    participants,
    selected,
    joinedId,
    selectChannel,
    disconnect,
    /** Text channel. */
    rows: useMemo(() => buildRows([...messages, ...conversation.lines], user.id, false), [messages, conversation.lines, user.id]),
    ownId: user.id,
    ownAvatar: user.avatar,
    /** The hub hears of screen shares inside the joined voice channel. */
    screenShareChanged: (sharing: boolean) => {
      if (joinedId !== null) hub.invoke(sharing ? 'StartScreenShare' : 'StopScreenShare', joinedId).catch(() => {});
    },
    actions,
    typingText: typing.typingText,
    notifyTyping: typing.notifyTyping,
    /** Composer, and the send-music picker for the selected text channel. */
    ...conversation.composer,
    musicTarget: { kind: 'server' as const, serverId, channelId: textChannelId, replyToId: conversation.replyToId },
    /** Owner's dialogs. */
    createChannelIn,
    openCreateChannel: (categoryId: number | null, categoryName: string | null) => setCreateChannelIn({ categoryId, categoryName }),
    closeCreateChannel: () => setCreateChannelIn(null),
    settingsOpen,
    setSettingsOpen,
    reload,
    showProfile: shell.openProfile,
  };
}

export type ServerViewModel = ReturnType<typeof useServerView>;
