// "Создать группу": renders useCreateGroup only.
import type { GroupRow } from '../../core/api';
import { Dialog } from '../../core/kit/Dialog';
import { MemberPicker } from './MemberPicker';
import { useCreateGroup } from './useCreateGroup';
import './groups.css';

export function Switch({ label, hint, on, onChange }: { label: string; hint: string; on: boolean; onChange(on: boolean): void }) {
  return (
    <label className="grp-switch">
      <span>
        <span className="grp-switch-label">{label}</span>
        <span className="msg-muted">{hint}</span>
      </span>
      <input type="checkbox" role="switch" aria-label={label} checked={on} onChange={(e) => onChange(e.target.checked)} />
    </label>
  );
}

export function CreateGroupDialog({ onClose, onCreated }: { onClose(): void; onCreated(group: GroupRow): void }) {
  const vm = useCreateGroup(onCreated);
  return (
    <Dialog title="Создать группу" onClose={onClose} width={440}>
      <form
        className="msg-dialog-body grp-form"
        onSubmit={(e) => {
          e.preventDefault();
          void vm.create();
        }}
      >
        <label className="msg-label">
          Название
          <input className="msg-input" placeholder="Команда проекта" value={vm.name} onChange={(e) => vm.setName(e.target.value)} autoFocus />
        </label>
        <label className="msg-label">
          Аватар (URL, опционально)
          <input className="msg-input" placeholder="/avatars/..." value={vm.avatar} onChange={(e) => vm.setAvatar(e.target.value)} />
        </label>
        <Switch label="Публичная группа" hint="Находится в поиске и по прямой ссылке" on={vm.isPublic} onChange={vm.setPublic} />
        {vm.isPublic && (
          <>
            <label className="msg-label">
              Публичная ссылка
              <span className="grp-link-preview">{vm.linkPreview}</span>
              <input className="msg-input" placeholder="my-group" value={vm.slug} onChange={(e) => vm.setSlug(e.target.value)} aria-label="Публичная ссылка" />
              <span className="msg-muted">Латиница, цифры, дефис · 3-30 символов</span>
            </label>
            <Switch label="Свободный вход" hint={vm.openJoin ? 'Любой может вступить' : 'Только по приглашению'} on={vm.openJoin} onChange={vm.setOpenJoin} />
          </>
        )}
        <div className="msg-label">{vm.membersTitle}</div>
        <MemberPicker picker={vm.picker} emptyText="Нет контактов" />
        <button type="submit" className="msg-button primary" disabled={!vm.ready}>
          {vm.busy ? 'Создание...' : 'Создать группу'}
        </button>
      </form>
    </Dialog>
  );
}
