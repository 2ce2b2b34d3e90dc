// The service's user search, 300 ms after the last key stroke; answers to older texts are dropped.
import { useEffect, useState } from 'react';
import { usersApi, type UserSummary } from '../../core/api';

export const USER_SEARCH_DELAY_MS = 300;

export interface UserSearch {
  /** Users found for `text`; null until its answer arrives. */
  results: UserSummary[] | null;
}

export function useUserSearch(text: string, enabled: boolean): UserSearch {
  const [found, setFound] = useState<{ text: string; users: UserSummary[] } | null>(null);
  useEffect(() => {
    if (!enabled) return;
    let current = true;
    const timer = setTimeout(() => {
      usersApi.searchUsers(text).then(
        (users) => current && setFound({ text, users: Array.isArray(users) ? users : [] }),
        () => current && setFound({ text, users: [] }),
      );
    }, USER_SEARCH_DELAY_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [text, enabled]);
  return { results: enabled && found && found.text === text ? found.users : null };
}
