// The call slots for a view, with the store's actions.
import { useCallSession } from './useCallSession';
import { useStore } from '../core/store';
import type { CallState, CallStore } from './callState';

export function useCallState(): CallState & Pick<CallStore, 'update' | 'setVoiceChannel' | 'toggleDeafen'> {
  const store = useCallSession().call;
  const state = useStore(store);
  return { ...state, update: store.update, setVoiceChannel: store.setVoiceChannel, toggleDeafen: store.toggleDeafen };
}
