// View model of the profile card: the user, whether he is a friend, the friend request, blocking
// (after a confirmation) and the result line shown for 2.5 s.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../../core/kit/errorText';
import { contactsApi, type UserProfile } from '../../core/api';
import { useContacts } from './ContactsProvider';

export const RESULT_LINE_MS = 2500;

export interface ProfileCardProps {
  userId: number;
  ownId: number;
  onClose(): void;
  onOpenChat(userId: number, nickname: string): void;
  onCall(userId: number, nickname: string): void;
}

type Load = { state: 'loading' } | { state: 'missing' } | { state: 'ready'; user: UserProfile; friend: boolean };

export function useProfileCard({ userId, ownId, onOpenChat, onCall, onClose }: ProfileCardProps) {
  const book = useContacts();
  const [load, setLoad] = useState<Load>({ state: 'loading' });
  const [result, setResult] = useState<{ text: string; error: boolean } | null>(null);
  const [confirmingBlock, setConfirmingBlock] = useState(false);
  const [busy, setBusy] = useState(false);
  const resultTimer = useRef<ReturnType<typeof setTimeout>>(undefined);

  useEffect(() => {
    let current = true;
    setLoad({ state: 'loading' });
    Promise.all([contactsApi.getUser(userId), contactsApi.getContacts().catch(() => [])]).then(
      ([user, contacts]) =>
        current &&
        setLoad(
          user && user.id != null
            ? { state: 'ready', user, friend: Array.isArray(contacts) && contacts.some((c) => c.id === userId) }
            : { state: 'missing' },
        ),
      () => current && setLoad({ state: 'missing' }),
    );
    return () => {
      current = false;
    };
  }, [userId]);

  useEffect(() => () => clearTimeout(resultTimer.current), []);

  const show = useCallback((text: string, error = false) => {
    clearTimeout(resultTimer.current);
    setResult({ text, error });
    resultTimer.current = setTimeout(() => setResult(null), RESULT_LINE_MS);
  }, []);

  const user = load.state === 'ready' ? load.user : null;

  const addFriend = async () => {
    if (!user || busy) return;
    setBusy(true);
    try {
      const answer = await contactsApi.sendFriendRequest(user.nickname);
      if (answer?.status === 'accepted') {
        show('Добавлен в друзья');
        setLoad({ state: 'ready', user, friend: true });
        void book.refresh();
      } else {
        show('Заявка отправлена');
      }
    } catch (error) {
      show(errorText(error), true);
    } finally {
      setBusy(false);
    }
  };

  const block = async () => {
    if (!user || busy) return;
    setConfirmingBlock(false);
    setBusy(true);
    try {
      await contactsApi.blockUser(user.id);
      show('Пользователь заблокирован');
    } catch (error) {
      show(errorText(error), true);
    } finally {
      setBusy(false);
    }
  };

  return {
    loading: load.state === 'loading',
    missing: load.state === 'missing',
    user,
    own: userId === ownId,
    friend: load.state === 'ready' && load.friend,
    busy,
    /** The transient line under the actions (2.5 s). */
    result,
    openChat: () => {
      if (!user) return;
      onOpenChat(user.id, user.nickname);
      onClose();
    },
    call: () => {
      if (!user) return;
      onCall(user.id, user.nickname);
      onClose();
    },
    addFriend,
    /** Blocking asks first: a click only opens the confirmation. */
    askBlock: () => setConfirmingBlock(true),
    cancelBlock: () => setConfirmingBlock(false),
    confirmingBlock,
    block,
  };
}
