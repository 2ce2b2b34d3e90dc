// "Музыка в канале": what plays now, the quality and volume on the left; search and favourites on
// the right, a click on a track plays it for the whole channel.
import { useState } from 'react';
import { Cover } from '../../music/Cover';
import { TrackNames } from './ChannelMusicWidget';
import { QUALITIES, qualityBar } from './model';
import type { ChannelMusicModel } from './useChannelMusic';
import { useChannelMusicPicker } from './useChannelMusicPicker';

const FADE_OUT_MS = 250;

export function ChannelMusicPicker({ music }: { music: ChannelMusicModel }) {
  const picker = useChannelMusicPicker(music);
  const [closing, setClosing] = useState(false);
  const { entry } = music.state;
  const close = () => {
    setClosing(true);
    setTimeout(music.closePicker, FADE_OUT_MS);
  };

  return (
    <div className={`cm-backdrop${closing ? ' closing' : ''}`} onClick={close}>
      <div className="cm-picker" role="dialog" aria-label="Музыка в канале" data-testid="channel-music-picker" onClick={(event) => event.stopPropagation()}>
        <header className="cm-picker-head">
          <span>Музыка в канале</span>
          <button type="button" className="cm-close" aria-label="Закрыть" onClick={close}>
            ✕
          </button>
        </header>
        <div className="cm-picker-body">
          <section className="cm-side">
            {entry ? (
              <div className="cm-now">
                <Cover track={{ id: entry.trackId, coverUrl: entry.coverUrl, artist: entry.artist, title: entry.title }} size={120} />
                <div className="cm-title">{entry.title}</div>
                <div className="cm-artist">{entry.artist}</div>
                {entry.startedByNickname && <div className="cm-starter">запустил: {entry.startedByNickname}</div>}
                <span className={`cm-eq${music.state.paused ? '' : ' playing'}`} aria-hidden="true">
                  <span />
                  <span />
                  <span />
                </span>
                <button type="button" className="cm-stop-wide" onClick={music.stop}>
                  Остановить
                </button>
              </div>
            ) : (
              <div className="cm-now empty">
                <div className="cm-title">Музыка не играет</div>
                <div className="cm-artist">Выберите трек справа</div>
              </div>
            )}
            <div className="cm-section-title">Качество звука</div>
            {QUALITIES.map((q) => (
              <button key={q.key} type="button" className={`cm-quality${music.quality === q.key ? ' selected' : ''}`} onClick={() => music.setQuality(q.key)}>
                <span className="cm-quality-bar">{qualityBar(q.key)}</span>
                <span className="cm-quality-label">{q.label}</span>
                <span className="cm-quality-desc">{q.description}</span>
              </button>
            ))}
            <div className="cm-section-title">Громкость</div>
            <div className="cm-volume">
              <button type="button" aria-label={music.volume > 0 ? 'Выключить звук' : 'Включить звук'} onClick={picker.toggleMute}>
                {music.volume > 0 ? '🔊' : '🔇'}
              </button>
              <input type="range" min={0} max={1} step={0.01} value={music.volume} aria-label="Громкость" onChange={(event) => music.setVolume(Number(event.target.value))} />
              {Math.round(music.volume * 100)}%
            </div>
          </section>
          <section className="cm-main">
            <form
              className="cm-search"
              onSubmit={(event) => {
                event.preventDefault();
                picker.search();
              }}
            >
              <input value={picker.query} placeholder="Поиск музыки..." onChange={(event) => picker.setQuery(event.target.value)} />
              <button type="submit" disabled={!picker.canSearch}>
                {picker.searching ? '...' : 'Найти'}
              </button>
            </form>
            <div className="cm-tabs" role="tablist">
              <button type="button" role="tab" aria-selected={picker.tab === 'results'} onClick={() => picker.showTab('results')}>
                Результаты
              </button>
              <button type="button" role="tab" aria-selected={picker.tab === 'favorites'} onClick={() => picker.showTab('favorites')}>
                Избранное
              </button>
            </div>
            <div key={picker.tab} className="cm-list">
              {picker.shown.length === 0 || (picker.searching && picker.tab === 'results') ? (
                <div className="cm-empty">{picker.emptyText}</div>
              ) : (
                picker.shown.map((track) => (
                  <button key={track.id} type="button" className={`cm-track${entry?.trackId === track.id ? ' current' : ''}`} data-track-id={track.id} onClick={() => music.play(track)}>
                    <Cover track={track} size={36} />
                    <TrackNames track={track} />
                    <span className="cm-duration">{track.duration}</span>
                  </button>
                ))
              )}
            </div>
          </section>
        </div>
        <footer className="cm-foot">Музыку слышат все участники канала</footer>
      </div>
    </div>
  );
}
