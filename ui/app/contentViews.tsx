// What the content area shows for each content key, first match wins. Each screen's code is loaded
// when it is first opened, so screens never opened cost neither memory nor start-up time.
import { lazy, Suspense, type ComponentType, type LazyExoticComponent, type ReactNode } from 'react';
import type { Shell } from '../core/session/ShellContext';

/** A screen loaded on first use from the named export of its module. */
function screen<P extends object, K extends string>(
  load: () => Promise<Record<K, ComponentType<P>>>,
  name: K,
): LazyExoticComponent<ComponentType<P>> {
  return lazy<ComponentType<P>>(() => load().then((module) => ({ default: module[name] })));
}

const PersonalCallView = screen(() => import('../calls/view/PersonalCallView'), 'PersonalCallView');
const ChannelPage = screen(() => import('../messaging/channels/ChannelPage'), 'ChannelPage');
const Chat = screen(() => import('../messaging/chat/Chat'), 'Chat');
const ContactsScreen = screen(() => import('../messaging/contacts/ContactsScreen'), 'ContactsScreen');
const GroupChat = screen(() => import('../messaging/groups/GroupChat'), 'GroupChat');
const ServerView = screen(() => import('../messaging/servers/ServerView'), 'ServerView');
const MusicPage = screen(() => import('../music/MusicPage'), 'MusicPage');
const Settings = screen(() => import('../core/settings/Settings'), 'Settings');

function EmptyState() {
  return (
    <div className="content-empty">
      <div className="content-empty-dots" aria-hidden="true">
        {[0, 1, 2].map((i) => (
          <span key={i} style={{ opacity: 1 - i * 0.25 }} />
        ))}
      </div>
      <div className="content-empty-text">Выберите диалог</div>
    </div>
  );
}

function pickContent(shell: Shell): ReactNode {
  const { view, tab, activeServerId } = shell.nav;
  if (view.name === 'call') return <PersonalCallView />;
  if (activeServerId !== null) return <ServerView key={activeServerId} serverId={activeServerId} />;
  if (tab === 'contacts') return <ContactsScreen />;
  if (tab === 'music') return <MusicPage />;
  if (tab === 'settings') return <Settings />;
  if (view.name === 'channel') return <ChannelPage key={view.slug} slug={view.slug} />;
  if (view.name === 'group') return <GroupChat key={view.groupId} groupId={view.groupId} />;
  if (view.name === 'chat') return <Chat key={view.userId} partnerId={view.userId} nickname={view.nickname} />;
  return <EmptyState />;
}

export function renderContent(shell: Shell): ReactNode {
  // Nothing is drawn for the moment a screen's code takes to load.
  return <Suspense fallback={null}>{pickContent(shell)}</Suspense>;
}
