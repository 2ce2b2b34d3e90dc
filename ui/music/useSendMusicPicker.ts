// View model of the send-music picker: a favourite track or an uploaded audio file into a direct
// chat, a group or a server text channel; the stored message goes back to the chat.
import { useEffect, useMemo, useState } from 'react';
import {
  chatsApi,
  groupsApi,
  musicApi,
  serversApi,
  uploadMessageWithProgress,
  type Favorite,
  type Track,
} from '../core/api';
import { errorText } from '../core/kit/errorText';
import { toastStore } from '../core/session/notifyStores';
import { favouriteToTrack, uploadMeta } from './model';

export type MusicTarget =
  | { kind: 'user'; userId: number; replyToId?: number | null }
  | { kind: 'group'; groupId: number; replyToId?: number | null }
  | { kind: 'server'; serverId: number; channelId: number; replyToId?: number | null };

export type PickerTab = 'favorites' | 'upload';
export const MUSIC_FILE_TYPES = 'audio/mpeg,audio/mp3,.mp3,.m4a,audio/mp4,.ogg,audio/ogg';
export const MUSIC_FILE_LIMIT = 50 * 1024 * 1024;

/** Sends a catalogue track; failures are reported the way each kind of chat does. */
async function sendTrack(target: MusicTarget, track: Track): Promise<unknown | null> {
  try {
    if (target.kind === 'user') return await chatsApi.sendMusicToUser(target.userId, track, target.replyToId);
    if (target.kind === 'group') return await groupsApi.sendMusicToGroup(target.groupId, track, target.replyToId);
    return await serversApi.sendMusicToServerChannel(target.serverId, target.channelId, track, target.replyToId);
  } catch (error) {
    if (target.kind === 'user') toastStore.showToast('Не удалось отправить трек', 'error');
    else if (target.kind === 'group') toastStore.showToast(errorText(error), 'error');
    else console.error('[APP] send music failed:', error);
    return null;
  }
}

/** Uploads an audio file as a music attachment with metadata from its name. */
function uploadTrack(target: MusicTarget, file: File): Promise<unknown> {
  const extra = { attachmentMeta: JSON.stringify(uploadMeta(file.name)), attachmentType: 'music', replyToId: target.replyToId ?? undefined };
  if (target.kind === 'user') return uploadMessageWithProgress({ receiverId: target.userId, file, ...extra });
  if (target.kind === 'group') return groupsApi.sendGroupMessageWithFile(target.groupId, file, undefined, target.replyToId, extra);
  return serversApi.uploadServerChannelMessage(target.serverId, target.channelId, file, extra);
}

export function useSendMusicPicker(target: MusicTarget, onSent: (message: unknown) => void, close: () => void) {
  const [tab, setTab] = useState<PickerTab>('favorites');
  const [favorites, setFavorites] = useState<Favorite[] | null>(null);
  const [filter, setFilter] = useState('');
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let current = true;
    musicApi.getFavorites().then(
      (list) => current && setFavorites(Array.isArray(list) ? list : []),
      () => current && setFavorites([]),
    );
    return () => {
      current = false;
    };
  }, []);

  const needle = filter.trim().toLowerCase();
  const shown = useMemo(
    () => (favorites ?? []).filter((f) => !needle || f.title.toLowerCase().includes(needle) || f.artist.toLowerCase().includes(needle)),
    [favorites, needle],
  );

  const finish = (message: unknown) => {
    if (message) {
      onSent(message);
      close();
    }
  };

  return {
    tab,
    setTab,
    loading: favorites === null,
    emptyText: favorites && favorites.length === 0 ? 'В избранном пока пусто. Добавьте треки в разделе Музыка.' : 'Ничего не найдено',
    filter,
    setFilter,
    shown,
    busy,
    choose: async (favorite: Favorite) => {
      if (busy) return;
      setBusy(true);
      finish(await sendTrack(target, favouriteToTrack(favorite)));
      setBusy(false);
    },
    upload: async (file: File | undefined) => {
      if (!file || busy) return;
      if (file.size > MUSIC_FILE_LIMIT) {
        toastStore.showToast('Файл больше 50 МБ', 'error');
        return;
      }
      setBusy(true);
      try {
        finish(await uploadTrack(target, file));
      } catch (error) {
        toastStore.showToast(errorText(error), 'error');
      } finally {
        setBusy(false);
      }
    },
  };
}
