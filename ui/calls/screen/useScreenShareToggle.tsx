// The screen button of the call panel and of the sidebar's call section: stops whichever share runs,
// or opens the application's source picker and starts the chosen source (inside the host during a
// personal call or in a voice channel on the media server through the host's own sender).
import { useState } from 'react';
import type { RoomConnection, RoomState } from '../roomConnection';
import { ScreenSourcePicker } from './ScreenSourcePicker';
import { shareChosenSource, stopAnyScreenShare } from './shareChoice';
import type { ScreenChoice } from './useScreenSourcePicker';

export function useScreenShareToggle(room: RoomConnection, state: RoomState, personalCall: boolean) {
  const [pickerOpen, setPickerOpen] = useState(false);
  const sharing = state.isScreenSharing || state.isNativeScreenSharing;
  const toggle = () => (sharing ? stopAnyScreenShare(room) : setPickerOpen(true));
  const confirm = (choice: ScreenChoice) => {
    setPickerOpen(false);
    shareChosenSource(room, choice, personalCall).catch((error) => console.warn('[WebRTC] screen share not started:', error));
  };
  const picker = pickerOpen ? <ScreenSourcePicker onConfirm={confirm} onCancel={() => setPickerOpen(false)} /> : null;
  return { sharing, toggle, picker };
}
