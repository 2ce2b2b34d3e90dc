// View model of the call view: tiles and the stage, the participant panel, the control bar and the
// screen-audio volumes, from the room connection and what the owner passes in. Holds no call logic:
// actions go to the room connection and the owner's handlers.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useRoom } from '../useRoom';
import { gridColumns } from '../mediaServer/model';
import { callTiles, remoteName, stageTile, type CallParticipant } from '../model';
import type { ScreenChoice } from '../screen/useScreenSourcePicker';

export interface CallViewOwner {
  /** Title in the header. */
  title: string;
  participants: CallParticipant[];
  ownId: number;
  onDisconnect(): void;
  /** Given only where the call can shrink into its chat. */
  onMinimise?(): void;
  /** Told after the own screen share starts or stops (voice channels tell the hub). */
  onScreenShareChange?(sharing: boolean): void;
}

export function useCallView(owner: CallViewOwner) {
  const { state, room } = useRoom();
  const [selectedKey, setSelectedKey] = useState<string | null>(null);
  const [volumesOpen, setVolumesOpen] = useState(false);
  const [pickerOpen, setPickerOpen] = useState(false);
  const partnerName = remoteName(owner.participants, owner.ownId);
  const tiles = useMemo(
    () =>
      callTiles({
        localStream: state.localStream,
        isCameraOff: state.isCameraOff,
        screenStream: state.screenStream,
        remoteVideos: state.remoteVideos,
        remoteNativeScreenStream: state.remoteNativeScreenStream,
        remoteName: partnerName,
        nameOf: (userId) => owner.participants.find((p) => p.userId === userId)?.nickname,
      }),
    [state.localStream, state.isCameraOff, state.screenStream, state.remoteVideos, state.remoteNativeScreenStream, partnerName, owner.participants],
  );
  const stage = stageTile(tiles, selectedKey);

  // The owner hears of the end of a share it was told of, however it ended (the button, the
  // system's own stop control, a closed source or the room ending).
  const announced = useRef(false);
  const { onScreenShareChange } = owner;
  useEffect(() => {
    if (state.isScreenSharing || !announced.current) return;
    announced.current = false;
    onScreenShareChange?.(false);
  }, [state.isScreenSharing, onScreenShareChange]);

  const toggleScreen = () => (state.isScreenSharing ? room.stopScreenShare() : setPickerOpen(true));
  /** The call view's picker: a local screen stream of the chosen source, never the host's own sender. */
  const shareChosen = async (choice: ScreenChoice) => {
    setPickerOpen(false);
    await room.startScreenShare({ audio: choice.audio, sourceId: choice.sourceId });
    if (!room.getSnapshot().isScreenSharing) return;
    announced.current = true;
    onScreenShareChange?.(true);
  };

  return {
    title: owner.title,
    connected: state.status === 'connected',
    /** The connection to the partner failed (no direct path and no relay). */
    connectionFailed: state.connectionFailed,
    /** Thumbnails in order, the selected key, and the tile on the stage. */
    tiles,
    selectedKey: stage?.key ?? null,
    stage,
    select: setSelectedKey,
    participants: owner.participants,
    /**
     * Through the media server many videos come at once: all of them in a grid of this many
     * columns instead of the stage and strip (null: stage and strip).
     */
    gridColumns: state.mediaServer && tiles.length > 1 ? gridColumns(tiles.length) : null,
    /** Each other member's voice for this listener alone (media server only): volume 0..100 and mute. */
    memberAudio: state.mediaServer
      ? (userId: number) => (userId === owner.ownId ? null : { volume: Math.round(room.getMemberVolume(userId) * 100), muted: state.mutedUserIds.includes(userId) })
      : () => null,
    setMemberVolume: (userId: number, percent: number) => room.setMemberVolume(userId, percent / 100),
    toggleMemberMuted: room.toggleMemberMuted,
    isDeafened: state.isDeafened,
    toggleDeafen: room.toggleDeafen,
    isMuted: state.isMuted,
    isCameraOff: state.isCameraOff,
    isScreenSharing: state.isScreenSharing,
    toggleMute: room.toggleMute,
    toggleCamera: () => void room.toggleCamera(),
    toggleScreen,
    /** The screen-source picker while it is open. */
    picker: pickerOpen ? { onConfirm: (choice: ScreenChoice) => void shareChosen(choice), onCancel: () => setPickerOpen(false) } : null,
    disconnect: owner.onDisconnect,
    minimise: owner.onMinimise,
    /** Remote screen-audio streams with their volumes (0..100). */
    screenAudio: state.remoteScreenAudioIds.map((key) => ({ key, volume: Math.round(room.getScreenAudioVolume(key) * 100) })),
    setScreenAudioVolume: (key: string, percent: number) => room.setScreenAudioVolume(key, percent / 100),
    volumesOpen: volumesOpen && state.remoteScreenAudioIds.length > 0,
    toggleVolumes: () => setVolumesOpen((open) => !open),
  };
}

export type CallViewModel = ReturnType<typeof useCallView>;
