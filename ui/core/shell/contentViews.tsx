// What the content area shows for each content key, first match wins. Views that are not built yet
// show a plain placeholder under their key.
import type { ReactNode } from 'react';
import { Settings } from '../settings/Settings';
import { usePalette } from '../theme';
import type { Shell } from './ShellContext';
import { TypingIndicator } from './TypingIndicator';
import { useTyping } from './useTyping';
import type { TypingTarget } from './typing';

function Placeholder({ title, detail }: { title: string; detail?: string }) {
  const palette = usePalette();
  return (
    <div className="content-placeholder">
      <div className="content-placeholder-title" style={{ color: palette.text.primary }}>
        {title}
      </div>
      {detail && <div style={{ color: palette.text.muted }}>{detail}</div>}
    </div>
  );
}

/** A conversation whose screen is not built yet: its name and who is typing in it. */
function ConversationPlaceholder({ title, targetType, targetId }: { title: string; targetType: TypingTarget; targetId: number }) {
  const palette = usePalette();
  const { typingText } = useTyping(targetType, targetId);
  return (
    <div className="content-placeholder">
      <div className="content-placeholder-title" style={{ color: palette.text.primary }}>
        {title}
      </div>
      <TypingIndicator text={typingText} />
    </div>
  );
}

function EmptyState() {
  const palette = usePalette();
  return (
    <div className="content-empty">
      <div className="content-empty-dots" aria-hidden="true">
        {[0, 1, 2].map((i) => (
          <span key={i} style={{ background: palette.accent.primary, opacity: 1 - i * 0.25 }} />
        ))}
      </div>
      <div style={{ color: palette.text.muted }}>Выберите диалог</div>
    </div>
  );
}

export function renderContent(shell: Shell): ReactNode {
  const { view, tab, activeServerId } = shell.nav;
  if (view.name === 'call') return <Placeholder title="Звонок" detail={view.roomId} />;
  if (activeServerId !== null) {
    const server = shell.servers.find((s) => s.id === activeServerId);
    return <Placeholder title={server?.name ?? 'Сервер'} />;
  }
  if (tab === 'contacts') return <Placeholder title="Друзья" />;
  if (tab === 'music') return <Placeholder title="Музыка" />;
  if (tab === 'settings') return <Settings />;
  if (view.name === 'channel') return <Placeholder title="Канал" detail={`@${view.slug}`} />;
  if (view.name === 'group') return <ConversationPlaceholder title="Группа" targetType="group" targetId={view.groupId} />;
  if (view.name === 'chat') return <ConversationPlaceholder title={view.nickname} targetType="dm" targetId={view.userId} />;
  return <EmptyState />;
}
