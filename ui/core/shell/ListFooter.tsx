// The bottom of the list panel: the call section while a call is on, then the user with the own
// status, and the microphone, sound and settings buttons.
import { useEffect, useRef, useState } from 'react';
import { SELF_STATUS_LABELS, SelfStatusMenu, useSelfStatus, useSelfStatusColor } from '../selfStatus';
import { usePalette } from '../theme';
import { Avatar } from './Avatar';
import { useShell } from './ShellContext';

function FooterButton({ title, active, onClick, children }: { title: string; active?: boolean; onClick(): void; children: React.ReactNode }) {
  const palette = usePalette();
  return (
    <button
      type="button"
      className="footer-button"
      title={title}
      aria-label={title}
      aria-pressed={active}
      onClick={onClick}
      style={{ color: active ? palette.semantic.error : palette.text.secondary }}
    >
      {children}
    </button>
  );
}

export function ListFooter() {
  const shell = useShell();
  const palette = usePalette();
  const [status] = useSelfStatus();
  const statusColor = useSelfStatusColor(status);
  const [menuOpen, setMenuOpen] = useState(false);
  const menuRef = useRef<HTMLDivElement>(null);
  const { micMuted } = shell.call;

  useEffect(() => {
    if (!menuOpen) return;
    const close = (event: MouseEvent) => {
      if (!menuRef.current?.contains(event.target as Node)) setMenuOpen(false);
    };
    document.addEventListener('mousedown', close);
    return () => document.removeEventListener('mousedown', close);
  }, [menuOpen]);

  return (
    <footer className="list-footer" style={{ borderTop: `1px solid ${palette.border.subtle}`, background: palette.bg.sidebar }}>
      <div className="list-footer-user" ref={menuRef}>
        <button type="button" className="list-footer-me" onClick={() => setMenuOpen((open) => !open)} title={SELF_STATUS_LABELS[status]}>
          <Avatar path={shell.user.avatar} name={shell.user.nickname} fallback="U" size={34} dotColor={statusColor} />
          <span className="list-footer-names">
            <span className="list-footer-nickname" style={{ color: palette.text.primary }}>
              {shell.user.nickname}
            </span>
            <span className="list-footer-status" style={{ color: palette.text.muted }}>
              {SELF_STATUS_LABELS[status]}
            </span>
          </span>
        </button>
        {menuOpen && (
          <div className="list-footer-menu" style={{ background: palette.bg.elevated, borderColor: palette.border.default }}>
            <SelfStatusMenu onClose={() => setMenuOpen(false)} />
          </div>
        )}
      </div>
      <FooterButton
        title={micMuted ? 'Включить микрофон' : 'Выключить микрофон'}
        active={micMuted}
        onClick={() => shell.updateCall({ micMuted: !micMuted })}
      >
        <svg width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
          <rect x="9" y="2" width="6" height="12" rx="3" />
          <path d="M5 10v1a7 7 0 0 0 14 0v-1M12 18v4" />
          {micMuted && <path d="M3 3l18 18" />}
        </svg>
      </FooterButton>
      <FooterButton title={shell.deafened ? 'Включить звук' : 'Отключить звук'} active={shell.deafened} onClick={shell.toggleDeafen}>
        <svg width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
          <path d="M3 14v-2a9 9 0 0 1 18 0v2" />
          <rect x="2" y="14" width="5" height="7" rx="2" />
          <rect x="17" y="14" width="5" height="7" rx="2" />
          {shell.deafened && <path d="M3 3l18 18" />}
        </svg>
      </FooterButton>
      <FooterButton title="Настройки" onClick={() => shell.selectTab('settings')}>
        <svg width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
          <circle cx="12" cy="12" r="3" />
          <path d="M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z" />
        </svg>
      </FooterButton>
    </footer>
  );
}
