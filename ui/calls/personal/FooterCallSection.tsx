// The call section of the sidebar footer while a call or a voice channel is on: quality, state, title,
// speaking, hang-up and the media buttons.
import { roundTripLevel } from '../personalCallModel';
import { useCallState } from '../useCallState';
import { usePersonalCalls } from '../usePersonalCalls';
import { useRoom } from '../useRoom';
import { useScreenShareToggle } from '../screen/useScreenShareToggle';
import { useRoundTrip } from './useRoundTrip';
import './personalCall.css';

export function FooterCallSection() {
  const { activeSessionId, callPartner, voiceChannel } = useCallState();
  const calls = usePersonalCalls();
  const { state, room } = useRoom();
  const active = activeSessionId !== null || voiceChannel !== null;
  const rtt = useRoundTrip(room, active);
  const screen = useScreenShareToggle(room, state, activeSessionId !== null);
  if (!active) return null;
  const title = voiceChannel ? `${voiceChannel.channelName} / ${voiceChannel.serverName}` : `Звонок · ${callPartner?.nickname ?? ''}`;
  const linked = state.status === 'connected' || state.status === 'waiting';
  return (
    <div className="footer-call" data-testid="footer-call">
      <div className="footer-call-row">
        <span className={`footer-call-rtt ${roundTripLevel(rtt)}`} title="Задержка" data-testid="footer-call-rtt">
          {rtt === null ? '—' : `${rtt} мс`}
        </span>
        <span className={`footer-call-state${state.connectionFailed ? ' failed' : ''}`} data-testid="footer-call-state">
          {state.connectionFailed ? 'Не удалось соединиться' : linked ? 'Голосовая связь подключена' : 'Соединение…'}
        </span>
        <span className={`footer-call-speaking${state.isSpeakingLocal || state.isSpeakingRemote ? ' active' : ''}`} />
      </div>
      <div className="footer-call-title">{title}</div>
      <div className="chat-call-buttons">
        <button type="button" onClick={() => void room.toggleCamera()} title={state.isCameraOff ? 'Включить камеру' : 'Выключить камеру'}>
          📷
        </button>
        <button type="button" onClick={screen.toggle} title={screen.sharing ? 'Остановить демонстрацию' : 'Демонстрация экрана'} aria-pressed={screen.sharing}>
          🖥
        </button>
        <span className="footer-call-speaking" title="Активность" />
        <button type="button" title="Шумоподавление">
          〰
        </button>
        <button type="button" className="danger" onClick={calls.hangUpAll}>
          Завершить
        </button>
      </div>
      {screen.picker}
    </div>
  );
}
