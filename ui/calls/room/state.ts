// The room connection's published state, and what its parts share to change it and to reach the hub.
import type { HubHandle } from '../../core/hub';
import type { RemoteVideo } from '../model';

export type RoomStatus = 'disconnected' | 'waiting' | 'connecting' | 'connected';

export interface RoomState {
  status: RoomStatus;
  roomId: string | null;
  localStream: MediaStream | null;
  isMuted: boolean;
  isCameraOff: boolean;
  isSpeakingLocal: boolean;
  isSpeakingRemote: boolean;
  /** The partner's camera first, then shared screens; only tracks that carry media. */
  remoteVideos: RemoteVideo[];
  remoteVideoStreams: MediaStream[];
  remoteStream: MediaStream | null;
  remoteScreenStream: MediaStream | null;
  screenStream: MediaStream | null;
  isScreenSharing: boolean;
  remoteScreenAudioIds: string[];
  isNativeScreenSharing: boolean;
  remoteNativeScreenStream: MediaStream | null;
  /** The room is a voice channel carried by the media server (many members, each heard on its own). */
  mediaServer: boolean;
  /** Members of a media-server room whose voice is heard now. */
  speakingUserIds: number[];
  /** Members this listener silenced for itself. */
  mutedUserIds: number[];
  /** Nothing of the room is heard, and the microphone is off. */
  isDeafened: boolean;
  /** The peer connection failed: no path to the partner, directly or through the relay. */
  connectionFailed: boolean;
}

export const INITIAL_ROOM_STATE: RoomState = {
  status: 'disconnected',
  roomId: null,
  localStream: null,
  isMuted: false,
  isCameraOff: true,
  isSpeakingLocal: false,
  isSpeakingRemote: false,
  remoteVideos: [],
  remoteVideoStreams: [],
  remoteStream: null,
  remoteScreenStream: null,
  screenStream: null,
  isScreenSharing: false,
  remoteScreenAudioIds: [],
  isNativeScreenSharing: false,
  remoteNativeScreenStream: null,
  mediaServer: false,
  speakingUserIds: [],
  mutedUserIds: [],
  isDeafened: false,
  connectionFailed: false,
};

export type Signalling = Pick<HubHandle, 'invoke' | 'on'> & Partial<Pick<HubHandle, 'isConnected' | 'onConnectionChange'>>;

/** Given to each part by the room connection. */
export interface RoomShared {
  state(): RoomState;
  patch(next: Partial<RoomState>): void;
  /** A hub invocation; resolves to nothing while no hub is attached. */
  send(method: string, ...args: unknown[]): Promise<unknown>;
  hub(): Signalling | null;
}

/** The videos as the call view wants them: cameras first, and the first of each kind on its own. */
export function videosPatch(remoteVideos: RemoteVideo[]): Partial<RoomState> {
  return {
    remoteVideos,
    remoteVideoStreams: remoteVideos.map((v) => v.stream),
    remoteStream: remoteVideos.find((v) => v.kind === 'camera')?.stream ?? null,
    remoteScreenStream: remoteVideos.find((v) => v.kind === 'screen')?.stream ?? null,
  };
}

export const log = (...args: unknown[]) => console.log('[WebRTC]', ...args);
export const fail = (text: string, error: unknown) => console.error(`[WebRTC] ${text}`, error);
