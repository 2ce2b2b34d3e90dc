// The signed-in main page: navigation rail, list panel and content area (or the full call view),
// with the call bar, the modal layers and the notification cards.
import type { CurrentUser } from '../api';
import { CallBar } from './CallBar';
import { ContentArea } from './ContentArea';
import { renderContent } from './contentViews';
import { ShellDialogs } from './Dialogs';
import { ListPanel } from './ListPanel';
import { NavRail } from './NavRail';
import { NotificationLayer } from './NotificationLayer';
import { ShellProvider, useShell } from './ShellContext';

function ShellLayout() {
  const shell = useShell();
  const inCall = shell.nav.view.name === 'call';
  return (
    <div className="shell" data-tab={shell.nav.tab}>
      <ShellDialogs />
      <div className="shell-row">
        <NavRail />
        <div className="shell-main">
          <CallBar />
          {inCall ? (
            <div className="shell-call">{renderContent(shell)}</div>
          ) : (
            <div className="shell-columns">
              <ListPanel />
              <ContentArea />
            </div>
          )}
        </div>
      </div>
      <NotificationLayer />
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
