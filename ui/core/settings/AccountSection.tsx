import { useAuth } from '../auth';
import { usePalette } from '../theme';
import { Card, SectionHeader } from './parts';

export function AccountSection({ onSignOut }: { onSignOut?: () => void }) {
  const palette = usePalette();
  const { user, signOut } = useAuth();
  return (
    <>
      <SectionHeader title="Аккаунт" />
      <Card>
        <div className="account-row">
          <span className="account-label" style={{ color: palette.text.muted }}>
            E-mail
          </span>
          <span className="account-email">{user?.email ?? ''}</span>
        </div>
      </Card>
      <button type="button" className="danger-button" style={{ color: palette.semantic.error, borderColor: palette.semantic.error }} onClick={onSignOut ?? signOut}>
        Выйти из аккаунта
      </button>
    </>
  );
}
