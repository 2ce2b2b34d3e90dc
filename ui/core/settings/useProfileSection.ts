// View model of the profile section: the nickname form and the avatar through the crop dialog.
import { useState, type ChangeEvent } from 'react';
import { useAuth } from '../auth';
import { contactsApi } from '../api';
import { errorText } from '../kit/errorText';
import { toastStore } from '../session/notifyStores';

export const AVATAR_TYPES = 'image/jpeg,image/png,image/webp,image/gif';
export const MIN_NICKNAME = 2;

export function useProfileSection() {
  const { user, setUser } = useAuth();
  const [nickname, setNickname] = useState(user?.nickname ?? '');
  const [saving, setSaving] = useState(false);
  const [picked, setPicked] = useState<File | null>(null);

  const changed = user !== null && nickname.trim() !== user.nickname;

  const saveNickname = async () => {
    if (!user || !changed || saving) return;
    const value = nickname.trim();
    if (value.length < MIN_NICKNAME) {
      toastStore.showToast('Никнейм должен быть не короче 2 символов', 'error');
      return;
    }
    setSaving(true);
    try {
      const updated = await contactsApi.updateProfile({ nickname: value });
      setUser(updated);
      setNickname(updated.nickname);
      toastStore.showToast('Сохранено', 'success');
    } catch (error) {
      toastStore.showToast(errorText(error), 'error');
    } finally {
      setSaving(false);
    }
  };

  /** The cropped picture: uploaded; a failure keeps the dialog open for another try. */
  const uploadCropped = async (image: Blob) => {
    if (!user) return;
    try {
      const answer = await contactsApi.uploadAvatar(image, 'avatar.jpg');
      setUser({ ...user, avatar: answer.avatarUrl });
      toastStore.showToast('Аватар обновлён', 'success');
    } catch (error) {
      toastStore.showToast(errorText(error), 'error');
      throw error;
    }
  };

  return {
    user,
    nickname,
    setNickname,
    canSave: changed && !saving,
    saving,
    saveNickname: () => void saveNickname(),
    /** A chosen file goes to the crop dialog. */
    pickFile: (event: ChangeEvent<HTMLInputElement>) => {
      const file = event.target.files?.[0] ?? null;
      event.target.value = '';
      if (file) setPicked(file);
    },
    picked,
    closeCrop: () => setPicked(null),
    uploadCropped,
  };
}
