// The shell's modal layers opened from the list panel: the contact picker of "Новый чат" and the
// simple creation forms for servers, groups and broadcast channels.
import { useEffect, useState, type ReactNode } from 'react';
import { api } from '../api';
import { usePalette } from '../theme';
import { Avatar } from './Avatar';
import { shownName, type Contact } from './listModel';
import { toastStore } from './notifyStores';
import { useShell } from './ShellContext';

function Modal({ title, onClose, children }: { title: string; onClose(): void; children: ReactNode }) {
  const palette = usePalette();
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => event.key === 'Escape' && onClose();
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);
  return (
    <div className="modal-backdrop" onMouseDown={(event) => event.target === event.currentTarget && onClose()}>
      <div className="modal" role="dialog" aria-label={title} style={{ background: palette.bg.elevated, borderColor: palette.border.default }}>
        <div className="modal-header">
          <span style={{ color: palette.text.primary }}>{title}</span>
          <button type="button" className="modal-close" aria-label="Закрыть" onClick={onClose} style={{ color: palette.text.muted }}>
            ✕
          </button>
        </div>
        {children}
      </div>
    </div>
  );
}

export function NewChatDialog({ onClose }: { onClose(): void }) {
  const shell = useShell();
  const palette = usePalette();
  const [contacts, setContacts] = useState<Contact[] | null>(null);
  useEffect(() => {
    let current = true;
    api.getContacts().then(
      (list: unknown) => current && setContacts(Array.isArray(list) ? list : []),
      () => current && setContacts([]),
    );
    return () => {
      current = false;
    };
  }, []);
  return (
    <Modal title="Новый диалог" onClose={onClose}>
      <div className="modal-list">
        {contacts === null && <div className="modal-note" style={{ color: palette.text.muted }}>Загрузка...</div>}
        {contacts?.length === 0 && <div className="modal-note" style={{ color: palette.text.muted }}>Нет контактов</div>}
        {contacts?.map((contact) => (
          <button
            key={contact.id}
            type="button"
            className="modal-pick"
            style={{ color: palette.text.primary }}
            onClick={() => {
              shell.openChat(contact.id, contact.nickname);
              onClose();
            }}
          >
            <Avatar path={contact.avatar} name={shownName(contact.nickname, contact)} fallback="U" size={36} />
            {shownName(contact.nickname, contact)}
          </button>
        ))}
      </div>
    </Modal>
  );
}

interface Field {
  name: string;
  label: string;
  placeholder?: string;
}

/** A small form: the fields, then one button; errors of the service show as an error toast. */
function FormDialog({ title, fields, action, onSubmit, onClose }: { title: string; fields: Field[]; action: string; onSubmit(values: Record<string, string>): Promise<void>; onClose(): void }) {
  const palette = usePalette();
  const [values, setValues] = useState<Record<string, string>>({});
  const [busy, setBusy] = useState(false);
  const ready = fields.every((f) => (values[f.name] ?? '').trim() !== '' || f.name === 'description');
  const submit = async () => {
    if (!ready || busy) return;
    setBusy(true);
    try {
      await onSubmit(Object.fromEntries(fields.map((f) => [f.name, (values[f.name] ?? '').trim()])));
      onClose();
    } catch (error) {
      toastStore.showToast(error instanceof Error ? error.message : String(error), 'error');
      setBusy(false);
    }
  };
  return (
    <Modal title={title} onClose={onClose}>
      <form
        className="modal-form"
        onSubmit={(event) => {
          event.preventDefault();
          void submit();
        }}
      >
        {fields.map((field, index) => (
          <label key={field.name} className="modal-field" style={{ color: palette.text.secondary }}>
            {field.label}
            <input
              autoFocus={index === 0}
              value={values[field.name] ?? ''}
              placeholder={field.placeholder}
              onChange={(event) => setValues((v) => ({ ...v, [field.name]: event.target.value }))}
              style={{ background: palette.bg.input, color: palette.text.primary, borderColor: palette.border.default }}
            />
          </label>
        ))}
        <button type="submit" className="modal-submit" disabled={!ready || busy} style={{ background: palette.accent.primary }}>
          {action}
        </button>
      </form>
    </Modal>
  );
}

interface UserCard {
  id: number;
  nickname: string;
  avatar?: string | null;
  online?: boolean;
}

/** A user's card: picture, name and presence, with a way to write to them (or to one's own profile). */
export function ProfileCard({ userId, onClose }: { userId: number; onClose(): void }) {
  const shell = useShell();
  const palette = usePalette();
  const own = userId === shell.user.id;
  const [user, setUser] = useState<UserCard | null>(own ? shell.user : null);
  useEffect(() => {
    if (own) return;
    let current = true;
    api.getUser(userId).then(
      (found: UserCard) => current && setUser(found),
      (error: unknown) => {
        if (!current) return;
        toastStore.showToast(error instanceof Error ? error.message : String(error), 'error');
        onClose();
      },
    );
    return () => {
      current = false;
    };
  }, [userId, own, onClose]);
  const online = own ? true : shell.presence.get(userId)?.online ?? !!user?.online;
  return (
    <Modal title={own ? 'Мой профиль' : 'Профиль'} onClose={onClose}>
      <div className="profile-card">
        {user === null ? (
          <div className="modal-note" style={{ color: palette.text.muted }}>Загрузка...</div>
        ) : (
          <>
            <Avatar path={user.avatar} name={user.nickname} fallback="U" size={72} online={own ? undefined : online} />
            <div className="profile-card-name" style={{ color: palette.text.primary }}>
              {user.nickname}
            </div>
            <button
              type="button"
              className="modal-submit"
              style={{ background: palette.accent.primary }}
              onClick={() => {
                if (own) shell.selectTab('settings');
                else shell.openChat(user.id, user.nickname);
                onClose();
              }}
            >
              {own ? 'Настройки профиля' : 'Написать'}
            </button>
          </>
        )}
      </div>
    </Modal>
  );
}

export function ShellDialogs() {
  const shell = useShell();
  const close = shell.closeModal;
  if (shell.profileUserId !== null) return <ProfileCard userId={shell.profileUserId} onClose={shell.closeProfile} />;
  switch (shell.modal) {
    case 'newChat':
      return <NewChatDialog onClose={close} />;
    case 'createServer':
      return (
        <FormDialog
          title="Создать сервер"
          action="Создать"
          fields={[{ name: 'name', label: 'Название', placeholder: 'Мой сервер' }]}
          onSubmit={({ name }) => shell.createServer(name)}
          onClose={close}
        />
      );
    case 'createGroup':
      return (
        <FormDialog
          title="Создать группу"
          action="Создать"
          fields={[{ name: 'name', label: 'Название', placeholder: 'Название группы' }]}
          onSubmit={async ({ name }) => shell.groupCreated(await api.createGroup(name, [], {}))}
          onClose={close}
        />
      );
    case 'createChannel':
      return (
        <FormDialog
          title="Создать канал"
          action="Создать"
          fields={[
            { name: 'name', label: 'Название', placeholder: 'Название канала' },
            { name: 'slug', label: 'Адрес', placeholder: 'my-channel' },
            { name: 'description', label: 'Описание' },
          ]}
          onSubmit={async ({ name, slug, description }) => shell.channelCreated(await api.createBroadcastChannel(name, slug, description))}
          onClose={close}
        />
      );
    default:
      return null;
  }
}
