// The bottom of the list panel: the call section while a call is on, then the user with the own
// status, and the microphone, sound and settings buttons.
import { useEffect, useRef, useState } from 'react';
import { SELF_STATUS_LABELS, SelfStatusMenu, useSelfStatus, useSelfStatusColor } from '../core/selfStatus';
import { Avatar } from '../core/kit/Avatar';
import { useCallState } from '../calls/useCallState';
import { FooterCallSection } from '../calls/personal/FooterCallSection';
import { useShell } from '../core/session/ShellContext';

function FooterButton({ title, active, onClick, children }: { title: string; active?: boolean; onClick(): void; children: React.ReactNode }) {
  return (
    <button
      type="button"
      className="footer-button"
      title={title}
      aria-label={title}
      aria-pressed={active}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

export function ListFooter() {
  const shell = useShell();
  const [status] = useSelfStatus();
  const statusColor = useSelfStatusColor(status);
  const [menuOpen, setMenuOpen] = useState(false);
  const menuRef = useRef<HTMLDivElement>(null);
  const call = useCallState();
  const { micMuted, deafened } = call;

  useEffect(() => {
    if (!menuOpen) return;
    const close = (event: MouseEvent) => {
      if (!menuRef.current?.contains(event.target as Node)) setMenuOpen(false);
    };
    document.addEventListener('mousedown', close);
    return () => document.removeEventListener('mousedown', close);
  }, [menuOpen]);

  return (
    <>
    <FooterCallSection />
    <footer className="list-footer">
      <div className="list-footer-user" ref={menuRef}>
        <button type="button" className="list-footer-me" onClick={() => setMenuOpen((open) => !open)} title={SELF_STATUS_LABELS[status]}>
          <Avatar path={shell.user.avatar} name={shell.user.nickname} fallback="U" size={34} dotColor={statusColor} />
          <span className="list-footer-names">
            <span className="list-footer-nickname">
              {shell.user.nickname}
            </span>
            <span className="list-footer-status">
              {SELF_STATUS_LABELS[status]}
            </span>
          </span>
        </button>
        {menuOpen && (
          <div className="list-footer-menu">
            <SelfStatusMenu onClose={() => setMenuOpen(false)} />
          </div>
        )}
      </div>
      <FooterButton
        title={micMuted ? 'Включить микрофон' : 'Выключить микрофон'}
        active={micMuted}
        onClick={() => call.update({ micMuted: !micMuted })}
      >
        <svg width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
          <rect x="9" y="2" width="6" height="12" rx="3" />
          <path d="M5 10v1a7 7 0 0 0 14 0v-1M12 18v4" />
          {micMuted && <path d="M3 3l18 18" />}
        </svg>
      </FooterButton>
      <FooterButton title={deafened ? 'Включить звук' : 'Отключить звук'} active={deafened} onClick={call.toggleDeafen}>
        <svg width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
          <path d="M3 14v-2a9 9 0 0 1 18 0v2" />
          <rect x="2" y="14" width="5" height="7" rx="2" />
          <rect x="17" y="14" width="5" height="7" rx="2" />
          {deafened && <path d="M3 3l18 18" />}
        </svg>
      </FooterButton>
      <FooterButton title="Настройки" onClick={() => shell.selectTab('settings')}>
        <svg width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
          <circle cx="12" cy="12" r="3" />
          <path d="M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z" />
        </svg>
      </FooterButton>
    </footer>
    </>
  );
}
