// The navigation rail at the left edge; its empty space moves the window inside the host.
import type { ReactNode } from 'react';
import { Avatar } from '../core/kit/Avatar';
import type { Tab } from '../core/session/navigation';
import { useShell } from '../core/session/ShellContext';
import { dragRegionMouseDown } from './windowControls';

const icon = (d: string) => (
  <svg width="20" height="20" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
    <path d={d} />
  </svg>
);

const ENTRIES: Array<{ tab: Tab; label: string; icon: ReactNode }> = [
  { tab: 'chats', label: 'Чаты', icon: icon('M21 15a2 2 0 0 1-2 2H7l-4 4V5a2 2 0 0 1 2-2h14a2 2 0 0 1 2 2z') },
  { tab: 'contacts', label: 'Друзья', icon: icon('M17 21v-2a4 4 0 0 0-4-4H5a4 4 0 0 0-4 4v2M9 11a4 4 0 1 0 0-8 4 4 0 0 0 0 8zM23 21v-2a4 4 0 0 0-3-3.9M16 3.1a4 4 0 0 1 0 7.8') },
  { tab: 'music', label: 'Музыка', icon: icon('M9 18V5l12-2v13M9 18a3 3 0 1 1-6 0 3 3 0 0 1 6 0zM21 16a3 3 0 1 1-6 0 3 3 0 0 1 6 0z') },
];
const SETTINGS = {
  tab: 'settings' as Tab,
  label: 'Настройки',
  icon: icon('M12 15a3 3 0 1 0 0-6 3 3 0 0 0 0 6zM4 12H2M22 12h-2M12 4V2M12 22v-2M5.6 5.6 4.2 4.2M19.8 19.8l-1.4-1.4M5.6 18.4l-1.4 1.4M19.8 4.2l-1.4 1.4'),
};

function RailEntry({ entry, active, onSelect }: { entry: (typeof ENTRIES)[number]; active: boolean; onSelect(tab: Tab): void }) {
  return (
    <button
      type="button"
      className={`rail-entry${active ? ' active' : ''}`}
      title={entry.label}
      aria-label={entry.label}
      aria-current={active ? 'page' : undefined}
      data-tab={entry.tab}
      onClick={() => onSelect(entry.tab)}
    >
      {active && <span className="rail-entry-bar" />}
      {entry.icon}
    </button>
  );
}

export function NavRail() {
  const shell = useShell();
  const { tab } = shell.nav;
  return (
    <nav className="nav-rail" onMouseDown={dragRegionMouseDown}>
      <button type="button" className="rail-avatar" title={shell.user.nickname} onClick={() => shell.openProfile(shell.user.id)}>
        <Avatar path={shell.user.avatar} name={shell.user.nickname} fallback="U" size={40} border="2px solid var(--accent-primary)" />
      </button>
      {ENTRIES.map((entry) => (
        <RailEntry key={entry.tab} entry={entry} active={tab === entry.tab} onSelect={shell.selectTab} />
      ))}
      <span className="rail-spacer" />
      <RailEntry entry={SETTINGS} active={tab === 'settings'} onSelect={shell.selectTab} />
    </nav>
  );
}
