// The bar at the top of the main column while a call or a voice channel is on: a click goes to it;
// its buttons switch the microphone and the sound, and disconnect everything.
import { useShell } from '../core/session/ShellContext';
import { useCallState } from './useCallState';
import { usePersonalCalls } from './usePersonalCalls';
import { useRoom } from './useRoom';
import './personal/personalCall.css';

export function CallBar() {
  const shell = useShell();
  const call = useCallState();
  const calls = usePersonalCalls();
  const { state, room } = useRoom();
  const { activeSessionId, callPartner, voiceChannel, deafened } = call;
  if (!activeSessionId && !voiceChannel) return null;

  const [name, place] = voiceChannel ? [voiceChannel.channelName, voiceChannel.serverName] : ['Звонок', 'Личный звонок'];
  const open = () => {
    if (voiceChannel) shell.openServer(voiceChannel.serverId);
    else if (callPartner) shell.openChat(callPartner.userId, callPartner.nickname);
    else shell.openCallView(state.roomId ?? '');
  };
  const micTitle = state.isMuted ? 'Включить микрофон' : 'Выключить микрофон';
  const soundTitle = deafened ? 'Включить звук' : 'Отключить звук';
  const button = (title: string, label: string, action: () => void, pressed?: boolean) => (
    <button
      type="button"
      className="call-bar-button"
      title={title}
      aria-label={title}
      aria-pressed={pressed}
      onClick={(event) => {
        event.stopPropagation();
        action();
      }}
    >
      {label}
    </button>
  );

  return (
    <div className="call-bar" role="button" tabIndex={0} onClick={open} data-testid="call-bar">
      <span className="call-bar-dot" />
      <span className="call-bar-label">
        {state.connectionFailed ? 'Не удалось соединиться' : 'Подключено'} · {name} · {place}
      </span>
      <span className="call-bar-buttons">
        {button(micTitle, '🎙', room.toggleMute, state.isMuted)}
        {button(soundTitle, '🎧', call.toggleDeafen, deafened)}
        {button('Отключиться', 'Выйти', calls.hangUpAll)}
      </span>
    </div>
  );
}
