// "Профиль": the own avatar, nickname and e-mail; renders useProfileSection only.
import { useRef } from 'react';
import { AvatarCropDialog } from '../kit/avatarCrop/AvatarCropDialog';
import { Avatar } from '../kit/Avatar';
import { Card, SectionHeader } from './parts';
import { AVATAR_TYPES, useProfileSection } from './useProfileSection';
import '../kit/dialog.css';
import './privacyProfile.css';

export function ProfileSection() {
  const vm = useProfileSection();
  const fileInput = useRef<HTMLInputElement>(null);
  if (!vm.user) return null;
  return (
    <div className="profile-section">
      <SectionHeader title="Профиль" subtitle="Публичная информация" />
      <Card>
        <div className="profile-head">
          <button type="button" className="profile-avatar-button" title="Изменить аватар" onClick={() => fileInput.current?.click()}>
            <Avatar path={vm.user.avatar} name={vm.user.nickname} fallback="U" size={88} />
          </button>
          <input ref={fileInput} type="file" accept={AVATAR_TYPES} hidden onChange={vm.pickFile} data-role="avatar-file" />
          <div className="profile-names">
            <div className="profile-nick">{vm.user.nickname}</div>
            <div className="privacy-hint">{vm.user.email}</div>
            <div className="privacy-hint">Нажмите на аватар, чтобы изменить</div>
          </div>
        </div>
      </Card>
      <Card title="Никнейм">
        <form
          className="profile-nick-form"
          onSubmit={(event) => {
            event.preventDefault();
            vm.saveNickname();
          }}
        >
          <input className="msg-input" value={vm.nickname} onChange={(e) => vm.setNickname(e.target.value)} aria-label="Никнейм" />
          <button type="submit" className="msg-button primary" disabled={!vm.canSave}>
            {vm.saving ? '...' : 'Сохранить'}
          </button>
        </form>
      </Card>
      {vm.picked && <AvatarCropDialog file={vm.picked} title="Аватар профиля" onClose={vm.closeCrop} onConfirm={vm.uploadCropped} />}
    </div>
  );
}
