// "Приглашение на сервер": the server's letter, name and member count, join or ignore.
import { Dialog } from '../../core/kit/Dialog';
import { membersText } from './model';
import { useInvite } from './useInvite';
import './servers.css';

export function InviteGate() {
  const { invite, joining, join, ignore } = useInvite();
  if (!invite) return null;
  const { name, memberCount } = invite.preview;
  return (
    <Dialog title="Приглашение на сервер" onClose={ignore}>
      {(close) => (
        <div className="msg-dialog-body srv-invite" data-testid="invite-dialog">
          <div className="srv-invite-letter">{(name.trim()[0] ?? 'S').toUpperCase()}</div>
          <div className="srv-voice-name">{name}</div>
          <div className="msg-muted">{membersText(memberCount)}</div>
          <div className="msg-dialog-actions">
            <button type="button" className="msg-button" onClick={close}>
              Игнорировать
            </button>
            <button type="button" className="msg-button primary" disabled={joining} onClick={() => void join()}>
              {joining ? 'Подключение...' : 'Подключиться'}
            </button>
          </div>
        </div>
      )}
    </Dialog>
  );
}
