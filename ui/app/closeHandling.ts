// Ending what must not outlive the page: a running call and a joined voice channel are ended when
// the host asks to close the main window (which then only hides). An unload ends neither: it may be
// a reload, which rejoins both, and the service keeps a dropped connection's call and places for a
// grace period, then ends them itself.
import type { HubHandle } from '../core/hub';
import { onHostEvent } from '../core/host';

export interface ActiveCall {
  sessionId: string | null;
  voiceChannelId: number | null;
}

export interface CloseHandlingOptions {
  hub: Pick<HubHandle, 'invoke'>;
  activeCall(): ActiveCall;
  /** After a close request of the host, with the window hidden and the page still running. */
  onHidden?(): void;
  listenHost?: typeof onHostEvent;
}

/** Tells the service that the running call and the joined voice channel are over. */
export function endActiveCall(hub: Pick<HubHandle, 'invoke'>, { sessionId, voiceChannelId }: ActiveCall) {
  if (sessionId) hub.invoke('CallEnd', sessionId).catch(() => {});
  if (voiceChannelId != null) hub.invoke('LeaveVoiceChannel', voiceChannelId).catch(() => {});
}

export function installCloseHandling(options: CloseHandlingOptions): () => void {
  const { hub, activeCall, onHidden } = options;
  const listenHost = options.listenHost ?? onHostEvent;

  return listenHost('close-requested', () => {
    endActiveCall(hub, activeCall());
    onHidden?.();
  });
}
