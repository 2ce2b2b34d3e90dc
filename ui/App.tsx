import { useState } from 'react';
import { useAuth } from './core/auth';
import { CoreProviders, LoadingScreen } from './core/CoreProviders';
import { useHubConnected } from './core/hubContext';
import { usePresenceMap } from './core/presence';
import { SELF_STATUS_LABELS, SelfStatusMenu, useSelfStatus, useSelfStatusColor } from './core/selfStatus';
import { Settings } from './core/settings/Settings';
import { SignIn } from './core/SignIn';
import { usePalette } from './core/theme';

export function App() {
  return (
    <CoreProviders>
      <Root />
    </CoreProviders>
  );
}

function Root() {
  const auth = useAuth();
  if (auth.status === 'signedOut') return <SignIn onSignedIn={auth.signIn} />;
  if (auth.status === 'loading' || !auth.user) return <LoadingScreen />;
  return <SignedInView />;
}

/** The signed-in view until the application shell takes this place. */
function SignedInView() {
  const palette = usePalette();
  const { user, signOut } = useAuth();
  const connected = useHubConnected();
  const presence = usePresenceMap();
  const [status] = useSelfStatus();
  const statusColor = useSelfStatusColor(status);
  const [menuOpen, setMenuOpen] = useState(false);
  const [showSettings, setShowSettings] = useState(false);

  return (
    <div className="signed-in" style={{ background: palette.bg.base, color: palette.text.primary }}>
      <header className="signed-in-bar" style={{ background: palette.bg.header, borderColor: palette.border.default }}>
        <button type="button" className="own-status" onClick={() => setMenuOpen(!menuOpen)}>
          <span className="own-avatar" style={{ borderColor: palette.accent.primary }}>
            {(user?.nickname[0] ?? 'U').toUpperCase()}
            <span className="status-dot own-dot" style={{ background: statusColor }} />
          </span>
          <span className="signed-in-nickname">{user?.nickname}</span>
          <span style={{ color: palette.text.secondary }}>{SELF_STATUS_LABELS[status]}</span>
        </button>
        {menuOpen && <SelfStatusMenu onClose={() => setMenuOpen(false)} />}
        <span className="hub-state" data-connected={connected} style={{ color: connected ? palette.semantic.success : palette.text.muted }}>
          {connected ? 'Подключено' : 'Нет соединения'}
        </span>
        <button type="button" className="text-button" onClick={() => setShowSettings(!showSettings)}>
          Настройки
        </button>
        <button type="button" className="text-button sign-out" onClick={signOut}>
          Выйти
        </button>
      </header>
      {showSettings ? (
        <Settings />
      ) : (
        <main className="signed-in-main">
          <ul className="presence-list">
            {[...presence].map(([id, p]) => (
              <li key={id} data-user-id={id} data-online={p.online}>
                <span className="status-dot" style={{ background: p.online ? palette.semantic.success : palette.text.muted }} />
                {`#${id} — ${p.online ? 'в сети' : 'не в сети'}`}
              </li>
            ))}
          </ul>
        </main>
      )}
    </div>
  );
}
