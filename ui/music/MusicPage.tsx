// The music page (tab "Музыка"): the visualiser and what plays on the left, the library on the
// right, the player bar below. Renders useMusicPage only.
import { useEffect, useRef } from 'react';
import type { Track } from '../core/api';
import { VISUAL_MODES } from '../core/storage';
import { Cover } from './Cover';
import { HeartIcon, MenuIcon, NextIcon, PauseIcon, PlayIcon, PrevIcon, RepeatIcon, ShuffleIcon, VolumeIcon } from './icons';
import { barLevel, bpmText, CHIPS, formatCount, formatTime, highlightRuns, playCount, positionLabel, trendAt } from './model';
import { MUSIC_SECTIONS, REGIONS, useMusicPage, VISUAL_NAMES, type MusicPageModel } from './useMusicPage';
import { usePlayerProgress } from './usePlayer';
import { useSeekBar } from './useSeekBar';
import { Visualiser } from './Visualiser';
import './music.css';

const VERSION_LINE = 'ZORVANE · v 1.0.18';
const BAR_COUNT = 18;

/** 18 bars on sine curves while playing, at rest otherwise; moved through refs, not renders. */
function FrequencyBars({ playing }: { playing: boolean }) {
  const bars = useRef<(HTMLSpanElement | null)[]>([]);
  useEffect(() => {
    const set = (t: number) => bars.current.forEach((bar, i) => bar && (bar.style.transform = `scaleY(${barLevel(i, t, playing)})`));
    set(0);
    if (!playing) return;
    let frame = requestAnimationFrame(function step(now) {
      set(now / 1000);
      frame = requestAnimationFrame(step);
    });
    return () => cancelAnimationFrame(frame);
  }, [playing]);
  return (
    <div className="mp-bars" aria-hidden="true">
      {Array.from({ length: BAR_COUNT }, (_, i) => (
        <span key={i} ref={(el) => void (bars.current[i] = el)} />
      ))}
    </div>
  );
}

function Highlighted({ text, query }: { text: string; query: string }) {
  return (
    <>
      {highlightRuns(text, query).map((run, i) =>
        run.match ? (
          <mark key={i} className="mp-mark">
            {run.text}
          </mark>
        ) : (
          run.text
        ),
      )}
    </>
  );
}

/** The title with its last word emphasised. */
function Title({ text }: { text: string }) {
  const cut = text.trimEnd().lastIndexOf(' ');
  if (cut < 0) return <em>{text}</em>;
  return (
    <>
      {text.slice(0, cut + 1)}
      <em>{text.slice(cut + 1)}</em>
    </>
  );
}

function NowPlaying({ vm }: { vm: MusicPageModel }) {
  const { currentTrack, isPlaying } = vm.state;
  return (
    <section className="mp-left">
      <Visualiser mode={vm.visualMode} />
      <div className="mp-now">
        <div className="mp-now-label">
          {currentTrack ? (
            <>
              <span className={`mp-dot${isPlaying ? ' live' : ''}`} />
              {isPlaying ? 'Сейчас играет' : 'На паузе'} · <span className="mp-mono">{positionLabel(vm.shown, currentTrack.id)}</span>
            </>
          ) : (
            VERSION_LINE
          )}
        </div>
        {currentTrack ? (
          <>
            <div className="mp-now-artist">
              {currentTrack.artist.toUpperCase()} · <span className="mp-mono">{currentTrack.duration || <TrackLength />}</span>
            </div>
            <h1 className="mp-now-title">
              <Title text={currentTrack.title} />
            </h1>
          </>
        ) : (
          <>
            <h1 className="mp-now-title">
              Выберите <em>трек</em>
            </h1>
            <div className="mp-now-artist">Библиотека готова к воспроизведению</div>
          </>
        )}
        <div className="mp-now-stats">
          <span>
            BPM <b className="mp-mono">{bpmText(currentTrack?.id)}</b>
          </span>
          <span className="mp-badge">{VISUAL_NAMES[vm.visualMode].badge}</span>
        </div>
        <FrequencyBars playing={isPlaying} />
      </div>
    </section>
  );
}

function TrackRow({ vm, track, index, query }: { vm: MusicPageModel; track: Track; index: number; query: string }) {
  const current = vm.isCurrent(track);
  const liked = vm.liked.has(track.id);
  return (
    <div className={`mp-row${current ? ' current' : ''}`} data-track={track.id} onClick={() => vm.playRow(track, index)}>
      <span className="mp-row-num mp-mono">{current && vm.state.isPlaying ? <span className="mp-eq"><i /><i /><i /></span> : String(index + 1).padStart(2, '0')}</span>
      <Cover track={track} size={40} />
      <span className="mp-row-names">
        <span className="mp-row-title">
          <Highlighted text={track.title} query={query} />
        </span>
        <span className="mp-row-artist">
          <Highlighted text={track.artist} query={query} />
        </span>
      </span>
      <span className="mp-row-plays mp-mono">{formatCount(playCount(track.id))}</span>
      <span className="mp-row-duration mp-mono">{track.duration}</span>
      <button
        type="button"
        className={`mp-icon${liked ? ' on' : ''}`}
        title="Лайк"
        aria-label="Лайк"
        aria-pressed={liked}
        onClick={(e) => {
          e.stopPropagation();
          vm.toggleLike(track);
        }}
      >
        <HeartIcon filled={liked} />
      </button>
      <button type="button" className="mp-icon" aria-label="Ещё" onClick={(e) => e.stopPropagation()}>
        <MenuIcon />
      </button>
    </div>
  );
}

function Library({ vm }: { vm: MusicPageModel }) {
  const query = vm.section === 'home' || vm.section === 'favorites' ? vm.query.trim() : '';
  return (
    <>
      {vm.searchable && (
        <div className="mp-search">
          <input
            className="mp-search-input"
            placeholder="Поиск треков, исполнителей, альбомов…"
            value={vm.query}
            onChange={(e) => vm.setQuery(e.target.value)}
            onFocus={vm.onSearchFocus}
            onBlur={vm.onSearchBlur}
          />
          {vm.suggestionsOpen && (
            <div className="mp-suggest" role="listbox">
              {vm.suggestions.length === 0 && <div className="mp-suggest-empty">Ничего не найдено</div>}
              {vm.suggestions.map((s) => (
                <button
                  key={s.kind === 'track' ? `t:${s.track.id}` : `a:${s.artist}`}
                  type="button"
                  className="mp-suggest-item"
                  onMouseDown={(e) => e.preventDefault()}
                  onClick={() => vm.pickSuggestion(s)}
                >
                  <span className="mp-suggest-kind">{s.kind === 'track' ? 'Трек' : 'Исполнитель'}</span>
                  <span className="mp-suggest-text">
                    <Highlighted text={s.kind === 'track' ? `${s.track.title} — ${s.track.artist}` : s.artist} query={vm.query} />
                  </span>
                </button>
              ))}
            </div>
          )}
        </div>
      )}
      <div className="mp-chips">
        {CHIPS.map((chip) => (
          <button key={chip} type="button" className={`mp-chip${vm.chip === chip ? ' on' : ''}`} onClick={() => vm.setChip(chip)}>
            {chip}
          </button>
        ))}
      </div>
      <div className="mp-list-head">
        <span className="mp-mono">{vm.shown.length} ТРЕКОВ</span>
        <span className="mp-list-cols">
          <span>Прослушиваний</span>
          <span>Длит.</span>
        </span>
      </div>
      <div className="mp-list">
        {vm.shown.length === 0 ? (
          <div className="mp-empty">
            <div>Ничего не найдено</div>
            <div className="mp-dim">Попробуйте изменить запрос</div>
          </div>
        ) : (
          vm.shown.map((track, i) => <TrackRow key={`${track.id}:${i}`} vm={vm} track={track} index={i} query={query} />)
        )}
      </div>
    </>
  );
}

function Chart({ vm }: { vm: MusicPageModel }) {
  return (
    <>
      <div className="mp-chart-head">
        <div>
          <div className="mp-dim">Топ недели</div>
          <h2>
            Чарт <span className="mp-accent">RU · 100</span>
          </h2>
        </div>
        <span className="mp-dim mp-mono">Обновлено · сегодня</span>
      </div>
      <div className="mp-list-head">
        <span className="mp-mono">{vm.shown.length} В ЧАРТЕ</span>
      </div>
      <div className="mp-list">
        {vm.shown.map((track, rank) => {
          const trend = trendAt(rank);
          return (
            <div key={`${track.id}:${rank}`} className={`mp-row${vm.isCurrent(track) ? ' current' : ''}`} data-track={track.id} onClick={() => vm.playRow(track, rank)}>
              <span className="mp-row-num mp-mono">{String(rank + 1).padStart(2, '0')}</span>
              <Cover track={track} size={40} />
              <span className="mp-row-names">
                <span className="mp-row-title">{track.title}</span>
                <span className="mp-row-artist">{track.artist}</span>
              </span>
              <span className={`mp-trend ${trend.direction} mp-mono`}>{trend.text}</span>
              <span className="mp-row-duration mp-mono">{track.duration}</span>
            </div>
          );
        })}
      </div>
    </>
  );
}

function Switch({ on, label, onChange }: { on: boolean; label: string; onChange(on: boolean): void }) {
  return (
    <button type="button" role="switch" aria-checked={on} aria-label={label} className={`mp-switch${on ? ' on' : ''}`} onClick={() => onChange(!on)}>
      <span />
    </button>
  );
}

function SettingRow({ title, hint, children }: { title: string; hint?: string; children: React.ReactNode }) {
  return (
    <div className="mp-setting">
      <div>
        <div className="mp-setting-title">{title}</div>
        {hint && <div className="mp-dim">{hint}</div>}
      </div>
      {children}
    </div>
  );
}

function SettingsPane({ vm }: { vm: MusicPageModel }) {
  return (
    <div className="mp-settings">
      <h3>Воспроизведение</h3>
      <SettingRow title="Hi-Fi качество" hint="Lossless · до 24-bit / 192 kHz">
        <Switch label="Hi-Fi качество" on={vm.flags.hifi} onChange={(on) => vm.setFlag('hifi', on)} />
      </SettingRow>
      <SettingRow title="Без пауз" hint="Плавные переходы между треками">
        <Switch label="Без пауз" on={vm.flags.gapless} onChange={(on) => vm.setFlag('gapless', on)} />
      </SettingRow>
      <SettingRow title="Нормализация громкости" hint="Выравнивает уровень всех треков">
        <Switch label="Нормализация громкости" on={vm.flags.normalize} onChange={(on) => vm.setFlag('normalize', on)} />
      </SettingRow>
      <h3>Визуализатор</h3>
      <SettingRow title="Тип визуала">
        <div className="mp-choices">
          {VISUAL_MODES.map((mode) => (
            <button key={mode} type="button" className={`mp-chip${vm.visualMode === mode ? ' on' : ''}`} onClick={() => vm.setVisualMode(mode)}>
              {VISUAL_NAMES[mode].label}
            </button>
          ))}
        </div>
      </SettingRow>
      <SettingRow title="Свечение" hint="Дополнительный glow на акцентах">
        <Switch label="Свечение" on={vm.flags.glow} onChange={(on) => vm.setFlag('glow', on)} />
      </SettingRow>
      <h3>Регион контента</h3>
      <SettingRow title="Регион" hint="Влияет на чарты и рекомендации">
        <div className="mp-choices">
          {REGIONS.map((region) => (
            <button key={region} type="button" className={`mp-chip${vm.region === region ? ' on' : ''}`} onClick={() => vm.setRegion(region)}>
              {region}
            </button>
          ))}
        </div>
      </SettingRow>
      <h3>Аккаунт</h3>
      <SettingRow title="Подписка">
        <span className="mp-dim mp-mono">{VERSION_LINE}</span>
      </SettingRow>
    </div>
  );
}

/** The loaded length of the current track, for tracks that carry no display length. */
function TrackLength() {
  return <>{formatTime(usePlayerProgress().duration)}</>;
}

/** Time, seek bar and length: the only part of the page that re-renders on every frame. */
function ProgressRow({ vm }: { vm: MusicPageModel }) {
  const { currentTime, duration, progress } = usePlayerProgress();
  const seekBar = useSeekBar((fraction) => duration > 0 && vm.player.seek(fraction * duration));
  return (
    <div className="mp-progress-row">
      <span className="mp-mono mp-dim">{formatTime(currentTime)}</span>
      <div className="mp-progress" {...seekBar.handlers}>
        <div className="mp-progress-fill" style={{ width: `${progress * 100}%` }} />
      </div>
      <span className="mp-mono mp-dim">{formatTime(duration)}</span>
    </div>
  );
}

function PlayerBar({ vm }: { vm: MusicPageModel }) {
  const { state, player } = vm;
  const track = state.currentTrack;
  const volumeBar = useSeekBar((fraction) => player.setVolume(fraction));
  const liked = track ? vm.liked.has(track.id) : false;
  return (
    <footer className="mp-player">
      <div className="mp-player-track">
        {track ? <Cover track={track} size={56} /> : <span className="mp-cover mp-cover-empty" style={{ width: 56, height: 56 }} />}
        <div className="mp-player-names">
          <div className="mp-player-title">{track?.title ?? '—'}</div>
          <div className="mp-dim">{track?.artist ?? ''}</div>
        </div>
        {track && (
          <button type="button" className={`mp-icon${liked ? ' on' : ''}`} title="Лайк" aria-label="Лайк" onClick={() => vm.toggleLike(track)}>
            <HeartIcon filled={liked} />
          </button>
        )}
      </div>
      <div className="mp-player-center">
        <div className="mp-controls">
          <button type="button" className={`mp-icon${vm.shuffle ? ' on' : ''}`} title="Случайно" aria-label="Случайно" aria-pressed={vm.shuffle} onClick={vm.toggleShuffle}>
            <ShuffleIcon />
          </button>
          <button type="button" className="mp-icon" title="Предыдущий" aria-label="Предыдущий" onClick={player.playPrev}>
            <PrevIcon />
          </button>
          <button
            type="button"
            className="mp-play"
            title={state.isPlaying ? 'Пауза' : 'Воспроизвести'}
            aria-label={state.isPlaying ? 'Пауза' : 'Воспроизвести'}
            onClick={player.togglePlay}
          >
            {state.isPlaying ? <PauseIcon size={20} /> : <PlayIcon size={20} />}
          </button>
          <button type="button" className="mp-icon" title="Следующий" aria-label="Следующий" onClick={player.playNext}>
            <NextIcon />
          </button>
          <button type="button" className={`mp-icon mp-repeat ${state.repeat}`} title="Повтор" aria-label="Повтор" data-repeat={state.repeat} onClick={vm.cycleRepeat}>
            <RepeatIcon />
            {state.repeat === 'one' && <span className="mp-repeat-one">1</span>}
          </button>
        </div>
        <ProgressRow vm={vm} />
      </div>
      <div className="mp-volume">
        <VolumeIcon volume={state.volume} />
        <div className="mp-volume-bar" {...volumeBar.handlers}>
          <div className="mp-progress-fill" style={{ width: `${state.volume * 100}%` }} />
        </div>
      </div>
    </footer>
  );
}

export function MusicPage() {
  const vm = useMusicPage();
  return (
    <div className="mp-shell">
      <NowPlaying vm={vm} />
      <section className="mp-right">
        <nav className="mp-tabs">
          {MUSIC_SECTIONS.map((s) => (
            <button key={s.id} type="button" className={`mp-tab${vm.section === s.id ? ' on' : ''}`} data-section={s.id} onClick={() => vm.setSection(s.id)}>
              {s.label}
            </button>
          ))}
        </nav>
        <div className="mp-pane">{vm.section === 'settings' ? <SettingsPane vm={vm} /> : vm.section === 'chart' ? <Chart vm={vm} /> : <Library vm={vm} />}</div>
      </section>
      <PlayerBar vm={vm} />
    </div>
  );
}
