// View model of the privacy section: the settings (one change sent at a time, the answer replaces
// them) and the blocked users with a way back.
import { useCallback, useEffect, useState } from 'react';
import { contactsApi, type BlockedUser, type PrivacySettings } from '../api';
import { errorText } from '../kit/errorText';
import { toastStore } from '../session/notifyStores';

export type PrivacyChoiceKey = Exclude<keyof PrivacySettings, 'showReadReceipts'>;

export interface PrivacyRow {
  key: PrivacyChoiceKey;
  label: string;
  hint: string;
  options: { value: string; label: string }[];
}

const ALL = { value: 'all', label: 'Все' };
const CONTACTS = { value: 'contacts', label: 'Контакты' };
const NOBODY = { value: 'none', label: 'Никто' };

export const PRIVACY_ROWS: PrivacyRow[] = [
  { key: 'onlineVisibility', label: 'Статус «в сети»', hint: 'Кто может видеть, когда вы в сети', options: [ALL, CONTACTS, NOBODY] },
  { key: 'lastSeenVisibility', label: 'Время последнего посещения', hint: 'Кто может видеть «был(а) N минут назад»', options: [ALL, CONTACTS, NOBODY] },
  { key: 'whoCanMessage', label: 'Кто может писать мне', hint: 'Ограничение на входящие диалоги', options: [ALL, { value: 'contacts', label: 'Только контакты' }] },
  { key: 'whoCanAddToGroups', label: 'Кто может добавлять в группы', hint: 'Кто может включать вас в групповые чаты', options: [ALL, CONTACTS, NOBODY] },
];

export function usePrivacySection() {
  const [settings, setSettings] = useState<PrivacySettings | null>(null);
  const [blocked, setBlocked] = useState<BlockedUser[] | null>(null);
  const [unblocking, setUnblocking] = useState<number | null>(null);

  useEffect(() => {
    let current = true;
    contactsApi.getPrivacy().then(
      (answer) => current && setSettings(answer),
      () => {},
    );
    contactsApi.getBlockedUsers().then(
      (list) => current && setBlocked(Array.isArray(list) ? list : []),
      () => current && setBlocked([]),
    );
    return () => {
      current = false;
    };
  }, []);

  const change = useCallback(async (changes: Partial<PrivacySettings>) => {
    try {
      setSettings(await contactsApi.updatePrivacy(changes));
    } catch (error) {
      toastStore.showToast(errorText(error), 'error');
    }
  }, []);

  const unblock = async (user: BlockedUser) => {
    setUnblocking(user.id);
    try {
      await contactsApi.unblockUser(user.id);
      setBlocked((list) => (list ?? []).filter((u) => u.id !== user.id));
      toastStore.showToast('Пользователь разблокирован', 'success');
    } catch (error) {
      toastStore.showToast(errorText(error), 'error');
    } finally {
      setUnblocking(null);
    }
  };

  return {
    /** null until the service answers ("Загрузка..."). */
    settings,
    rows: PRIVACY_ROWS,
    choose: (key: PrivacyChoiceKey, value: string) => void change({ [key]: value }),
    toggleReadReceipts: () => settings && void change({ showReadReceipts: !settings.showReadReceipts }),
    /** null while loading. */
    blocked,
    unblocking,
    unblock: (user: BlockedUser) => void unblock(user),
  };
}
