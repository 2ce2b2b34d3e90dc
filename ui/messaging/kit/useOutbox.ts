// A conversation's view of the outbox: its queued texts as pending lines at the end of the list,
// and a text typed into the composer handed to the outbox. The view hears how each of its texts
// ended: the stored message takes the pending line's place, a refused one stays as a failed line.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { localMessage, type KitMessage } from './model';
import { sameTarget, type Outbox, type OutboxEntry, type OutboxTarget } from './outbox';

/** The account's texts not yet stored by the service; one per session, made by the shell provider. */
export const OutboxContext = createContext<Outbox | null>(null);

interface Author {
  id: number;
  nickname: string;
  avatar: string | null;
}

// Negative ids never clash with stored messages; each line keeps its own for the page's life.
let lineCounter = 0;
const lineIds = new Map<string, number>();
const lineIdOf = (clientId: string) => {
  let id = lineIds.get(clientId);
  if (id === undefined) lineIds.set(clientId, (id = ++lineCounter));
  return id;
};

function lineOf(entry: OutboxEntry, author: Author): KitMessage {
  return localMessage(lineIdOf(entry.clientId), author.id, author, entry.text, entry.replyToId, new Date(entry.createdAt));
}

/**
 * `target` null: no conversation to send to (no text channel selected). `onStored` gets the
 * service's record of each of this conversation's texts once it is stored.
 */
export function useOutbox(target: OutboxTarget | null, author: Author, onStored: (record: unknown) => void) {
  const outbox = useContext(OutboxContext);
  if (!outbox) throw new Error('useOutbox must be used inside <ShellProvider>');
  const entries = useSyncExternalStore(outbox.subscribe, outbox.getSnapshot);
  const [refused, setRefused] = useState<KitMessage[]>([]);
  const stored = useRef(onStored);
  stored.current = onStored;
  const targetKey = JSON.stringify(target);

  useEffect(() => {
    setRefused([]);
    if (!target) return;
    return outbox.onSettled((entry, settled) => {
      if (!sameTarget(entry.target, target)) return;
      if ('stored' in settled) stored.current(settled.stored);
      else setRefused((list) => [...list, { ...lineOf(entry, author), pending: false, failed: true }]);
    });
    // The target is compared by value; the author only draws the failed line.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [outbox, targetKey]);

  const pending = useMemo(
    () => (target ? entries.filter((entry) => sameTarget(entry.target, target)).map((entry) => lineOf(entry, author)) : []),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [entries, targetKey, author.id, author.nickname, author.avatar],
  );

  const send = useCallback(
    (text: string, replyToId: number | null) => {
      if (!target) return false;
      outbox.enqueue(target, text, replyToId);
      return true;
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [outbox, targetKey],
  );

  return {
    /** Lines to draw after the loaded messages: refused ones (failed) and those still queued (pending). */
    lines: useMemo(() => [...refused, ...pending], [refused, pending]),
    /** Queues a text; false when there is nowhere to send it. */
    send,
  };
}
