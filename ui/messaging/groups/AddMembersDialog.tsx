// "Добавить участников": contacts and found users who are not members yet; hands the chosen ids on.
import { Dialog } from '../../core/kit/Dialog';
import { MemberPicker } from './MemberPicker';
import { useMemberPicker } from './useMemberPicker';

export function AddMembersDialog({ memberIds, onClose, onAdd }: { memberIds: readonly number[]; onClose(): void; onAdd(userIds: number[]): void }) {
  const picker = useMemberPicker(memberIds);
  const count = picker.chosen.length;
  return (
    <Dialog title={`Добавить участников${count > 0 ? ` · ${count}` : ''}`} onClose={onClose} width={420}>
      {(close) => (
        <div className="msg-dialog-body grp-form">
          <MemberPicker picker={picker} emptyText="Нет доступных для добавления" autoFocus />
          <div className="msg-dialog-actions">
            <button type="button" className="msg-button" onClick={close}>
              Отмена
            </button>
            <button type="button" className="msg-button primary" disabled={count === 0} onClick={() => onAdd(picker.chosen.map((u) => u.id))}>
              {count > 0 ? `Добавить (${count})` : 'Добавить'}
            </button>
          </div>
        </div>
      )}
    </Dialog>
  );
}
