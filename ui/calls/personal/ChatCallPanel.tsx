// The call panel above the messages of the partner's chat while the call with that partner is on:
// expanded (time, tiles, status, controls) or compact (one bar).
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useShell } from '../../core/session/ShellContext';
import { callStatusLine, chatCallTiles, formatCallDuration, type PanelTile } from '../personalCallModel';
import { useCallState } from '../useCallState';
import { usePersonalCalls } from '../usePersonalCalls';
import { useScreenShareToggle } from '../screen/useScreenShareToggle';
import { PercentSlider } from '../view/PercentSlider';
import { useRoom } from '../useRoom';
import { useCallDuration } from './useCallDuration';
import './personalCall.css';

/** Tiles of this side: they carry its microphone state. */
const OWN_TILES = new Set(['own-camera', 'own-screen']);

/** The volume of the partner's shared-screen sound, 0 to 100 %, on a vertical slider. */
function ScreenSoundVolume({ volume, onChange }: { volume: number; onChange(percent: number): void }) {
  const [open, setOpen] = useState(false);
  return (
    <div className="chat-call-volume">
      <button type="button" title={`Громкость трансляции: ${volume}%`} aria-label={`Громкость трансляции: ${volume}%`} aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        {volume === 0 ? '🔇' : '🔊'}
      </button>
      {open && (
        <PercentSlider className="chat-call-volume-slider" value={volume} label="Громкость трансляции" onChange={onChange} />
      )}
    </div>
  );
}

function TileVideo({ tile, micOff, screenSound }: { tile: PanelTile; micOff: boolean; screenSound: ReactNode }) {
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
      {micOff && (
        <span className="chat-call-mic-off" title="Микрофон выключен" aria-label="Микрофон выключен">
          <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2.2" aria-hidden="true">
            <path d="M1 1l22 22M9 9v3a3 3 0 0 0 5.1 2.1M15 9.3V4a3 3 0 0 0-5.9-.6M17 16.9A7 7 0 0 1 5 12v-2m14 0v2c0 .8-.1 1.5-.4 2.2M12 19v4" />
          </svg>
        </span>
      )}
      {screenSound}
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
  // The first stream of the partner's screen sound; its volume lives in the room connection.
  const screenAudioKey = state.remoteScreenAudioIds[0] ?? null;
  const [, rerender] = useState(0);
  const screenVolume = screenAudioKey ? Math.round(room.getScreenAudioVolume(screenAudioKey) * 100) : 100;
  const setScreenVolume = (percent: number) => {
    if (!screenAudioKey) return;
    room.setScreenAudioVolume(screenAudioKey, percent / 100);
    rerender((n) => n + 1);
  };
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
            <TileVideo
              key={tile.key}
              tile={tile}
              micOff={state.isMuted && OWN_TILES.has(tile.key)}
              screenSound={tile.key === 'partner-screen' && screenAudioKey ? <ScreenSoundVolume volume={screenVolume} onChange={setScreenVolume} /> : null}
            />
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
