// View model of "Создать группу": name, typed avatar path, public switch with the link and open
// join, the member picker, and creation.
import { useState } from 'react';
import { groupsApi, type GroupRow } from '../../core/api';
import { serviceBase } from '../../core/config';
import { errorText } from '../../core/kit/errorText';
import { toastStore } from '../../core/session/notifyStores';
import { isSlug, normalizeSlug } from './model';
import { useMemberPicker } from './useMemberPicker';

export function useCreateGroup(onCreated: (group: GroupRow) => void) {
  const [name, setName] = useState('');
  const [avatar, setAvatar] = useState('');
  const [isPublic, setPublic] = useState(false);
  const [slug, setSlugText] = useState('');
  const [openJoin, setOpenJoin] = useState(true);
  const [busy, setBusy] = useState(false);
  const picker = useMemberPicker();
  const ready = name.trim().length >= 2 && (!isPublic || isSlug(slug)) && !busy;

  const create = async () => {
    if (!ready) return;
    setBusy(true);
    try {
      const options = { avatar: avatar.trim() || undefined, isPublic, ...(isPublic ? { slug, openJoin } : {}) };
      onCreated(await groupsApi.createGroup(name.trim(), picker.chosen.map((u) => u.id), options));
    } catch (error) {
      toastStore.showToast(errorText(error, 'Ошибка создания'), 'error');
      setBusy(false);
    }
  };

  return {
    name,
    setName,
    avatar,
    setAvatar,
    isPublic,
    setPublic,
    slug,
    setSlug: (text: string) => setSlugText(normalizeSlug(text)),
    /** The link preview: the service address and the slug ("..." while empty). */
    linkPreview: `${serviceBase()}/${slug || '...'}`,
    openJoin,
    setOpenJoin,
    picker,
    membersTitle: picker.chosen.length > 0 ? `Участники · ${picker.chosen.length}` : 'Участники',
    ready,
    busy,
    create,
  };
}
