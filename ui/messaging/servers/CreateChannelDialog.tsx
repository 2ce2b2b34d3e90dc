// "Создать канал": a text or voice channel, in a category or without one.
import { useState } from 'react';
import { serversApi } from '../../core/api';
import { Dialog } from '../../core/kit/Dialog';

const TYPES = [
  { type: 'text' as const, label: 'Текстовый', line: 'Отправляйте сообщения и медиа', icon: '#' },
  { type: 'voice' as const, label: 'Голосовой', line: 'Общайтесь голосом и видео', icon: '🔊' },
];

export function CreateChannelDialog({ serverId, categoryId, categoryName, onClose, onCreated }: {
  serverId: number;
  categoryId: number | null;
  categoryName: string | null;
  onClose(): void;
  onCreated(): void;
}) {
  const [type, setType] = useState<'text' | 'voice'>('text');
  const [name, setName] = useState('');
  const [busy, setBusy] = useState(false);
  return (
    <Dialog title="Создать канал" onClose={onClose}>
      {(close) => {
        const create = async () => {
          if (!name.trim() || busy) return;
          setBusy(true);
          try {
            await serversApi.createChannel(serverId, name.trim(), type, categoryId);
            onCreated();
            close();
          } catch {
            setBusy(false);
          }
        };
        return (
          <div className="msg-dialog-body">
            <div className="msg-muted">{categoryName !== null ? `в категории "${categoryName}"` : 'без категории'}</div>
            {TYPES.map((t) => (
              <button key={t.type} type="button" className={`srv-type-card${type === t.type ? ' active' : ''}`} onClick={() => setType(t.type)}>
                <span className="srv-type-icon">{t.icon}</span>
                <span>
                  <b>{t.label}</b>
                  <span className="msg-muted"> {t.line}</span>
                </span>
              </button>
            ))}
            <label className="msg-label">
              Название канала
              <span className="srv-name-field">
                {type === 'text' && <span>#</span>}
                <input
                  className="msg-input"
                  placeholder="новый-канал"
                  value={name}
                  autoFocus
                  onChange={(event) => setName(event.target.value)}
                  onKeyDown={(event) => event.key === 'Enter' && void create()}
                />
              </span>
            </label>
            <div className="msg-dialog-actions">
              <button type="button" className="msg-button primary" disabled={busy || !name.trim()} onClick={() => void create()}>
                {busy ? 'Создание...' : 'Создать канал'}
              </button>
            </div>
          </div>
        );
      }}
    </Dialog>
  );
}
