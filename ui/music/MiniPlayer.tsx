// The mini player at the top of every page but the music page, with its expanded panel; renders
// useMiniPlayer only.
import { useEffect, useRef } from 'react';
import { startClefs } from './clefs';
import { Cover } from './Cover';
import { CloseIcon, HeartIcon, NextIcon, PauseIcon, PlayIcon, PrevIcon, QueueIcon, VolumeIcon } from './icons';
import { formatTime } from './model';
import { useMiniPlayer } from './useMiniPlayer';
import { usePlayerProgress } from './usePlayer';
import { useSeekBar } from './useSeekBar';
import './music.css';
import './mini.css';

type Vm = ReturnType<typeof useMiniPlayer>;

function Controls({ vm }: { vm: Vm }) {
  const playing = vm.state.isPlaying;
  return (
    <div className="mp-mini-controls">
      <button type="button" className="mp-icon" title="Предыдущий" aria-label="Предыдущий" onClick={vm.player.playPrev}>
        <PrevIcon />
      </button>
      <button type="button" className="mp-mini-play" title={playing ? 'Пауза' : 'Играть'} aria-label={playing ? 'Пауза' : 'Играть'} onClick={vm.player.togglePlay}>
        {playing ? <PauseIcon size={16} /> : <PlayIcon size={16} />}
      </button>
      <button type="button" className="mp-icon" title="Следующий" aria-label="Следующий" onClick={vm.player.playNext}>
        <NextIcon />
      </button>
    </div>
  );
}

/** Elapsed and total time around the seek bar; the only part that re-renders every frame. */
function SeekRow({ vm }: { vm: Vm }) {
  const { currentTime, duration, progress } = usePlayerProgress();
  const bar = useSeekBar((fraction) => duration > 0 && vm.player.seek(fraction * duration));
  return (
    <div className="mp-mini-seek">
      <span className="mp-mono">{formatTime(currentTime)}</span>
      <div className="mp-progress" {...bar.handlers}>
        <div className="mp-progress-fill" style={{ width: `${progress * 100}%` }} />
        {bar.hover !== null && duration > 0 && (
          <span className="mp-mini-hint mp-mono" style={{ left: `${bar.hover * 100}%` }}>
            {formatTime(bar.hover * duration)}
          </span>
        )}
      </div>
      <span className="mp-mono">{formatTime(duration)}</span>
    </div>
  );
}

function Volume({ vm }: { vm: Vm }) {
  return (
    <div className="mp-mini-volume">
      <button type="button" className="mp-icon" title="Громкость" aria-label="Громкость" onClick={vm.toggleMute}>
        <VolumeIcon volume={vm.state.volume} />
      </button>
      <input type="range" min={0} max={1} step={0.01} value={vm.state.volume} aria-label="Громкость" onChange={(e) => vm.player.setVolume(Number(e.target.value))} />
    </div>
  );
}

export function MiniPlayer() {
  const vm = useMiniPlayer();
  const coverHost = useRef<HTMLDivElement>(null);
  const playing = vm.state.isPlaying;

  useEffect(() => {
    if (!playing || !coverHost.current) return;
    return startClefs(coverHost.current);
  }, [playing, vm.track]);

  if (!vm.track) return null;
  const track = vm.track;
  return (
    <div className="mp-mini" data-track={track.id}>
      <div className="mp-mini-bar">
        <div className="mp-mini-cover" ref={coverHost}>
          <Cover track={track} size={40} />
        </div>
        <button type="button" className="mp-mini-names" onClick={vm.toggleExpanded} aria-expanded={vm.expanded}>
          <span className="mp-mini-title">{track.title}</span>
          <span className="mp-mini-artist">{track.artist}</span>
        </button>
        <Controls vm={vm} />
        <SeekRow vm={vm} />
        <button
          type="button"
          className={`mp-icon${vm.faved ? ' on' : ''}`}
          title={vm.faved ? 'Убрать из избранного' : 'В избранное'}
          aria-label={vm.faved ? 'Убрать из избранного' : 'В избранное'}
          onClick={vm.toggleFav}
        >
          <HeartIcon filled={vm.faved} />
        </button>
        <button type="button" className={`mp-icon${vm.expanded ? ' on' : ''}`} title="Очередь воспроизведения" aria-label="Очередь воспроизведения" onClick={vm.toggleExpanded}>
          <QueueIcon />
        </button>
        <Volume vm={vm} />
        <button type="button" className="mp-icon" title="Закрыть плеер" aria-label="Закрыть плеер" onClick={vm.close}>
          <CloseIcon />
        </button>
      </div>
      {vm.expanded && (
        <div className="mp-mini-panel">
          <div className="mp-mini-panel-now">
            <Cover track={track} size={180} />
            <div className="mp-mini-panel-title">{track.title}</div>
            <div className="mp-dim">{track.artist}</div>
            <SeekRow vm={vm} />
            <Controls vm={vm} />
            <Volume vm={vm} />
          </div>
          <div className="mp-mini-panel-next">
            <div className="mp-mini-panel-head">Далее</div>
            {vm.upcoming.length === 0 && <div className="mp-dim">Очередь пуста</div>}
            {vm.upcoming.map((next, i) => (
              <button key={`${next.id}:${i}`} type="button" className="mp-mini-next" onClick={() => vm.playUpcoming(i)}>
                <Cover track={next} size={36} />
                <span className="mp-mini-names-static">
                  <span className="mp-mini-title">{next.title}</span>
                  <span className="mp-mini-artist">{next.artist}</span>
                </span>
                <span className="mp-dim mp-mono">{next.duration}</span>
              </button>
            ))}
          </div>
        </div>
      )}
    </div>
  );
}
