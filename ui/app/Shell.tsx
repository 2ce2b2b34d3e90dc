// The signed-in main page: navigation rail, list panel and content area (or the full call view),
// with the mini player, the call bar, the modal layers and the notification cards.
import { CallBar } from '../calls/CallBar';
import { CallCards } from '../calls/personal/CallCards';
import type { CurrentUser } from '../core/api';
import { HubConnectionBanner } from './ConnectionNotice';
import { InviteGate } from '../messaging/servers/InviteDialog';
import { MiniPlayer } from '../music/MiniPlayer';
import { ContentArea } from './ContentArea';
import { renderContent } from './contentViews';
import { ShellDialogs } from './Dialogs';
import { ListPanel } from './ListPanel';
import { NavRail } from './NavRail';
import { NotificationLayer } from './NotificationLayer';
import { useShell } from '../core/session/ShellContext';
import { ShellProvider } from './ShellProvider';
import { useOpenLink } from './useOpenLink';
import { ViewBoundary } from './ViewBoundary';

function ShellLayout() {
  const shell = useShell();
  useOpenLink();
  const inCall = shell.nav.view.name === 'call';
  const toMain = { label: 'На главную', run: shell.backToMain };
  return (
    <div className="shell" data-tab={shell.nav.tab}>
      <ViewBoundary name="dialog" resetKeys={[shell.modal, shell.profileUserId]} back={{ label: 'Закрыть', run: shell.closeDialogs }}>
        <ShellDialogs />
      </ViewBoundary>
      <InviteGate />
      <CallCards />
      {shell.nav.tab !== 'music' && <MiniPlayer />}
      <div className="shell-row">
        <NavRail />
        <div className="shell-main">
          <HubConnectionBanner />
          <CallBar />
          {inCall ? (
            <div className="shell-call">
              <ViewBoundary name="call" resetKeys={[shell.contentKey]} back={toMain}>
                {renderContent(shell)}
              </ViewBoundary>
            </div>
          ) : (
            <div className="shell-columns">
              <ViewBoundary name="list">
                <ListPanel />
              </ViewBoundary>
              <ContentArea />
            </div>
          )}
        </div>
      </div>
      <ViewBoundary name="notifications">
        <NotificationLayer />
      </ViewBoundary>
    </div>
  );
}

export function Shell({ user }: { user: CurrentUser }) {
  return (
    <ShellProvider user={user}>
      <ShellLayout />
    </ShellProvider>
  );
}
