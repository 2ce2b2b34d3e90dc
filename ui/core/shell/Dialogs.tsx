// The shell's modal layers opened from the list panel: the contact picker of "Новый чат" and the
// simple creation forms for servers, groups and broadcast channels; the profile card of a user.
import { useEffect, useState, type ReactNode } from 'react';
import { contactsApi } from '../api';
import { Avatar } from './Avatar';
import { shownName, type Contact } from './listModel';
import { toastStore } from './notifyStores';
import { useShell } from './ShellContext';
import { ProfileCard } from '../../messaging/contacts/ProfileCard';
import { CreateChannelWizard } from '../../messaging/channels/ChannelDialogs';
import { CreateGroupDialog } from '../../messaging/groups/CreateGroupDialog';

function Modal({ title, onClose, children }: { title: string; onClose(): void; children: ReactNode }) {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => event.key === 'Escape' && onClose();
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);
  return (
    <div className="modal-backdrop" onMouseDown={(event) => event.target === event.currentTarget && onClose()}>
      <div className="modal" role="dialog" aria-label={title}>
        <div className="modal-header">
          <span>{title}</span>
          <button type="button" className="modal-close" aria-label="Закрыть" onClick={onClose}>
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
  const [contacts, setContacts] = useState<Contact[] | null>(null);
  useEffect(() => {
    let current = true;
    contactsApi.getContacts().then(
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
        {contacts === null && <div className="modal-note">Загрузка...</div>}
        {contacts?.length === 0 && <div className="modal-note">Нет контактов</div>}
        {contacts?.map((contact) => (
          <button
            key={contact.id}
            type="button"
            className="modal-pick"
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
          <label key={field.name} className="modal-field">
            {field.label}
            <input
              autoFocus={index === 0}
              value={values[field.name] ?? ''}
              placeholder={field.placeholder}
              onChange={(event) => setValues((v) => ({ ...v, [field.name]: event.target.value }))}
            />
          </label>
        ))}
        <button type="submit" className="modal-submit" disabled={!ready || busy}>
          {action}
        </button>
      </form>
    </Modal>
  );
}

export function ShellDialogs() {
  const shell = useShell();
  const close = shell.closeModal;
  if (shell.profileUserId !== null) {
    // Calls start from the chat screen for now: the card opens the chat with that user.
    return <ProfileCard userId={shell.profileUserId} ownId={shell.user.id} onClose={shell.closeProfile} onOpenChat={shell.openChat} onCall={shell.openChat} />;
  }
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
        <CreateGroupDialog
          onClose={close}
          onCreated={(group) => {
            close();
            shell.groupCreated(group);
          }}
        />
      );
    case 'createChannel':
      return (
        <CreateChannelWizard
          onClose={close}
          onCreated={(slug) => {
            close();
            shell.channelCreated({ slug });
          }}
        />
      );
    default:
      return null;
  }
}
