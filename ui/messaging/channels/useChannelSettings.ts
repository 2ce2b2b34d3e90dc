// View model of "Настройки канала": avatar with crop, name, slug, description and comments; saving
// sends only the changed fields, and the result line shows for 2.5 s.
import { useEffect, useRef, useState } from 'react';
import { channelsApi, type BroadcastChannel } from '../../core/api';
import { toastStore } from '../../core/session/notifyStores';
import { errorText } from '../../core/kit/errorText';
import { changedFields, normalizeSlug } from './model';

const RESULT_MS = 2500;

export function useChannelSettings(channel: BroadcastChannel, onSaved: (channel: BroadcastChannel) => void, onAvatar: (avatarUrl: string) => void, close: () => void) {
  const [form, setForm] = useState({ name: channel.name, slug: channel.slug, description: channel.description, allowComments: channel.allowComments });
  const [saving, setSaving] = useState(false);
  const [result, setResult] = useState('');
  const [cropFile, setCropFile] = useState<File | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const show = (text: string) => {
    setResult(text);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setResult(''), RESULT_MS);
  };

  return {
    form,
    setName: (name: string) => setForm((f) => ({ ...f, name })),
    setSlug: (slug: string) => setForm((f) => ({ ...f, slug: normalizeSlug(slug) })),
    setDescription: (description: string) => setForm((f) => ({ ...f, description })),
    setComments: (allowComments: boolean) => setForm((f) => ({ ...f, allowComments })),
    saving,
    result,
    save: async () => {
      setSaving(true);
      try {
        const updated = await channelsApi.updateBroadcastChannel(channel.id, changedFields(channel, form));
        show('Сохранено');
        onSaved(updated);
        close();
      } catch (error) {
        show(errorText(error));
      }
      setSaving(false);
    },
    cropFile,
    pickAvatar: (file: File | undefined) => file && setCropFile(file),
    closeCrop: () => setCropFile(null),
    uploadAvatar: async (image: Blob) => {
      try {
        const { avatarUrl } = await channelsApi.uploadChannelAvatar(channel.id, image, 'avatar.jpg');
        onAvatar(avatarUrl);
        show('Аватар обновлён');
      } catch (error) {
        // Said above the crop dialog, which stays open for another try.
        toastStore.showToast(errorText(error, 'Ошибка загрузки'), 'error');
        throw error;
      }
    },
  };
}
