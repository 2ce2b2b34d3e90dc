// The message list of every conversation: only the rows in view are rendered (a long history
// opens as fast as a short one), day separators, "Новые сообщения", grouped bubbles with reply
// pills, attachments and receipts, hover actions, selection, and the "Статус" panel of a right click.
import { defaultRangeExtractor, useVirtualizer, type Range } from '@tanstack/react-virtual';
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { Avatar } from '../../core/kit/Avatar';
import { MusicCard } from '../../music';
import { FileAttachment, ImageAttachment, VideoAttachment, VoicePlayer } from './Attachments';
import { clockTime, quoteText, receiptOf, type KitMessage, type Row } from './model';

export interface MessageActions {
  /** Name shown for the author of a quoted message. */
  authorName(message: KitMessage): string;
  find(id: number): KitMessage | undefined;
  /** Replying and selecting: each hover action is shown only when the conversation has it. */
  reply?(message: KitMessage): void;
  /** Starts or toggles the selection of a message. */
  toggleSelect?(message: KitMessage): void;
  showProfile(userId: number): void;
  /** The author's display data when the conversation keeps them apart from its messages (a direct chat's two people). */
  authorOf?(message: KitMessage): Pick<KitMessage, 'nickname' | 'avatar'>;
  /** First play of an incoming unlistened voice message. */
  listened?(message: KitMessage): void;
  /** The text of a system line, in the words of the conversation that has them (group or server). */
  systemText?(message: KitMessage): string | null;
  /** The "Статус" panel's lines after "Отправлено:", when the conversation counts its own receipts. */
  statusLines?(message: KitMessage): StatusLine[];
}

export interface StatusLine {
  label: string;
  value: string;
  /** Drawn in the read colour. */
  done?: boolean;
}

export interface MessageListProps {
  rows: Row[];
  ownId: number;
  /**
   * Direct chats show receipts and no names; channels show the author's name on each group;
   * groups show receipts on own messages and the author's name on others' groups.
   */
  variant: 'direct' | 'channel' | 'group';
  actions: MessageActions;
  selected: ReadonlySet<number>;
  /** Messages fading out before their deletion. */
  fading?: ReadonlySet<number>;
  /** Drawn after the last row (upload cards). */
  footer?: ReactNode;
}

const ESTIMATED_ROW_PX = 64;
const NEAR_BOTTOM_PX = 160;

function Receipt({ message }: { message: KitMessage }) {
  const receipt = receiptOf(message);
  const text = { pending: '🕓', failed: '⚠', read: '✓✓', sent: '✓' }[receipt];
  return (
    <span className={`kit-receipt ${receipt}`} data-receipt={receipt} aria-label={receipt === 'failed' ? 'Не отправлено' : undefined}>
      {text}
    </span>
  );
}

function StatusPanel({ message, x, y, lines, onClose }: { message: KitMessage; x: number; y: number; lines?: StatusLine[]; onClose(): void }) {
  useEffect(() => {
    const close = () => onClose();
    const onKey = (event: KeyboardEvent) => event.key === 'Escape' && onClose();
    window.addEventListener('mousedown', close);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('mousedown', close);
      window.removeEventListener('keydown', onKey);
    };
  }, [onClose]);
  const when = (iso: string) => new Date(iso).toLocaleString('ru-RU');
  return (
    <div className="kit-status" style={{ left: x, top: y }} role="dialog" aria-label="Статус">
      <div className="kit-status-title">Статус</div>
      <div>
        Отправлено: <span>{when(message.createdAt)}</span>
      </div>
      {lines?.map((line) => (
        <div key={line.label}>
          {line.label} <span className={line.done ? 'kit-status-read' : undefined}>{line.value}</span>
        </div>
      ))}
      {!lines && (
        <div>
          Прочитано: {message.readAt ? <span className="kit-status-read">{when(message.readAt)}</span> : <span>—</span>}
        </div>
      )}
      {!lines && message.listenedAt && (
        <div>
          Прослушано: <span className="kit-status-read">{when(message.listenedAt)}</span>
        </div>
      )}
    </div>
  );
}

function MessageBody({ message, mine, variant, actions }: { message: KitMessage; mine: boolean; variant: MessageListProps['variant']; actions: MessageActions }) {
  const quoted = message.replyToId !== null ? actions.find(message.replyToId) : undefined;
  const type = message.attachmentType;
  const outside = type === 'audio' || type === 'video' || type === 'music';
  const imageOnly = type === 'image' && !message.text;
  const meta = (
    <span className={`kit-meta${imageOnly ? ' over-image' : ''}`}>
      {clockTime(message.createdAt)}
      {mine && variant !== 'channel' && <Receipt message={message} />}
      {mine && variant === 'channel' && (message.failed || message.pending) && <Receipt message={message} />}
    </span>
  );
  return (
    <>
      {type === 'audio' && (
        <VoicePlayer message={message} unlistened={!mine && !message.listenedAt && variant !== 'channel'} onFirstPlay={() => actions.listened?.(message)} />
      )}
      {type === 'video' && <VideoAttachment message={message} />}
      {type === 'music' && <MusicCard attachmentUrl={message.attachmentUrl} attachmentMeta={message.attachmentMeta} attachmentName={message.attachmentName} />}
      {(!outside || message.text || quoted) && (
        <div className={`kit-bubble-inner${imageOnly ? ' bubble-image' : ''}`}>
          {quoted && (
            <div className="kit-reply-pill">
              <span className="kit-reply-author">{actions.authorName(quoted)}</span>
              <span className="kit-reply-text">{quoteText(quoted)}</span>
            </div>
          )}
          {type === 'image' && <ImageAttachment message={message} />}
          {type === 'file' && <FileAttachment message={message} />}
          {message.text && <span className="kit-text">{message.text}</span>}
          {meta}
        </div>
      )}
      {outside && !message.text && !quoted && meta}
    </>
  );
}

export function MessageList({ rows, ownId, variant, actions, selected, fading, footer }: MessageListProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const [status, setStatus] = useState<{ message: KitMessage; x: number; y: number } | null>(null);
  // A new key function makes the virtualiser lay out every row again: it changes with the rows only.
  const getItemKey = useCallback((index: number) => rows[index].key, [rows]);
  // After every change of the list the view follows the newest message (the first paint starts
  // there). Until it has, the rows drawn are the newest ones: the rows where the view was are
  // neither drawn nor measured for a frame nobody sees.
  const lastKey = rows.length > 0 ? rows[rows.length - 1].key : '';
  const followedKey = useRef('');
  const rangeExtractor = useCallback(
    (range: Range) => {
      if (followedKey.current === lastKey) return defaultRangeExtractor(range);
      const inView = range.endIndex - range.startIndex;
      return defaultRangeExtractor({ ...range, startIndex: Math.max(0, range.count - 1 - inView), endIndex: range.count - 1 });
    },
    [lastKey],
  );
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ESTIMATED_ROW_PX,
    getItemKey,
    rangeExtractor,
    overscan: 6,
  });
  useLayoutEffect(() => {
    if (rows.length > 0) virtualizer.scrollToIndex(rows.length - 1, { align: 'end' });
    followedKey.current = lastKey;
  }, [lastKey, rows.length, virtualizer]);
  useEffect(() => {
    const element = scroller.current;
    if (element && footer && element.scrollHeight - element.scrollTop - element.clientHeight < NEAR_BOTTOM_PX * 4) {
      element.scrollTo({ top: element.scrollHeight, behavior: 'smooth' });
    }
  }, [footer]);

  const selecting = selected.size > 0;
  return (
    <div className="kit-list" ref={scroller} data-testid="message-list">
      <div className="kit-list-inner" style={{ height: virtualizer.getTotalSize() }}>
        {virtualizer.getVirtualItems().map((item) => {
          const row = rows[item.index];
          return (
            <div key={item.key} className="kit-row-slot" data-index={item.index} ref={virtualizer.measureElement} style={{ transform: `translateY(${item.start}px)` }}>
              {row.kind === 'day' && <div className="kit-day">{row.label}</div>}
              {row.kind === 'unread' && <div className="kit-unread">Новые сообщения</div>}
              {row.kind === 'message' && row.message.systemEvent !== null && <div className="kit-system">{actions.systemText?.(row.message) ?? null}</div>}
              {row.kind === 'message' && row.message.systemEvent === null && (
                <MessageRow
                  message={row.message}
                  first={row.first}
                  last={row.last}
                  mine={row.message.senderId === ownId}
                  variant={variant}
                  actions={actions}
                  selected={selected.has(row.message.id)}
                  selecting={selecting}
                  fading={fading?.has(row.message.id) ?? false}
                  onStatus={(x, y) => setStatus({ message: row.message, x, y })}
                />
              )}
            </div>
          );
        })}
      </div>
      {footer && <div className="kit-list-footer">{footer}</div>}
      {status && <StatusPanel {...status} lines={actions.statusLines?.(status.message)} onClose={() => setStatus(null)} />}
    </div>
  );
}

interface MessageRowProps {
  message: KitMessage;
  first: boolean;
  last: boolean;
  mine: boolean;
  variant: MessageListProps['variant'];
  actions: MessageActions;
  selected: boolean;
  selecting: boolean;
  fading: boolean;
  onStatus(x: number, y: number): void;
}

function MessageRow({ message, first, last, mine, variant, actions, selected, selecting, fading, onStatus }: MessageRowProps) {
  const showAvatar = variant === 'channel' ? first : !mine && last;
  const showAuthor = first && (variant === 'channel' || (variant === 'group' && !mine));
  const author = actions.authorOf?.(message) ?? message;
  const classes = ['kit-message', mine ? 'me' : 'other', first ? 'first' : '', last ? 'last' : '', selected ? 'selected' : '', fading ? 'fading' : '', message.failed ? 'failed' : ''];
  return (
    <div
      className={classes.filter(Boolean).join(' ')}
      data-message-id={message.id}
      data-testid="message"
      onClick={() => selecting && message.id > 0 && actions.toggleSelect?.(message)}
      onContextMenu={(event) => {
        event.preventDefault();
        onStatus(event.clientX, event.clientY);
      }}
    >
      <div className="kit-avatar-slot">
        {showAvatar && (
          <button type="button" className="kit-avatar-button" onClick={() => actions.showProfile(message.senderId)} aria-label={author.nickname}>
            <Avatar path={author.avatar} name={author.nickname} fallback="U" size={32} />
          </button>
        )}
      </div>
      <div className={`bubble ${mine ? 'me' : 'other'}${last ? ' last' : ''}`}>
        {showAuthor && (
          <button type="button" className="kit-author" onClick={() => actions.showProfile(message.senderId)}>
            {author.nickname}
          </button>
        )}
        <MessageBody message={message} mine={mine} variant={variant} actions={actions} />
      </div>
      {message.id > 0 && !selecting && (actions.reply || actions.toggleSelect) && (
        <div className="kit-hover-actions">
          {actions.reply && (
            <button type="button" title="Ответить" aria-label="Ответить" onClick={() => actions.reply?.(message)}>
              ↩
            </button>
          )}
          {actions.toggleSelect && (
            <button type="button" title="Выбрать" aria-label="Выбрать" onClick={() => actions.toggleSelect?.(message)}>
              ☐
            </button>
          )}
        </div>
      )}
    </div>
  );
}
