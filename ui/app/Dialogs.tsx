// The shell's modal layers opened from the list panel: the contact picker of "Новый чат" and the
// simple creation forms for servers, groups and broadcast channels; the profile card of a user.
import { useEffect, useState } from 'react';
import { contactsApi } from '../core/api';
import { Avatar } from '../core/kit/Avatar';
import { Dialog } from '../core/kit/Dialog';
import { shownName, type Contact } from '../core/session/listModel';
import { toastStore } from '../core/session/notifyStores';
import { useShell } from '../core/session/ShellContext';
import { ProfileCard } from '../messaging/contacts/ProfileCard';
import { useCallUser } from '../calls/usePersonalCalls';
import { CreateChannelWizard } from '../messaging/channels/ChannelDialogs';
import { CreateGroupDialog } from '../messaging/groups/CreateGroupDialog';

// The list panel's dialogs keep their narrower frame.
const MODAL_WIDTH = 380;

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
    <Dialog title="Новый диалог" onClose={onClose} width={MODAL_WIDTH}>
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
    </Dialog>
  );
}

/** "Создать сервер": a preview tile with the name's first letter, the name, and the service's refusal as an error toast. */
function CreateServerDialog({ onSubmit, onClose }: { onSubmit(name: string): Promise<void>; onClose(): void }) {
  const [name, setName] = useState('');
  const [busy, setBusy] = useState(false);
  const trimmed = name.trim();
  const submit = async () => {
    if (!trimmed || busy) return;
    setBusy(true);
    try {
      await onSubmit(trimmed);
      onClose();
    } catch (error) {
      toastStore.showToast(error instanceof Error ? error.message : String(error), 'error');
      setBusy(false);
    }
  };
  return (
    <Dialog title="Создать сервер" onClose={onClose} width={MODAL_WIDTH}>
      <form
        className="modal-form"
        onSubmit={(event) => {
          event.preventDefault();
          void submit();
        }}
      >
        <div className="modal-server-tile" data-testid="server-preview" aria-hidden="true">
          {trimmed ? trimmed[0].toUpperCase() : '?'}
        </div>
        <label className="modal-field">
          Название сервера
          <input autoFocus value={name} placeholder="Мой сервер" onChange={(event) => setName(event.target.value)} />
        </label>
        <div className="modal-hint">Вы сможете изменить название позже в настройках сервера.</div>
        <div className="modal-actions">
          <button type="button" className="modal-cancel" onClick={onClose}>
            Отмена
          </button>
          <button type="submit" className="modal-submit" disabled={!trimmed || busy}>
            Создать
          </button>
        </div>
      </form>
    </Dialog>
  );
}

export function ShellDialogs() {
  const shell = useShell();
  const callUser = useCallUser();
  const close = shell.closeModal;
  if (shell.profileUserId !== null) {
    return <ProfileCard userId={shell.profileUserId} ownId={shell.user.id} onClose={shell.closeProfile} onOpenChat={shell.openChat} onCall={callUser} />;
  }
  switch (shell.modal) {
    case 'newChat':
      return <NewChatDialog onClose={close} />;
    case 'createServer':
      return (
<CreateServerDialog onSubmit={shell.createServer} onClose={close} />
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
