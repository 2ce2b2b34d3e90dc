// "Настройки группы": renders useGroupSettings only.
import { useRef } from 'react';
import type { Group, GroupMember } from '../../core/api';
import { Avatar } from '../../core/kit/Avatar';
import { AvatarCropDialog } from '../../core/kit/avatarCrop/AvatarCropDialog';
import { ConfirmDialog, Dialog } from '../../core/kit/Dialog';
import { AddMembersDialog } from './AddMembersDialog';
import { Switch } from './CreateGroupDialog';
import { ROLE_LABEL, type MemberAction } from './model';
import { AVATAR_TYPES, useGroupSettings } from './useGroupSettings';

const ACTION_LABEL: Record<MemberAction, string> = {
  makeAdmin: 'Назначить админом',
  removeAdmin: 'Снять админа',
  transfer: 'Передать владение',
  remove: 'Удалить',
};

export interface GroupSettingsProps {
  group: Group;
  members: readonly GroupMember[];
  onClose(): void;
  onChanged(): void;
  /** Left or deleted: the chat closes. */
  onGone(): void;
}

export function GroupSettings({ group, members, onClose, onChanged, onGone }: GroupSettingsProps) {
  const vm = useGroupSettings(group, members, onChanged, onGone);
  const fileInput = useRef<HTMLInputElement>(null);
  return (
    <Dialog title="Настройки группы" onClose={onClose} width={460}>
      <div className="msg-dialog-body grp-form" data-testid="group-settings">
        <div className="grp-settings-head">
          <button type="button" className="kit-avatar-button" disabled={!vm.staff} onClick={() => fileInput.current?.click()} aria-label="Аватар группы">
            <Avatar path={group.avatar} name={group.name} fallback="G" size={64} shape="rounded" />
          </button>
          <div>
            <div className="grp-settings-name">{group.name}</div>
            <div className="msg-muted">{vm.memberLine}</div>
            {vm.link && (
              <div className="grp-link-row">
                <span className="grp-link-preview">{vm.link}</span>
                <button type="button" className="msg-button" onClick={vm.copyLink}>
                  Копировать
                </button>
              </div>
            )}
          </div>
        </div>
        <input ref={fileInput} type="file" accept={AVATAR_TYPES} hidden onChange={(e) => vm.pickAvatar(e.target.files?.[0])} />
        {vm.staff && (
          <>
            <label className="msg-label">
              Название
              <input
                className="msg-input"
                value={vm.name}
                onChange={(e) => vm.setName(e.target.value)}
                onBlur={vm.saveName}
                onKeyDown={(e) => e.key === 'Enter' && vm.saveName()}
              />
            </label>
            <div className="msg-label">
              Аватар группы
              <button type="button" className="msg-button" disabled={vm.uploading} onClick={() => fileInput.current?.click()}>
                {vm.uploading ? 'Загрузка...' : 'Выбрать изображение'}
              </button>
            </div>
          </>
        )}
        {vm.isOwner && (
          <>
            <Switch label="Публичная группа" hint="Видна в поиске и по прямой ссылке" on={vm.isPublic} onChange={vm.togglePublic} />
            {vm.isPublic && (
              <>
                <label className="msg-label">
                  Публичная ссылка
                  <input className="msg-input" placeholder="my-group" value={vm.slug} onChange={(e) => vm.setSlug(e.target.value)} onBlur={vm.saveSlug} />
                </label>
                <Switch label="Свободный вход" hint={vm.openJoin ? 'Любой может вступить' : 'Только по приглашению'} on={vm.openJoin} onChange={vm.toggleOpenJoin} />
              </>
            )}
          </>
        )}
        <div className="grp-members-head">
          <span className="msg-label">Участники · {members.length}</span>
          {vm.staff && (
            <button type="button" className="msg-button" onClick={() => vm.setAdding(true)}>
              + Добавить
            </button>
          )}
        </div>
        <div className="msg-user-list">
          {vm.members.map((m) => (
            <div key={m.userId} className="msg-user-row grp-member" data-testid="group-member" data-user-id={m.userId}>
              <Avatar path={m.avatar} name={m.shown} fallback="U" size={32} />
              <span className="grp-pick-name">
                {m.shown}
                {m.isMe && <span className="msg-muted"> (вы)</span>}
              </span>
              <span className={`grp-role ${m.role}`}>{ROLE_LABEL[m.role]}</span>
              {m.actions.length > 0 && (
                <span className="grp-menu-anchor">
                  <button type="button" className="kit-icon-button" aria-label="Действия" onClick={() => vm.setMenuFor(vm.menuFor === m.userId ? null : m.userId)}>
                    ⋮
                  </button>
                  {vm.menuFor === m.userId && (
                    <div className="kit-attach-menu right" role="menu">
                      {m.actions.map((action) => (
                        <button key={action} type="button" role="menuitem" onClick={() => vm.act(m, action)}>
                          {ACTION_LABEL[action]}
                        </button>
                      ))}
                    </div>
                  )}
                </span>
              )}
            </div>
          ))}
        </div>
        <div className="msg-dialog-actions">
          {!vm.isOwner && (
            <button type="button" className="msg-button danger" onClick={vm.askLeave}>
              Покинуть группу
            </button>
          )}
          {vm.isOwner && !vm.confirmDelete && (
            <button type="button" className="msg-button danger" onClick={() => vm.setConfirmDelete(true)}>
              Удалить группу
            </button>
          )}
          {vm.isOwner && vm.confirmDelete && (
            <>
              <button type="button" className="msg-button" onClick={() => vm.setConfirmDelete(false)}>
                Отмена
              </button>
              <button type="button" className="msg-button danger" onClick={() => void vm.remove()}>
                Подтвердить удаление
              </button>
            </>
          )}
        </div>
      </div>
      {vm.cropFile && <AvatarCropDialog file={vm.cropFile} title="Аватар группы" onClose={vm.closeCrop} onConfirm={vm.uploadAvatar} />}
      {vm.asking?.kind === 'leave' && <ConfirmDialog title="Покинуть группу?" action="Покинуть" onConfirm={vm.confirmAsking} onClose={vm.closeAsking} />}
      {vm.asking?.kind === 'transfer' && (
        <ConfirmDialog
          title="Передать права владельца?"
          text="Вы станете админом."
          action="Передать"
          onConfirm={vm.confirmAsking}
          onClose={vm.closeAsking}
        />
      )}
      {vm.adding && <AddMembersDialog memberIds={members.map((m) => m.userId)} onClose={() => vm.setAdding(false)} onAdd={vm.add} />}
    </Dialog>
  );
}
