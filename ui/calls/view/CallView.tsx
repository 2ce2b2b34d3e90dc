// The call view: header, the tile strip and the stage, the participant panel and the control bar.
// Renders its view model only.
import { useEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { Avatar } from '../../core/kit/Avatar';
import { ScreenSourcePicker } from '../screen/ScreenSourcePicker';
import { PercentSlider } from './PercentSlider';
import type { CallViewModel } from './useCallView';
import './callView.css';

function Video({ stream }: { stream: MediaStream }) {
  const ref = useRef<HTMLVideoElement>(null);
  useEffect(() => {
    if (ref.current) ref.current.srcObject = stream;
  }, [stream]);
  return <video ref={ref} autoPlay playsInline muted />;
}

function ControlButton({ title, onClick, state, dot, children }: { title: string; onClick(): void; state?: 'danger' | 'accent'; dot?: boolean; children: string }) {
  return (
    <button type="button" className={`call-ctl${state ? ` ${state}` : ''}`} title={title} aria-label={title} onClick={onClick}>
      {children}
      {dot && <span className="call-ctl-dot" aria-hidden="true" />}
    </button>
  );
}

/** Another member's voice for this listener alone: a mute switch and a volume slider (media server only). */
function MemberAudio({ vm, userId }: { vm: CallViewModel; userId: number }) {
  const [, rerender] = useState(0);
  const audio = vm.memberAudio(userId);
  if (!audio) return null;
  return (
    <span className="call-member-audio">
      <button type="button" className={`call-member-mute${audio.muted ? ' muted' : ''}`} title={audio.muted ? 'Включить звук участника' : 'Заглушить участника'} onClick={() => vm.toggleMemberMuted(userId)}>
        {audio.muted ? '🔇' : '🔊'}
      </button>
      <PercentSlider
        value={audio.volume}
        label="Громкость участника"
        onChange={(percent) => {
          vm.setMemberVolume(userId, percent);
          rerender((n) => n + 1);
        }}
      />
    </span>
  );
}

/** Voice channels add their music: a panel above the controls and a button that opens its picker. */
export interface CallViewMusic {
  panel: ReactNode;
  open(): void;
  /** Music is set for the channel: the button is lit while it is. */
  playing: boolean;
}

export function CallView({ vm, music }: { vm: CallViewModel; music?: CallViewMusic }) {
  const [, rerender] = useState(0);
  return (
    <div className="call-view" data-testid="call-view">
      <header className="call-head">
        <span aria-hidden="true">📞</span>
        <span className="call-title">{vm.title}</span>
        {vm.connected && (
          <span className="call-connected">
            <span className="call-dot" />
            Подключён
          </span>
        )}
        {vm.connectionFailed && (
          <span className="call-failed" role="alert" data-testid="call-failed">
            Не удалось установить соединение: собеседник недоступен ни напрямую, ни через сервер-посредник
          </span>
        )}
      </header>
      <div className="call-body">
        {vm.gridColumns !== null && (
          <div className="call-grid" data-testid="call-grid" style={{ '--call-grid-columns': vm.gridColumns } as CSSProperties}>
            {vm.tiles.map((tile) => (
              <div key={tile.key} className="call-grid-tile" data-tile={tile.key}>
                <Video stream={tile.stream} />
                {tile.screen && <span className="call-live">LIVE</span>}
                <span className="call-label">{tile.label}</span>
              </div>
            ))}
          </div>
        )}
        {vm.gridColumns === null && vm.tiles.length > 0 && (
          <div className="call-strip">
            {vm.tiles.map((tile) => (
              <button key={tile.key} type="button" className={`call-thumb${tile.key === vm.selectedKey ? ' selected' : ''}`} data-tile={tile.key} onClick={() => vm.select(tile.key)}>
                <Video stream={tile.stream} />
                {tile.screen && <span className="call-live">LIVE</span>}
                <span className="call-label">{tile.label}</span>
              </button>
            ))}
          </div>
        )}
        <div className="call-stage" hidden={vm.gridColumns !== null}>
          {vm.stage ? (
            <>
              <Video stream={vm.stage.stream} />
              <span className="call-label">{vm.stage.label}</span>
            </>
          ) : (
            <div className="call-novideo">
              <span aria-hidden="true">📞</span>
              <div>Нет видео</div>
              <div className="call-hint">Включите камеру или демонстрацию экрана</div>
            </div>
          )}
        </div>
        <aside className="call-people" data-testid="call-participants">
          <div className="call-people-title">Участники — {vm.participants.length}</div>
          {vm.participants.map((p) => (
            <div key={p.userId} className="call-person" data-user-id={p.userId}>
              <span className={`call-avatar${p.isSpeaking ? ' speaking' : ''}`}>
                <Avatar path={p.avatar} name={p.nickname} fallback="U" size={30} />
              </span>
              <span className="call-nick">{p.nickname}</span>
              {p.isMuted && (
                <span className="call-icon muted" title="Микрофон выключен">
                  🎙̸
                </span>
              )}
              {p.isCameraOff && (
                <span className="call-icon" title="Камера выключена">
                  📷̸
                </span>
              )}
              <MemberAudio vm={vm} userId={p.userId} />
            </div>
          ))}
        </aside>
      </div>
      {vm.volumesOpen && (
        <div className="call-volumes">
          <div className="call-volumes-title">Демо-аудио</div>
          {vm.screenAudio.map((s, index) => (
            <label key={s.key} className="call-volume-row">
              Поток {index + 1}
              <PercentSlider
                value={s.volume}
                onChange={(percent) => {
                  vm.setScreenAudioVolume(s.key, percent);
                  rerender((n) => n + 1);
                }}
              />
              {s.volume}%
            </label>
          ))}
        </div>
      )}
      {music?.panel}
      {vm.picker && <ScreenSourcePicker {...vm.picker} />}
      <div className="call-controls">
        <ControlButton title={vm.isMuted ? 'Включить микрофон' : 'Выключить микрофон'} state={vm.isMuted ? 'danger' : undefined} onClick={vm.toggleMute}>
          🎙
        </ControlButton>
        <ControlButton title={vm.isDeafened ? 'Включить звук' : 'Выключить звук'} state={vm.isDeafened ? 'danger' : undefined} onClick={vm.toggleDeafen}>
          🎧
        </ControlButton>
        <ControlButton title={vm.isCameraOff ? 'Включить камеру' : 'Выключить камеру'} state={vm.isCameraOff ? 'danger' : undefined} onClick={vm.toggleCamera}>
          📷
        </ControlButton>
        <ControlButton title={vm.isScreenSharing ? 'Остановить демонстрацию' : 'Демонстрация экрана'} state={vm.isScreenSharing ? 'accent' : undefined} onClick={vm.toggleScreen}>
          🖥
        </ControlButton>
        {vm.screenAudio.length > 0 && (
          <ControlButton title="Громкость трансляции" onClick={vm.toggleVolumes}>
            🔉
          </ControlButton>
        )}
        {music && (
          <ControlButton title="Музыка" state={music.playing ? 'accent' : undefined} dot={music.playing} onClick={music.open}>
            🎵
          </ControlButton>
        )}
        {vm.minimise && (
          <ControlButton title="Свернуть в чат" onClick={vm.minimise}>
            💬
          </ControlButton>
        )}
        <ControlButton title="Отключиться" state="danger" onClick={vm.disconnect}>
          ✕
        </ControlButton>
      </div>
    </div>
  );
}
