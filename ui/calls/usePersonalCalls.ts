// The personal-call operations for a view (start, cancel, accept, reject, hang up).
import { useCallback } from 'react';
import { useShell } from '../core/session/ShellContext';
import type { PersonalCalls } from './personalCalls';
import { useCallSession } from './useCallSession';

export const usePersonalCalls = (): PersonalCalls => useCallSession().personalCalls;

/**
 * Calling a user from outside his chat (contacts, profile card): the call starts and his chat opens,
 * where the call panel shows it, as after the chat header's button.
 */
export function useCallUser(): (userId: number, nickname: string) => void {
  const calls = usePersonalCalls();
  const { openChat } = useShell();
  return useCallback(
    (userId: number, nickname: string) => {
      openChat(userId, nickname);
      void calls.startCall(userId, nickname);
    },
    [calls, openChat],
  );
}
