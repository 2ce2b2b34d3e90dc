// End-to-end tests read media statistics from the room's peer connection, the media-server
// receiver and the native screen viewer, and start screen shares by any path in any room (benchmarks). The hook exists only when the test
// flag is stored, so ordinary pages expose nothing.
import { readItem } from '../core/storage';
import type { ServerMusicConnection } from './music/serverMusic';
import type { RoomConnection } from './roomConnection';

export const TEST_HOOKS_KEY = 'zorvane-test-hooks';

declare global {
  interface Window {
    __zorvaneTest?: {
      roomPeer(): RTCPeerConnection | null;
      mediaReceiver(): RTCPeerConnection | null;
      mediaStreams: RoomConnection['mediaStreams'];
      musicPeer(): RTCPeerConnection | null;
      screenViewer(): RTCPeerConnection | null;
      startNativeScreenShare(sourceId: string): Promise<void>;
      stopNativeScreenShare(): void;
      startScreenShare: RoomConnection['startScreenShare'];
      stopScreenShare(): void;
    };
  }
}

export function installTestHooks(room: RoomConnection, music: ServerMusicConnection): () => void {
  if (readItem(TEST_HOOKS_KEY) !== '1') return () => {};
  window.__zorvaneTest = {
    roomPeer: room.peerConnection,
    mediaReceiver: room.mediaReceiverConnection,
    mediaStreams: room.mediaStreams,
    musicPeer: music.peerConnection,
    screenViewer: room.screenViewerConnection,
    startNativeScreenShare: room.startNativeScreenShare,
    stopNativeScreenShare: room.stopNativeScreenShare,
    startScreenShare: room.startScreenShare,
    stopScreenShare: room.stopScreenShare,
  };
  return () => {
    delete window.__zorvaneTest;
  };
}
