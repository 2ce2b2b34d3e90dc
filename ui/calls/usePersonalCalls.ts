// The personal-call operations for a view (start, cancel, accept, reject, hang up).
import { createContext, useContext } from 'react';
import type { PersonalCalls } from './personalCalls';

export const PersonalCallsContext = createContext<PersonalCalls | null>(null);

export function usePersonalCalls(): PersonalCalls {
  const calls = useContext(PersonalCallsContext);
  if (!calls) throw new Error('usePersonalCalls must be used inside <ShellProvider>');
  return calls;
}
