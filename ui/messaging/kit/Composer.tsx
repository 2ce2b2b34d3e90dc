// The composer of every conversation: reply bar, attach menu, text field (Enter sends), emoji
// picker, and the voice recorder with its preview. A failed text send keeps the text in the field.
import { useEffect, useRef, useState } from 'react';
import { EMOJI_CATEGORIES, searchEmojis } from './emoji';
import { formatClock } from './model';
import { useVoiceRecorder } from './useVoiceRecorder';
import type { FileKind, Upload } from './useUploads';

export interface ComposerProps {
  placeholder: string;
  replyPlaceholder?: string;
  reply: { author: string; text: string } | null;
  cancelReply(): void;
  /** Resolves false when the text was not sent: the field keeps it. */
  sendText(text: string): Promise<boolean>;
  sendFile(file: File, kind: FileKind, seconds?: number): void;
  onTyping(): void;
  /** "Музыка" opens the send-music picker when given (else it picks an audio file). */
  pickMusic?(): void;
  /** Text of who is typing, shown above the field. */
  typingText?: string;
  /** The attach menu; off where only text and voice are sent (broadcast channel posts). */
  attachments?: boolean;
}

const ACCEPT: Record<Exclude<FileKind, 'voice'>, string> = { file: '', image: 'image/*', video: 'video/*', music: 'audio/*' };
const MENU: [Exclude<FileKind, 'voice'>, string][] = [
  ['file', 'Файл'],
  ['image', 'Изображение'],
  ['video', 'Видео'],
  ['music', 'Музыка'],
];

function EmojiPicker({ onPick, onClose }: { onPick(emoji: string): void; onClose(): void }) {
  const [category, setCategory] = useState(EMOJI_CATEGORIES[0].id);
  const [query, setQuery] = useState('');
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const outside = (event: MouseEvent) => box.current && !box.current.contains(event.target as Node) && onClose();
    window.addEventListener('mousedown', outside);
    return () => window.removeEventListener('mousedown', outside);
  }, [onClose]);
  const shown = query.trim() ? searchEmojis(query) : EMOJI_CATEGORIES.find((c) => c.id === category)?.emojis ?? [];
  return (
    <div className="kit-emoji" ref={box} role="dialog" aria-label="Эмодзи">
      <input className="kit-emoji-search" placeholder="Поиск эмодзи..." value={query} onChange={(event) => setQuery(event.target.value)} autoFocus />
      {!query.trim() && (
        <div className="kit-emoji-tabs">
          {EMOJI_CATEGORIES.map((c) => (
            <button key={c.id} type="button" title={c.label} className={c.id === category ? 'active' : ''} onClick={() => setCategory(c.id)}>
              {c.icon}
            </button>
          ))}
        </div>
      )}
      <div className="kit-emoji-grid">
        {shown.map((emoji) => (
          <button key={emoji} type="button" onClick={() => onPick(emoji)}>
            {emoji}
          </button>
        ))}
      </div>
    </div>
  );
}

export function Composer({ placeholder, replyPlaceholder = 'Ответить...', reply, cancelReply, sendText, sendFile, onTyping, pickMusic, typingText, attachments = true }: ComposerProps) {
  const [text, setText] = useState('');
  const [menu, setMenu] = useState(false);
  const [emoji, setEmoji] = useState(false);
  const [sending, setSending] = useState(false);
  const fileInput = useRef<HTMLInputElement>(null);
  const pickKind = useRef<Exclude<FileKind, 'voice'>>('file');
  const recorder = useVoiceRecorder((file, seconds) => sendFile(file, 'voice', seconds));

  useEffect(() => {
    if (!menu) return;
    const onKey = (event: KeyboardEvent) => event.key === 'Escape' && setMenu(false);
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [menu]);

  const submit = async () => {
    const trimmed = text.trim();
    if (!trimmed || sending) return;
    setSending(true);
    setText('');
    const sent = await sendText(trimmed).catch(() => false);
    setSending(false);
    // Put the text back unless the user has typed something new meanwhile.
    if (!sent) setText((current) => current || trimmed);
  };

  const pick = (kind: Exclude<FileKind, 'voice'>) => {
    setMenu(false);
    if (kind === 'music' && pickMusic) {
      pickMusic();
      return;
    }
    pickKind.current = kind;
    const input = fileInput.current;
    if (!input) return;
    input.accept = ACCEPT[kind];
    input.value = '';
    input.click();
  };

  const rec = recorder.state;
  return (
    <div className="kit-composer-area">
      {typingText && <div className="kit-typing-bar">{typingText}</div>}
      {reply && (
        <div className="kit-reply-bar">
          <div className="kit-reply-bar-text">
            <span className="kit-reply-author">{reply.author}</span>
            <span className="kit-reply-text">{reply.text}</span>
          </div>
          <button type="button" aria-label="Отменить ответ" onClick={cancelReply}>
            ✕
          </button>
        </div>
      )}
      <div className="kit-composer">
        <input
          ref={fileInput}
          type="file"
          hidden
          data-testid="composer-file"
          onChange={(event) => {
            const file = event.target.files?.[0];
            if (file) sendFile(file, pickKind.current);
          }}
        />
        {rec.phase === 'idle' && (
          <>
            {attachments && (
              <div className="kit-attach">
                <button type="button" className="kit-icon-button" aria-label="Прикрепить" title="Прикрепить" onClick={() => setMenu((m) => !m)}>
                  📎
                </button>
                {menu && (
                  <div className="kit-attach-menu" role="menu">
                    {MENU.map(([kind, label]) => (
                      <button key={kind} type="button" role="menuitem" onClick={() => pick(kind)}>
                        {label}
                      </button>
                    ))}
                  </div>
                )}
              </div>
            )}
            <input
              className="kit-input"
              value={text}
              placeholder={reply ? replyPlaceholder : placeholder}
              onChange={(event) => {
                setText(event.target.value);
                if (event.target.value.trim()) onTyping();
              }}
              onKeyDown={(event) => {
                if (event.key === 'Enter' && !event.shiftKey) {
                  event.preventDefault();
                  void submit();
                }
              }}
            />
            <div className="kit-emoji-anchor">
              <button type="button" className="kit-icon-button" aria-label="Эмодзи" title="Эмодзи" onClick={() => setEmoji((e) => !e)}>
                😊
              </button>
              {emoji && (
                <EmojiPicker
                  onClose={() => setEmoji(false)}
                  onPick={(value) => {
                    setText((t) => t + value);
                    setEmoji(false);
                  }}
                />
              )}
            </div>
            {text.trim() ? (
              <button type="button" className="kit-send" aria-label="Отправить" onClick={() => void submit()}>
                ➤
              </button>
            ) : (
              <button type="button" className="kit-send" aria-label="Голосовое сообщение" title="Голосовое сообщение" onClick={() => void recorder.start()}>
                🎤
              </button>
            )}
          </>
        )}
        {rec.phase === 'recording' && (
          <div className="kit-recording">
            <span className="kit-recording-dot" aria-hidden="true" />
            <span>Запись... {formatClock(rec.elapsed)}</span>
            <button type="button" className="kit-send wide" onClick={recorder.stop}>
              Готово
            </button>
          </div>
        )}
        {rec.phase === 'preview' && (
          <div className="kit-recording">
            <audio src={rec.url} controls className="kit-preview-audio" />
            <span>{formatClock(rec.seconds)}</span>
            <button type="button" className="kit-plain" onClick={recorder.cancel}>
              Отмена
            </button>
            <button type="button" className="kit-send wide" onClick={recorder.send}>
              Отправить
            </button>
          </div>
        )}
      </div>
    </div>
  );
}

/** The card of a running upload: a small preview and the progress. */
export function UploadCard({ name, previewUrl, progress }: { name: string; previewUrl: string | null; progress: number }) {
  const extension = name.includes('.') ? name.slice(name.lastIndexOf('.') + 1).toUpperCase() : 'FILE';
  return (
    <div className="kit-upload" data-testid="upload-card">
      {previewUrl ? <img src={previewUrl} alt="" className="kit-upload-preview" /> : <span className="kit-upload-preview ext">{extension || 'FILE'}</span>}
      <div className="kit-upload-body">
        <div className="kit-upload-name">{name}</div>
        <div className="kit-upload-bar">
          <span style={{ width: `${Math.round(progress * 100)}%` }} />
        </div>
      </div>
      <span className="kit-upload-percent" data-testid="upload-progress">
        {Math.round(progress * 100)}%
      </span>
    </div>
  );
}

/** The list's footer while files upload: one card each, nothing otherwise. */
export const uploadFooter = (uploads: readonly Upload[]) =>
  uploads.length > 0 ? uploads.map((u) => <UploadCard key={u.id} name={u.name} previewUrl={u.previewUrl} progress={u.progress} />) : undefined;
