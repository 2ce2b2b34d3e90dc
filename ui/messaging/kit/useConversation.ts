// The sending side every conversation shares (direct chats, groups, server text channels): the
// message being replied to, texts through the outbox, files with their progress cards and music
// from the picker. What differs comes in: where texts go, how a file is uploaded, and what the
// conversation does with a message of ours once the service has stored it.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { MessageExtra } from '../../core/api';
import { createLogger } from '../../core/log';
import { errorText } from '../../core/kit/errorText';
import { toastStore } from '../../core/session/notifyStores';
import { isStoredRecord, quoteText, type KitMessage } from './model';
import type { OutboxTarget } from './outbox';
import { useOutbox } from './useOutbox';
import { attachmentExtra, useUploads, type FileKind } from './useUploads';

const log = createLogger('[APP]');

export interface ConversationSends<T extends { id: number }> {
  /** Where texts go (the outbox's key); null while there is nowhere to send (no text channel selected). */
  target: OutboxTarget | null;
  /** The user, as the pending lines show them. */
  author: { id: number; nickname: string; avatar: string | null };
  /** Uploads a file with its form fields, reporting the fraction sent; resolves to the stored message. */
  upload(file: File, extra: MessageExtra, onProgress: (fraction: number) => void): Promise<T>;
  /** A message of ours the service stored (text, file or music): into the list once. */
  stored(message: T): void;
  /** The author the reply pill names; the message's nickname unless given. */
  replyAuthor?(message: KitMessage): string;
}

export function useConversation<T extends { id: number }>(sends: ConversationSends<T>) {
  const { target, author } = sends;
  const [replyTo, setReplyTo] = useState<KitMessage | null>(null);
  const [musicOpen, setMusicOpen] = useState(false);
  const { uploads, track } = useUploads();
  // The conversation's own callbacks change with its state: the latest ones are used.
  const latest = useRef(sends);
  latest.current = sends;
  const open = useRef(true);
  useEffect(() => () => void (open.current = false), []);

  // A reply belongs to the conversation it was started in.
  const targetKey = JSON.stringify(target);
  useEffect(() => setReplyTo(null), [targetKey]);

  /** Answers that reach a closed conversation, or are no stored message, change nothing. */
  const keep = useCallback((record: unknown) => {
    if (!open.current || !isStoredRecord<T>(record)) return false;
    latest.current.stored(record);
    return true;
  }, []);
  /** A file or music answered: the reply it carried is done. */
  const delivered = useCallback((record: unknown) => void (keep(record) && setReplyTo(null)), [keep]);

  const outbox = useOutbox(target, author, keep);
  const replyToId = replyTo?.id ?? null;

  // The outbox keeps the text until the service has it, so the field clears once there is a target.
  const sendText = useCallback(
    async (text: string) => {
      const sent = outbox.send(text, replyToId);
      setReplyTo(null);
      return sent;
    },
    [outbox, replyToId],
  );

  const hasTarget = target !== null;
  const sendFile = useCallback(
    async (file: File, kind: FileKind) => {
      if (!hasTarget) return;
      const extra = { ...attachmentExtra(file, kind), replyToId };
      try {
        delivered(await track(file, kind, (onProgress) => latest.current.upload(file, extra, onProgress)));
      } catch (error) {
        log.warn('upload failed', error);
        toastStore.showToast(errorText(error, 'Ошибка загрузки'), 'error');
      }
    },
    [hasTarget, replyToId, track, delivered],
  );

  const replyAuthor = sends.replyAuthor ?? ((m: KitMessage) => m.nickname);
  const cancelReply = useCallback(() => setReplyTo(null), []);
  return {
    /** Pending and refused texts, drawn after the loaded messages. */
    lines: outbox.lines,
    setReplyTo,
    replyToId,
    /** What the composer and its send-music picker take from the view model, handed on as they are. */
    composer: {
      uploads,
      reply: replyTo ? { author: replyAuthor(replyTo), text: quoteText(replyTo) } : null,
      cancelReply,
      sendText,
      sendFile,
      musicOpen,
      setMusicOpen,
      /** The stored message the picker hands back. */
      musicSent: delivered,
    },
  };
}
