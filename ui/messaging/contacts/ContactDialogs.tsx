// Add, rename and delete dialogs of the contacts screen.
import { useState } from 'react';
import { Avatar } from '../../core/kit/Avatar';
import { toastStore } from '../../core/session/notifyStores';
import { Dialog } from '../../core/kit/Dialog';
import { errorText } from '../../core/kit/errorText';
import type { Contact, UserSummary } from '../../core/api';
import { useContacts } from './ContactsProvider';
import { contactName, renameChanges } from './model';
import { useUserSearch } from './useUserSearch';

/** Runs an action of a dialog: busy while it runs, the toast on success, the error text on failure. */
function useDialogAction() {
  const [busy, setBusy] = useState(false);
  const run = async (action: () => Promise<void>, success: string, onDone: () => void) => {
    if (busy) return;
    setBusy(true);
    try {
      await action();
      toastStore.showToast(success, 'success');
      onDone();
    } catch (error) {
      toastStore.showToast(errorText(error), 'error');
      setBusy(false);
    }
  };
  return { busy, run };
}

export function AddContactDialog({ onClose }: { onClose(): void }) {
  const book = useContacts();
  const [text, setText] = useState('');
  const [picked, setPicked] = useState<UserSummary | null>(null);
  const [name, setName] = useState('');
  const { busy, run } = useDialogAction();
  const query = text.trim();
  const longEnough = query.length >= 2;
  const { results } = useUserSearch(query, longEnough && picked === null);
  const candidates = (results ?? []).filter((u) => !book.byId.has(u.id));

  const submit = () =>
    picked &&
    run(
      () => book.add(picked.id, name.trim() || undefined),
      'Контакт добавлен',
      () => {
        setText('');
        onClose();
      },
    );

  return (
    <Dialog title="Добавить контакт" onClose={onClose}>
      <div className="msg-dialog-body">
        {picked === null ? (
          <>
            <input autoFocus className="msg-input" placeholder="Поиск пользователя по никнейму" value={text} onChange={(e) => setText(e.target.value)} />
            <div className="msg-user-list">
              {!longEnough && <div className="msg-note">Введите минимум 2 символа</div>}
              {longEnough && results !== null && candidates.length === 0 && <div className="msg-note">Никто не найден</div>}
              {longEnough &&
                candidates.map((user) => (
                  <button key={user.id} type="button" className="msg-user-row" data-user={user.id} onClick={() => setPicked(user)}>
                    <Avatar path={user.avatar} name={user.nickname} fallback="U" size={34} />
                    {user.nickname}
                  </button>
                ))}
            </div>
          </>
        ) : (
          <>
            <div className="contacts-picked">
              <Avatar path={picked.avatar} name={picked.nickname} fallback="U" size={40} />
              <strong>{picked.nickname}</strong>
            </div>
            <button type="button" className="contacts-link" onClick={() => setPicked(null)}>
              ← Выбрать другого
            </button>
            <label className="msg-label">
              Имя контакта (опционально)
              <input
                autoFocus
                className="msg-input"
                placeholder="Оставьте пустым, чтобы использовать никнейм"
                value={name}
                onChange={(e) => setName(e.target.value)}
                onKeyDown={(e) => e.key === 'Enter' && void submit()}
              />
            </label>
          </>
        )}
        <div className="msg-dialog-actions">
          <button type="button" className="msg-button" onClick={onClose}>
            Отмена
          </button>
          <button type="button" className="msg-button primary" disabled={picked === null || busy} onClick={() => void submit()}>
            Добавить
          </button>
        </div>
      </div>
    </Dialog>
  );
}

export function RenameContactDialog({ contact, onClose }: { contact: Contact; onClose(): void }) {
  const book = useContacts();
  const current = contact.displayName ?? '';
  const [value, setValue] = useState(current);
  const { busy, run } = useDialogAction();
  const ready = renameChanges(value, current) && !busy;
  const submit = () => ready && run(() => book.rename(contact.id, value.trim()), 'Имя обновлено', onClose);
  return (
    <Dialog title="Имя контакта" onClose={onClose}>
      <div className="msg-dialog-body">
        <div className="contacts-picked">
          <Avatar path={contact.avatar} name={contactName(contact)} fallback="U" size={40} />
          <span className="msg-muted">@{contact.nickname}</span>
        </div>
        <input
          autoFocus
          className="msg-input"
          placeholder="Оставьте пустым, чтобы использовать никнейм"
          value={value}
          onChange={(e) => setValue(e.target.value)}
          onKeyDown={(e) => e.key === 'Enter' && void submit()}
        />
        <div className="msg-dialog-actions">
          <button type="button" className="msg-button" onClick={onClose}>
            Отмена
          </button>
          <button type="button" className="msg-button primary" disabled={!ready} onClick={() => void submit()}>
            Сохранить
          </button>
        </div>
      </div>
    </Dialog>
  );
}

export function DeleteContactDialog({ contact, onClose }: { contact: Contact; onClose(): void }) {
  const book = useContacts();
  const { busy, run } = useDialogAction();
  return (
    <Dialog title="Удалить контакт" onClose={onClose}>
      <div className="msg-dialog-body">
        <div>
          Удалить контакт <strong>{contactName(contact)}</strong>? История переписки сохранится.
        </div>
        <div className="msg-dialog-actions">
          <button type="button" className="msg-button" onClick={onClose}>
            Отмена
          </button>
          <button type="button" className="msg-button danger" disabled={busy} onClick={() => void run(() => book.remove(contact.id), 'Контакт удалён', onClose)}>
            Удалить
          </button>
        </div>
      </div>
    </Dialog>
  );
}
