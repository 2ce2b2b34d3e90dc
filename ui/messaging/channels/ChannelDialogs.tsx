// The channel's dialogs: the owner's settings and the creation wizard; each renders its model only.
import { useRef } from 'react';
import type { BroadcastChannel } from '../../core/api';
import { Avatar } from '../../core/kit/Avatar';
import { AvatarCropDialog } from '../../core/kit/avatarCrop/AvatarCropDialog';
import { Switch } from '../groups/CreateGroupDialog';
import { AVATAR_TYPES } from '../groups/useGroupSettings';
import { Dialog } from '../../core/kit/Dialog';
import { WIZARD_STEPS } from './model';
import { useChannelSettings } from './useChannelSettings';
import { useChannelWizard } from './useChannelWizard';

export const WIZARD_CLOSE_MS = 300;

export function ChannelSettings({ channel, onClose, onSaved, onAvatar }: { channel: BroadcastChannel; onClose(): void; onSaved(c: BroadcastChannel): void; onAvatar(url: string): void }) {
  return (
    <Dialog title="Настройки канала" onClose={onClose} width={440}>
      {(close) => <SettingsBody channel={channel} close={close} onSaved={onSaved} onAvatar={onAvatar} />}
    </Dialog>
  );
}

function SettingsBody({ channel, close, onSaved, onAvatar }: { channel: BroadcastChannel; close(): void; onSaved(c: BroadcastChannel): void; onAvatar(url: string): void }) {
  const fileInput = useRef<HTMLInputElement>(null);
  const vm = useChannelSettings(channel, onSaved, onAvatar, close);
  return (
    <form
      className="msg-dialog-body grp-form"
      onSubmit={(e) => {
        e.preventDefault();
        void vm.save();
      }}
    >
      <button type="button" className="kit-avatar-button" onClick={() => fileInput.current?.click()} aria-label="Аватар канала">
        <Avatar path={channel.avatar} name={channel.name} fallback="#" size={64} shape="rounded" />
      </button>
      <input ref={fileInput} type="file" accept={AVATAR_TYPES} hidden onChange={(e) => vm.pickAvatar(e.target.files?.[0])} />
      <label className="msg-label">
        Название
        <input className="msg-input" value={vm.form.name} onChange={(e) => vm.setName(e.target.value)} />
      </label>
      <label className="msg-label">
        Ссылка
        <input className="msg-input" value={vm.form.slug} onChange={(e) => vm.setSlug(e.target.value)} />
      </label>
      <label className="msg-label">
        Описание
        <textarea className="msg-input" rows={3} value={vm.form.description} onChange={(e) => vm.setDescription(e.target.value)} />
      </label>
      <Switch label="Комментарии" hint="Подписчики могут комментировать публикации" on={vm.form.allowComments} onChange={vm.setComments} />
      {vm.result && <div className="msg-note" data-testid="channel-settings-result">{vm.result}</div>}
      <button type="submit" className="msg-button primary" disabled={vm.saving}>
        {vm.saving ? 'Сохранение...' : 'Сохранить'}
      </button>
      {vm.cropFile && <AvatarCropDialog file={vm.cropFile} title="Аватар канала" onClose={vm.closeCrop} onConfirm={vm.uploadAvatar} />}
    </form>
  );
}

export function CreateChannelWizard({ onClose, onCreated }: { onClose(): void; onCreated(slug: string): void }) {
  const vm = useChannelWizard(onCreated);
  return (
    <Dialog title="Создать канал" onClose={onClose} closeMs={WIZARD_CLOSE_MS} width={440}>
      {(close) => (
        <div className="msg-dialog-body grp-form">
          <div className="ch-wizard-title">{vm.title}</div>
          <div className="ch-dots" aria-hidden="true">
            {WIZARD_STEPS.map((step, i) => (
              <span key={step} className={i <= vm.step ? 'on' : ''} />
            ))}
          </div>
          <div key={vm.step} className={`ch-step ${vm.direction}`}>
            {vm.step === 0 && (
              <label className="msg-label">
                Название канала
                <input
                  className="msg-input"
                  autoFocus
                  placeholder="напр. Новости технологий"
                  value={vm.name}
                  onChange={(e) => vm.setName(e.target.value)}
                  onKeyDown={(e) => e.key === 'Enter' && vm.next()}
                />
              </label>
            )}
            {vm.step === 1 && (
              <label className="msg-label">
                Уникальная ссылка
                <span className="grp-link-preview" data-testid="channel-address">{vm.address}</span>
                <input className="msg-input" autoFocus placeholder="my-channel" value={vm.slug} onChange={(e) => vm.setSlug(e.target.value)} aria-label="Уникальная ссылка" />
                <span className="msg-muted">Латиница, цифры и дефис · 3-30 символов</span>
              </label>
            )}
            {vm.step === 2 && (
              <label className="msg-label">
                Описание канала
                <textarea className="msg-input" rows={3} autoFocus placeholder="Расскажите о чём ваш канал... (необязательно)" value={vm.description} onChange={(e) => vm.setDescription(e.target.value)} />
              </label>
            )}
          </div>
          {vm.error && <div className="msg-note ch-error">{vm.error}</div>}
          <div className="msg-dialog-actions">
            <button type="button" className="msg-button" onClick={vm.step === 0 ? close : vm.back}>
              {vm.step === 0 ? 'Отмена' : 'Назад'}
            </button>
            {vm.step < 2 ? (
              <button type="button" className="msg-button primary" disabled={!vm.canNext} onClick={vm.next}>
                Далее
              </button>
            ) : (
              <button type="button" className="msg-button primary" disabled={vm.busy} onClick={() => void vm.create()}>
                {vm.busy ? 'Создание...' : 'Создать канал'}
              </button>
            )}
          </div>
        </div>
      )}
    </Dialog>
  );
}
