// The channel-music widget above the call view's controls: a pill while collapsed, the full player
// while pointed at (collapsing 150 ms after the pointer leaves). Renders its model only, apart from
// the 500 ms tick of the elapsed position.
import { useEffect, useRef, useState } from 'react';
import { Cover } from '../../music/Cover';
import { formatTime } from '../../music/model';
import type { ChannelMusicModel } from './useChannelMusic';

const COLLAPSE_DELAY_MS = 150;
const TICK_MS = 500;

function Equaliser({ bars, playing }: { bars: number; playing: boolean }) {
  return (
    <span className={`cm-eq${playing ? ' playing' : ''}`} aria-hidden="true">
      {Array.from({ length: bars }, (_, i) => (
        <span key={i} style={{ animationDelay: `${i * 0.12}s` }} />
      ))}
    </span>
  );
}

export function TrackNames({ track }: { track: { title: string; artist: string } }) {
  return (
    <span className="cm-names">
      <span className="cm-title">{track.title}</span>
      <span className="cm-artist">{track.artist}</span>
    </span>
  );
}

/** The current time, re-read every 500 ms while the position moves. */
function useTicking(moving: boolean) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    setNow(Date.now());
    if (!moving) return;
    const timer = setInterval(() => setNow(Date.now()), TICK_MS);
    return () => clearInterval(timer);
  }, [moving]);
  return now;
}

export function ChannelMusicWidget({ music }: { music: ChannelMusicModel }) {
  const { entry, paused, duration } = music.state;
  const [expanded, setExpanded] = useState(false);
  const collapseTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const now = useTicking(Boolean(entry?.startedAtMs) && !paused);
  useEffect(() => () => clearTimeout(collapseTimer.current), []);
  if (!entry) return null;

  const elapsed = music.elapsedAt(now);
  const fraction = duration > 0 ? Math.min(1, elapsed / duration) : 0;
  const cover = { id: entry.trackId, coverUrl: entry.coverUrl, artist: entry.artist, title: entry.title };
  const enter = () => {
    clearTimeout(collapseTimer.current);
    setExpanded(true);
  };
  const leave = () => {
    clearTimeout(collapseTimer.current);
    collapseTimer.current = setTimeout(() => setExpanded(false), COLLAPSE_DELAY_MS);
  };

  return (
    <div className={`cm-widget${expanded ? ' expanded' : ''}`} data-testid="channel-music-widget" data-paused={paused ? '1' : '0'} data-elapsed={elapsed.toFixed(2)} onMouseEnter={enter} onMouseLeave={leave}>
      {!expanded ? (
        <div className="cm-pill">
          <Cover track={cover} size={32} />
          <TrackNames track={entry} />
          <Equaliser bars={3} playing={!paused} />
          <span className="cm-line" style={{ width: `${fraction * 100}%` }} />
        </div>
      ) : (
        <div className="cm-full">
          <div className="cm-top">
            <Cover track={cover} size={64} />
            <TrackNames track={entry} />
            <Equaliser bars={5} playing={!paused} />
            <button type="button" className="cm-stop" title="Остановить" aria-label="Остановить" onClick={music.stop}>
              ■
            </button>
          </div>
          <div
            className="cm-bar"
            role="slider"
            aria-label="Позиция"
            aria-valuemin={0}
            aria-valuemax={Math.round(duration)}
            aria-valuenow={Math.round(elapsed)}
            tabIndex={0}
            onClick={(event) => {
              const box = event.currentTarget.getBoundingClientRect();
              music.seek(box.width > 0 ? (event.clientX - box.left) / box.width : 0);
            }}
          >
            <span style={{ width: `${fraction * 100}%` }} />
          </div>
          <div className="cm-times">
            <span data-testid="channel-music-elapsed">{formatTime(elapsed)}</span>
            <span>{formatTime(duration)}</span>
          </div>
          <div className="cm-buttons">
            <button type="button" title="Предыдущий" aria-label="Предыдущий" onClick={music.previous}>
              ⏮
            </button>
            <button type="button" className="cm-play" title={paused ? 'Продолжить' : 'Пауза'} aria-label={paused ? 'Продолжить' : 'Пауза'} onClick={music.togglePause}>
              {paused ? '▶' : '⏸'}
            </button>
            <button type="button" title="Следующий" aria-label="Следующий" onClick={music.next}>
              ⏭
            </button>
          </div>
          <label className="cm-volume">
            🔊
            <input type="range" min={0} max={1} step={0.01} value={music.volume} aria-label="Громкость" onChange={(event) => music.setVolume(Number(event.target.value))} />
            {Math.round(music.volume * 100)}%
          </label>
          {music.upNext.length > 0 && (
            <div className="cm-next">
              <div className="cm-next-title">Далее</div>
              {music.upNext.map((track) => (
                <button key={track.id} type="button" className="cm-next-row" onClick={() => music.play(track)}>
                  <Cover track={track} size={24} />
                  <TrackNames track={track} />
                </button>
              ))}
            </div>
          )}
        </div>
      )}
    </div>
  );
}
