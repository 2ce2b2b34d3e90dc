// Incoming friend requests of the contacts screen: loaded on opening and on every new request,
// accepted (both become contacts) or declined from the list.
import { useCallback, useEffect, useState } from 'react';
import { contactsApi, type FriendRequest } from '../../core/api';
import { useHubEvent } from '../../core/hubContext';
import { toastStore } from '../../core/session/notifyStores';
import { errorText } from '../../core/kit/errorText';
import { useContacts } from './ContactsProvider';

export function useFriendRequests() {
  const book = useContacts();
  const [requests, setRequests] = useState<FriendRequest[]>([]);
  const [busy, setBusy] = useState<number | null>(null);

  const load = useCallback(() => {
    contactsApi.getIncomingRequests().then(
      (list) => setRequests(Array.isArray(list) ? list.filter((r) => r.status === 'pending') : []),
      () => {},
    );
  }, []);

  useEffect(load, [load]);
  useHubEvent('FriendRequest', load);

  const answer = async (request: FriendRequest, accept: boolean) => {
    setBusy(request.id);
    try {
      if (accept) {
        await contactsApi.acceptFriendRequest(request.id);
        await book.refresh();
        toastStore.showToast('Добавлен в друзья', 'success');
      } else {
        await contactsApi.rejectFriendRequest(request.id);
      }
      setRequests((list) => list.filter((r) => r.id !== request.id));
    } catch (error) {
      toastStore.showToast(errorText(error), 'error');
    } finally {
      setBusy(null);
    }
  };

  return {
    /** Pending requests to the user, oldest first. */
    requests,
    busy,
    accept: (request: FriendRequest) => void answer(request, true),
    decline: (request: FriendRequest) => void answer(request, false),
  };
}
