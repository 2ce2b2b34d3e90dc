// Ending what must not outlive the page: a running call and a joined voice channel are ended when
// the page unloads and when the host asks to close the main window (which then only hides).
import type { HubHandle } from '../hub';
import { onHostEvent } from '../host';

export interface ActiveCall {
  sessionId: string | null;
  voiceChannelId: number | null;
}

export interface CloseHandlingOptions {
  hub: Pick<HubHandle, 'invoke'>;
  activeCall(): ActiveCall;
  /** After a close request of the host, with the window hidden and the page still running. */
  onHidden?(): void;
  win?: Window;
  listenHost?: typeof onHostEvent;
}

export function installCloseHandling(options: CloseHandlingOptions): () => void {
  const { hub, activeCall, onHidden } = options;
  const win = options.win ?? window;
  const listenHost = options.listenHost ?? onHostEvent;

  const endAll = () => {
    const { sessionId, voiceChannelId } = activeCall();
    if (sessionId) hub.invoke('CallEnd', sessionId).catch(() => {});
    if (voiceChannelId != null) hub.invoke('LeaveVoiceChannel', voiceChannelId).catch(() => {});
  };

  // before-unload and page-hide both fire on one unload: end things once.
  let unloading = false;
  const onUnload = () => {
    if (unloading) return;
    unloading = true;
    endAll();
  };
  const onPageShow = (event: PageTransitionEvent) => {
    if (event.persisted) unloading = false;
  };
  win.addEventListener('beforeunload', onUnload);
  win.addEventListener('pagehide', onUnload);
  win.addEventListener('pageshow', onPageShow);
  const stopListening = listenHost('close-requested', () => {
    endAll();
    onHidden?.();
  });
  return () => {
    win.removeEventListener('beforeunload', onUnload);
    win.removeEventListener('pagehide', onUnload);
    win.removeEventListener('pageshow', onPageShow);
    stopListening();
  };
}
