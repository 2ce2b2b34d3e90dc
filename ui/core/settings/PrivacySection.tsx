// "Приватность": who sees what, and the blocked users; renders usePrivacySection only.
import { Avatar } from '../kit/Avatar';
import { Card, SectionHeader } from './parts';
import { usePrivacySection } from './usePrivacySection';
import '../kit/dialog.css';
import './privacyProfile.css';

export function PrivacySection() {
  const vm = usePrivacySection();
  if (!vm.settings) {
    return (
      <div className="privacy-section">
        <SectionHeader title="Приватность" subtitle="Управление видимостью" />
        <div className="privacy-hint">Загрузка...</div>
      </div>
    );
  }
  const settings = vm.settings;
  return (
    <div className="privacy-section">
      <SectionHeader title="Приватность" subtitle="Кто может видеть вашу активность" />
      <Card>
        {vm.rows.map((row) => (
          <div key={row.key} className="privacy-row" data-setting={row.key}>
            <div className="privacy-text">
              <div className="privacy-label">{row.label}</div>
              <div className="privacy-hint">{row.hint}</div>
            </div>
            <div className="privacy-choices" role="radiogroup" aria-label={row.label}>
              {row.options.map((option) => (
                <button
                  key={option.value}
                  type="button"
                  role="radio"
                  aria-checked={settings[row.key] === option.value}
                  className={`privacy-choice${settings[row.key] === option.value ? ' active' : ''}`}
                  onClick={() => settings[row.key] !== option.value && vm.choose(row.key, option.value)}
                >
                  {option.label}
                </button>
              ))}
            </div>
          </div>
        ))}
        <div className="privacy-row" data-setting="showReadReceipts">
          <div className="privacy-text">
            <div className="privacy-label">Отправлять статус прочтения</div>
            <div className="privacy-hint">Если выключено, вы не будете видеть чужие галочки</div>
          </div>
          <button
            type="button"
            role="switch"
            aria-checked={settings.showReadReceipts}
            aria-label="Отправлять статус прочтения"
            className={`privacy-switch${settings.showReadReceipts ? ' on' : ''}`}
            onClick={vm.toggleReadReceipts}
          >
            <span />
          </button>
        </div>
      </Card>
      <Card title="Заблокированные">
        {vm.blocked === null && <div className="privacy-hint">Загрузка...</div>}
        {vm.blocked?.length === 0 && <div className="privacy-hint">Вы никого не заблокировали</div>}
        {vm.blocked?.map((user) => (
          <div key={user.id} className="privacy-blocked" data-blocked={user.id}>
            <Avatar path={user.avatar} name={user.nickname} fallback="U" size={34} />
            <span className="privacy-label">{user.nickname}</span>
            <button type="button" className="msg-button" disabled={vm.unblocking === user.id} onClick={() => vm.unblock(user)}>
              Разблокировать
            </button>
          </div>
        ))}
      </Card>
    </div>
  );
}
