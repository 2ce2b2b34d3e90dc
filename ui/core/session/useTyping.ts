// The typing hook of an open conversation: `notifyTyping` for its composer and `typingUsers` for
// its header. Expired entries disappear on their own: while anyone types the hook re-renders every
// 500 ms.
import { useEffect, useMemo, useState } from 'react';
import { useShell } from './ShellContext';
import { useTypingBuckets } from './shellStores';
import { activeTypers, createTypingThrottle, typingKey, typingText, type TypingEntry, type TypingTarget } from './typing';

export function useTyping(targetType: TypingTarget, targetId: number) {
  const { hub, user } = useShell();
  const typingBuckets = useTypingBuckets();
  const [, setTick] = useState(0);

  const notifyTyping = useMemo(
    () => createTypingThrottle(() => void hub.invoke('Typing', targetType, targetId).catch(() => {})),
    [hub, targetType, targetId],
  );

  const typingUsers: TypingEntry[] = activeTypers(typingBuckets, typingKey(targetType, targetId), user.id, Date.now());
  const anyone = typingUsers.length > 0;
  useEffect(() => {
    if (!anyone) return;
    const timer = setInterval(() => setTick((n) => n + 1), 500);
    return () => clearInterval(timer);
  }, [anyone]);

  return { notifyTyping, typingUsers, typingText: typingText(typingUsers) };
}
