// The call panel above the messages of the partner's chat while the call with that partner is on:
// expanded (time, tiles, status, controls) or compact (one bar).
import { useEffect, useRef, useState } from 'react';
import { useShell } from '../../core/shell/ShellContext';
import { callStatusLine, chatCallTiles, formatCallDuration, type PanelTile } from '../personalCallModel';
import { useCallState } from '../useCallState';
import { usePersonalCalls } from '../usePersonalCalls';
import { useScreenShareToggle } from '../screen/useScreenShareToggle';
import { useRoom } from '../useRoom';
import { useCallDuration } from './useCallDuration';
import './personalCall.css';

function TileVideo({ tile }: { tile: PanelTile }) {
  const ref = useRef<HTMLVideoElement>(null);
  useEffect(() => {
    if (ref.current && ref.current.srcObject !== tile.stream) ref.current.srcObject = tile.stream;
  }, [tile.stream]);
  return (
    <div className="chat-call-tile" data-tile={tile.key}>
      {tile.stream ? (
        <video ref={ref} autoPlay playsInline muted />
      ) : (
        <div className="chat-call-placeholder">
          Вы демонстрируете экран
          <br />
          Собеседник видит трансляцию
        </div>
      )}
      <span className="chat-call-tile-label">{tile.label}</span>
    </div>
  );
}

export function ChatCallPanel({ partnerId }: { partnerId: number }) {
  const shell = useShell();
  const { activeSessionId, callPartner } = useCallState();
  const calls = usePersonalCalls();
  const { state, room } = useRoom();
  const [compact, setCompact] = useState(false);
  const seconds = useCallDuration(state.status);
  const { sharing, toggle: toggleScreen, picker } = useScreenShareToggle(room, state, true);
  if (!activeSessionId || callPartner?.userId !== partnerId) return null;

  const name = callPartner.nickname;
  const status = callStatusLine(state.status);
  const tiles = chatCallTiles({ ...state, partnerName: name });
  const micTitle = state.isMuted ? 'Включить микрофон' : 'Выключить микрофон';
  const cameraTitle = state.isCameraOff ? 'Включить камеру' : 'Выключить камеру';
  const controls = (screenLabels: [string, string]) => (
    <>
      <button type="button" onClick={room.toggleMute} title={micTitle} aria-pressed={state.isMuted}>
        {micTitle}
      </button>
      <button type="button" onClick={() => void room.toggleCamera()} title={cameraTitle}>
        {cameraTitle}
      </button>
      <button type="button" onClick={toggleScreen}>
        {sharing ? screenLabels[1] : screenLabels[0]}
      </button>
    </>
  );

  if (compact) {
    return (
      <div className="chat-call-panel" data-testid="call-panel" data-form="compact">
        <div className="chat-call-compact" role="button" tabIndex={0} onClick={() => setCompact(false)}>
          <span className="chat-call-initial">{name[0]?.toUpperCase()}</span>
          <span className="chat-call-name">{name}</span>
          <span className="chat-call-time">{status ? status.text : formatCallDuration(seconds)}</span>
        </div>
        <div className="chat-call-buttons">
          {controls(['Демонстрация', 'Остановить'])}
          <button type="button" className="danger" onClick={calls.hangUp}>
            Завершить
          </button>
        </div>
        {picker}
      </div>
    );
  }

  const shown = tiles.slice(0, 4);
  return (
    <div className="chat-call-panel" data-testid="call-panel" data-form="expanded">
      <div className="chat-call-compact">
        <span className="chat-call-name">{name}</span>
        <span className="chat-call-time" data-testid="call-time">
          {formatCallDuration(seconds)}
        </span>
      </div>
      {shown.length === 0 ? (
        <div className="chat-call-partner">
          <span className="chat-call-initial">{name[0]?.toUpperCase()}</span>
          <span className="chat-call-name">{name}</span>
          <span className={`chat-call-bars${state.isSpeakingRemote ? ' speaking' : ''}`}>
            <span />
            <span />
            <span />
          </span>
        </div>
      ) : (
        <div className="chat-call-grid" data-count={shown.length}>
          {shown.map((tile) => (
            <TileVideo key={tile.key} tile={tile} />
          ))}
        </div>
      )}
      {status && <div className={`chat-call-status ${status.tone}`}>{status.text}</div>}
      <div className="chat-call-buttons">
        {controls(['Демонстрация экрана', 'Остановить демонстрацию'])}
        <button type="button" onClick={() => setCompact(true)}>
          Свернуть
        </button>
        <button type="button" onClick={() => shell.openCallView(state.roomId ?? '')}>
          На весь экран
        </button>
        <button type="button" className="danger" onClick={calls.hangUp}>
          Завершить
        </button>
        <span className="chat-call-time">{tiles.length}</span>
      </div>
      {picker}
    </div>
  );
}
