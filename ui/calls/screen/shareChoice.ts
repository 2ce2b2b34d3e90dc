// What confirming the application's screen-source picker starts (the call panel and the sidebar's
// call section): inside the host during a personal call, or in a voice channel the media server
// carries, the host's own sender, falling back to the host capture feed; otherwise a local screen
// stream.
import { isInHost } from '../../core/host';
import type { RoomConnection, RoomState } from '../roomConnection';
import { sharePath } from './model';
import type { ScreenChoice } from './useScreenSourcePicker';

export async function shareChosenSource(
  room: Pick<RoomConnection, 'startNativeScreenShare' | 'startScreenShare'> & { getSnapshot(): Pick<RoomState, 'mediaServer'> },
  choice: ScreenChoice,
  personalCall: boolean,
) {
  const mediaServer = room.getSnapshot().mediaServer;
  if (sharePath({ inHost: isInHost(), sourceId: choice.sourceId, personalCall, mediaServer }) === 'native' && choice.sourceId) {
    try {
      await room.startNativeScreenShare(choice.sourceId);
      return;
    } catch (error) {
      console.warn('[APP] native screen share failed, falling back:', error);
    }
  }
  await room.startScreenShare({ audio: choice.audio, sourceId: choice.sourceId });
}

/** The call panel's and the sidebar's stop: whichever share runs. */
export function stopAnyScreenShare(room: Pick<RoomConnection, 'getSnapshot' | 'stopNativeScreenShare' | 'stopScreenShare'>) {
  if (room.getSnapshot().isNativeScreenSharing) room.stopNativeScreenShare();
  else room.stopScreenShare();
}
