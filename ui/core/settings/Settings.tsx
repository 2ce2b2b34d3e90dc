// The settings screen: a menu on the left and one section at a time. Profile and privacy are drawn
// by the screens that own them and passed in; the others live here.
import { useState, type ReactNode } from 'react';
import { usePalette } from '../theme';
import { AccountSection } from './AccountSection';
import { AppearanceSection } from './AppearanceSection';
import { ChatStyleSection } from './ChatStyleSection';
import { DevicesSection } from './DevicesSection';
import { PrivacySection } from './PrivacySection';
import { ProfileSection } from './ProfileSection';

export type SettingsSectionId = 'profile' | 'privacy' | 'appearance' | 'chatStyle' | 'devices' | 'account';

export const SETTINGS_SECTIONS: { id: SettingsSectionId; label: string }[] = [
  { id: 'profile', label: 'Профиль' },
  { id: 'privacy', label: 'Приватность' },
  { id: 'appearance', label: 'Внешний вид' },
  { id: 'chatStyle', label: 'Оформление' },
  { id: 'devices', label: 'Устройства' },
  { id: 'account', label: 'Аккаунт' },
];

export interface SettingsProps {
  initialSection?: SettingsSectionId;
  /** Screens of sections owned elsewhere (profile, privacy). */
  sections?: Partial<Record<'profile' | 'privacy', ReactNode>>;
  /** Runs instead of the plain sign-out (the shell also resets its view). */
  onSignOut?: () => void;
}

export function Settings({ initialSection = 'appearance', sections = {}, onSignOut }: SettingsProps) {
  const palette = usePalette();
  const [section, setSection] = useState<SettingsSectionId>(initialSection);

  const content = (() => {
    switch (section) {
      case 'appearance':
        return <AppearanceSection />;
      case 'chatStyle':
        return <ChatStyleSection />;
      case 'devices':
        return <DevicesSection />;
      case 'account':
        return <AccountSection onSignOut={onSignOut} />;
      case 'profile':
        return sections.profile ?? <ProfileSection />;
      case 'privacy':
        return sections.privacy ?? <PrivacySection />;
    }
  })();

  return (
    <div className="settings" style={{ background: palette.bg.content, color: palette.text.primary }}>
      <nav className="settings-menu" style={{ background: palette.bg.list, borderColor: palette.border.default }}>
        <div className="settings-menu-title">Настройки</div>
        {SETTINGS_SECTIONS.map((s) => (
          <button
            key={s.id}
            type="button"
            className={`settings-menu-item${s.id === section ? ' active' : ''}`}
            data-section={s.id}
            style={
              s.id === section
                ? { background: palette.bg.hover, color: palette.text.primary, boxShadow: `inset 3px 0 0 ${palette.accent.primary}` }
                : { color: palette.text.secondary }
            }
            onClick={() => setSection(s.id)}
          >
            {s.label}
          </button>
        ))}
      </nav>
      <div className="settings-scroll">
        <div className="settings-content">{content}</div>
      </div>
    </div>
  );
}
