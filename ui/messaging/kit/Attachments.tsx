// The attachments of a message: picture with its full-screen viewer, file link with its size,
// video player and voice player with its cached waveform (music cards come from the music pages).
import { useEffect, useRef, useState, type PointerEvent } from 'react';
import { servicePathUrl } from '../../core/api';
import { downloadLabel, useHostDownload } from '../../core/downloads';
import { barPixels, formatClock, formatSize, placeholderBar, WAVE_BARS, type KitMessage } from './model';
import { useWaveform } from './waveform';

export function ImageAttachment({ message, maxHeight = 360 }: { message: KitMessage; maxHeight?: number }) {
  const [open, setOpen] = useState(false);
  const url = servicePathUrl(message.attachmentUrl);
  return (
    <>
      <img className="kit-image" src={url} alt={message.attachmentName} style={{ maxHeight }} loading="lazy" onClick={() => setOpen(true)} />
      {open && (
        <div className="kit-viewer" role="dialog" aria-label="Просмотр изображения" onClick={() => setOpen(false)}>
          <img src={url} alt={message.attachmentName} />
        </div>
      )}
    </>
  );
}

/** A file link: in the host the file is saved where the user chooses, with its progress beside it. */
export function FileAttachment({ message }: { message: KitMessage }) {
  const url = servicePathUrl(message.attachmentUrl);
  const download = useHostDownload(url);
  const label = downloadLabel(download.progress);
  return (
    <a
      className="kit-file"
      href={url}
      download={message.attachmentName || undefined}
      target="_blank"
      rel="noreferrer"
      onClick={
        download.inHost && url
          ? (event) => {
              event.preventDefault();
              download.save(message.attachmentName || 'file');
            }
          : undefined
      }
    >
      <span className="kit-file-icon" aria-hidden="true">📎</span>
      <span className="kit-file-name">{message.attachmentName || 'Файл'}</span>
      {message.attachmentSize > 0 && <span className="kit-file-size">{formatSize(message.attachmentSize)}</span>}
      {label && (
        <span className="kit-file-progress" data-testid="download-progress" data-state={download.progress?.state}>
          {label}
        </span>
      )}
    </a>
  );
}

const CONTROLS_HIDE_MS = 2000;

export function VideoAttachment({ message }: { message: KitMessage }) {
  const video = useRef<HTMLVideoElement>(null);
  const [failed, setFailed] = useState(false);
  const [playing, setPlaying] = useState(false);
  const [controls, setControls] = useState(true);
  const [progress, setProgress] = useState(0);
  // Videos start silent; the player's own button gives them their sound.
  const [muted, setMuted] = useState(true);
  const hideTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(hideTimer.current), []);
  const showControls = () => {
    setControls(true);
    clearTimeout(hideTimer.current);
    hideTimer.current = setTimeout(() => video.current && !video.current.paused && setControls(false), CONTROLS_HIDE_MS);
  };
  if (failed) return <div className="kit-video-error">Не удалось загрузить видео</div>;
  return (
    <div className="kit-video" onPointerMove={showControls}>
      <video
        ref={video}
        src={servicePathUrl(message.attachmentUrl)}
        muted={muted}
        playsInline
        preload="metadata"
        onError={() => setFailed(true)}
        onPlay={() => {
          setPlaying(true);
          showControls();
        }}
        onPause={() => {
          setPlaying(false);
          setControls(true);
        }}
        onTimeUpdate={(event) => setProgress(event.currentTarget.currentTime / (event.currentTarget.duration || 1))}
        onClick={(event) => (event.currentTarget.paused ? void event.currentTarget.play() : event.currentTarget.pause())}
        onDoubleClick={(event) => (document.fullscreenElement ? void document.exitFullscreen() : void event.currentTarget.requestFullscreen?.())}
      />
      {controls && (
        <div className="kit-video-controls">
          <span aria-hidden="true">{playing ? '❚❚' : '▶'}</span>
          <input
            type="range"
            min={0}
            max={1}
            step={0.001}
            value={progress}
            aria-label="Перемотка"
            onChange={(event) => {
              const v = video.current;
              if (v && v.duration) v.currentTime = Number(event.target.value) * v.duration;
            }}
          />
          <button type="button" className="kit-video-sound" title={muted ? 'Включить звук' : 'Выключить звук'} aria-label={muted ? 'Включить звук' : 'Выключить звук'} onClick={() => setMuted((m) => !m)}>
            {muted ? '🔇' : '🔊'}
          </button>
        </div>
      )}
    </div>
  );
}

/**
 * A voice message: play/pause, 32 bars, elapsed and total time, seek by click or drag. `onFirstPlay`
 * runs on the first play of an incoming unlistened message (the listened receipt).
 */
export function VoicePlayer({ message, unlistened, onFirstPlay }: { message: KitMessage; unlistened: boolean; onFirstPlay?: () => void }) {
  const url = servicePathUrl(message.attachmentUrl);
  const wave = useWaveform(url, message.attachmentSize);
  const audio = useRef<HTMLAudioElement>(null);
  const [playing, setPlaying] = useState(false);
  const [position, setPosition] = useState(0);
  const [elementDuration, setElementDuration] = useState(0);
  const reported = useRef(false);
  // A recorded WebM says Infinity until played through: the decoded length wins.
  const duration = wave?.duration || (Number.isFinite(elementDuration) ? elementDuration : 0);
  const fraction = duration > 0 ? Math.min(1, position / duration) : 0;

  const toggle = () => {
    const element = audio.current;
    if (!element) return;
    if (!element.paused) {
      element.pause();
      return;
    }
    if (unlistened && !reported.current) {
      reported.current = true;
      onFirstPlay?.();
    }
    void element.play().catch(() => setPlaying(false));
  };
  const seek = (event: PointerEvent<HTMLDivElement>) => {
    const element = audio.current;
    if (!element || duration <= 0) return;
    const box = event.currentTarget.getBoundingClientRect();
    element.currentTime = Math.max(0, Math.min(1, (event.clientX - box.left) / box.width)) * duration;
    setPosition(element.currentTime);
  };

  return (
    <div className="kit-voice" data-testid="voice-player">
      <button type="button" className="kit-voice-play" aria-label={playing ? 'Пауза' : 'Воспроизвести'} onClick={toggle}>
        {playing ? '❚❚' : '▶'}
      </button>
      <div
        className="kit-voice-wave"
        onPointerDown={(event) => {
          event.currentTarget.setPointerCapture(event.pointerId);
          seek(event);
        }}
        onPointerMove={(event) => event.buttons === 1 && seek(event)}
      >
        {Array.from({ length: WAVE_BARS }, (_, t) => (
          <span
            key={t}
            className={`kit-voice-bar${t / WAVE_BARS < fraction ? ' played' : ''}`}
            style={{ height: barPixels(wave ? wave.bars[t] : placeholderBar(t)) }}
          />
        ))}
      </div>
      <span className="kit-voice-time">
        {formatClock(position)} / {formatClock(duration)}
      </span>
      {unlistened && <span className="kit-voice-unlistened" aria-label="Не прослушано" />}
      <audio
        ref={audio}
        src={url}
        preload="metadata"
        onPlay={() => setPlaying(true)}
        onPause={() => setPlaying(false)}
        onEnded={() => {
          setPlaying(false);
          setPosition(0);
        }}
        onLoadedMetadata={(event) => setElementDuration(event.currentTarget.duration)}
        onTimeUpdate={(event) => setPosition(event.currentTarget.currentTime)}
      />
    </div>
  );
}
