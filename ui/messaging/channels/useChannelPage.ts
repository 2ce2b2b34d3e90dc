// View model of a broadcast channel's page: the channel and its posts by slug, live new, edited and
// deleted posts, comment counts and the owner's settings, subscribing and muting, the owner's
// posting (text or voice, as the channel or as the profile), editing and deleting with
// confirmation, and the settings dialog.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { channelsApi, type BroadcastChannel, type Post } from '../../core/api';
import { useHubEvent } from '../../core/hubContext';
import type { CommentEvent } from '../../core/hubEvents';
import { toastStore } from '../../core/session/notifyStores';
import { useShell } from '../../core/session/ShellContext';
import { appendUnique } from '../kit/model';
import { postRows, removePost, replacePost, withCommentCount } from './model';

/** Posts the service gives at a time. */
export const POSTS_PAGE = 100;


export function useChannelPage(slug: string) {
  const shell = useShell();
  const { bumpRefresh } = shell;
  const [channel, setChannel] = useState<BroadcastChannel | null>(null);
  const [posts, setPosts] = useState<Post[]>([]);
  const [state, setState] = useState<'loading' | 'ready' | 'missing'>('loading');
  const [asChannel, setAsChannel] = useState(true);
  const [editing, setEditing] = useState<{ id: number; text: string } | null>(null);
  const [confirmDelete, setConfirmDelete] = useState<number | null>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  /** Whether older posts may be there: the last page read was a full one. */
  const [hasOlder, setHasOlder] = useState(false);
  const [loadingOlder, setLoadingOlder] = useState(false);
  const open = useRef(true);
  useEffect(() => () => void (open.current = false), []);

  useEffect(() => {
    channelsApi.getChannelBySlug(slug).then(
      (page) => {
        if (!open.current) return;
        setChannel(page.channel);
        const first = Array.isArray(page.posts) ? page.posts : [];
        setPosts(first);
        setHasOlder(first.length >= POSTS_PAGE);
        setState('ready');
      },
      () => open.current && setState('missing'),
    );
  }, [slug]);

  // The page by its slug; after a slug change the events carry the new one, matched by id too.
  const isThis = (eventSlug: string) => eventSlug === slug || eventSlug === channel?.slug;
  useHubEvent('ChannelNewPost', (event) => isThis(event.channelSlug) && setPosts((list) => appendUnique(list, event.post)));
  useHubEvent('ChannelPostEdited', (event) => isThis(event.channelSlug) && setPosts((list) => replacePost(list, event.post)));
  useHubEvent('ChannelPostDeleted', (event) => isThis(event.channelSlug) && setPosts((list) => removePost(list, event.postId)));
  const countComments = (event: CommentEvent) => isThis(event.channelSlug) && setPosts((list) => withCommentCount(list, event.postId, event.commentCount));
  useHubEvent('ChannelCommentAdded', countComments);
  useHubEvent('ChannelCommentDeleted', countComments);
  // Our event of the owner's new settings or avatar; the viewer's own fields (subscribed, muted) stay.
  useHubEvent('ChannelUpdated', (event) => {
    const update = event?.channel;
    if (!update || update.id !== channel?.id) return;
    const { slug: newSlug, name, description, avatar, allowComments } = update;
    setChannel((current) => current && { ...current, slug: newSlug, name, description, avatar, allowComments });
  });

  const loadOlder = useCallback(async () => {
    const oldest = posts[0];
    if (!channel || !oldest || loadingOlder) return;
    setLoadingOlder(true);
    try {
      const older = await channelsApi.getChannelPosts(channel.id, oldest.id);
      if (!open.current) return;
      const list = Array.isArray(older) ? older : [];
      setPosts((shown) => [...list.filter((p) => !shown.some((s) => s.id === p.id)), ...shown]);
      setHasOlder(list.length >= POSTS_PAGE);
    } catch {
      // the button stays for another try
    } finally {
      if (open.current) setLoadingOlder(false);
    }
  }, [channel, posts, loadingOlder]);

  const toggleSubscription = useCallback(async () => {
    if (!channel) return;
    try {
      if (channel.isSubscribed) {
        await channelsApi.unsubscribeBroadcastChannel(channel.id);
        setChannel({ ...channel, isSubscribed: false, subscriberCount: channel.subscriberCount - 1 });
        toastStore.showToast('Вы отписались', 'info');
      } else {
        await channelsApi.subscribeBroadcastChannel(channel.id);
        setChannel({ ...channel, isSubscribed: true, subscriberCount: channel.subscriberCount + 1 });
        toastStore.showToast('Вы подписались на канал', 'success');
      }
      bumpRefresh();
    } catch {
      // a failing call changes nothing
    }
  }, [channel, bumpRefresh]);

  const toggleMute = useCallback(async () => {
    if (!channel) return;
    setMenuOpen(false);
    try {
      const { muted } = await channelsApi.toggleChannelMute(channel.id);
      setChannel({ ...channel, muted });
      bumpRefresh();
    } catch {
      // unchanged
    }
  }, [channel, bumpRefresh]);

  const published = (post: Post) => {
    if (!open.current) return;
    setPosts((list) => appendUnique(list, post));
    bumpRefresh();
  };

  /** Resolves false on failure: the composer keeps the text. */
  const sendText = async (text: string) => {
    if (!channel) return false;
    try {
      published(await channelsApi.createChannelPost(channel.id, text, asChannel));
      return true;
    } catch {
      return false;
    }
  };

  const sendVoice = async (file: File, seconds: number) => {
    if (!channel) return;
    try {
      published(await channelsApi.createChannelVoicePost(channel.id, file, Math.round(seconds * 10) / 10, asChannel));
    } catch {
      toastStore.showToast('Ошибка отправки', 'error');
    }
  };

  const saveEdit = async () => {
    if (!channel || !editing || !editing.text.trim()) return;
    try {
      const post = await channelsApi.editChannelPost(channel.id, editing.id, editing.text.trim());
      setPosts((list) => replacePost(list, post));
      setEditing(null);
    } catch {
      // the editor stays open
    }
  };

  const deletePost = async (postId: number) => {
    setConfirmDelete(null);
    if (!channel) return;
    try {
      await channelsApi.deleteChannelPost(channel.id, postId);
      setPosts((list) => removePost(list, postId));
    } catch {
      // unchanged
    }
  };

  return {
    state,
    channel,
    isOwner: Boolean(channel?.isOwner),
    subscriberLine: channel ? `${channel.subscriberCount} подп.` : '',
    rows: useMemo(() => postRows(posts), [posts]),
    empty: posts.length === 0,
    /** Older posts than the shown ones, a page at a time. */
    hasOlder,
    loadingOlder,
    loadOlder,
    toggleSubscription,
    toggleMute,
    menuOpen,
    setMenuOpen,
    /** Owner's composer. */
    asChannel,
    setAsChannel,
    sendText,
    sendVoice,
    /** Owner's post actions: editing in place, deleting after a confirmation. */
    editing,
    startEdit: (post: Post) => setEditing({ id: post.id, text: post.text }),
    setEditText: (text: string) => setEditing((e) => (e ? { ...e, text } : e)),
    cancelEdit: () => setEditing(null),
    saveEdit,
    confirmDelete,
    askDelete: setConfirmDelete,
    deletePost,
    /** Settings: the page takes the returned channel. */
    settingsOpen,
    setSettingsOpen,
    settingsSaved: (updated: BroadcastChannel) => {
      setChannel(updated);
      bumpRefresh();
    },
    avatarChanged: (avatarUrl: string) => setChannel((c) => (c ? { ...c, avatar: avatarUrl } : c)),
    showProfile: shell.openProfile,
    close: shell.backToMain,
  };
}

export type ChannelPageModel = ReturnType<typeof useChannelPage>;
