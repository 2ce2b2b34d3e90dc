// The screen-source picker: a modal dialog with the host's screens and windows, or in a browser
// a short confirmation before the browser's own picker. Renders its view model only.
import { useScreenSourcePicker, type ScreenSourcePickerOwner } from './useScreenSourcePicker';
import './screenPicker.css';

function AudioSwitch({ on, toggle }: { on: boolean; toggle(): void }) {
  return (
    <label className="ssp-audio">
      <input type="checkbox" role="switch" checked={on} onChange={toggle} />
      <span className="ssp-switch" aria-hidden="true" />
      Поделиться звуком
    </label>
  );
}

export function ScreenSourcePicker(owner: ScreenSourcePickerOwner) {
  const vm = useScreenSourcePicker(owner);
  return (
    <div
      className={`ssp-overlay${vm.closing ? ' closing' : ''}`}
      data-testid="screen-source-picker"
      onClick={(event) => event.target === event.currentTarget && vm.cancel()}
    >
      <div className={`ssp-panel${vm.host ? ' host' : ''}`} role="dialog" aria-modal="true">
        <button type="button" className="ssp-close" aria-label="Закрыть" onClick={vm.cancel}>
          ✕
        </button>
        {vm.host ? (
          <>
            <h2 className="ssp-title">Выберите что показать</h2>
            <div className="ssp-tabs" role="tablist">
              {vm.tabs.map((t) => (
                <button key={t.kind} type="button" role="tab" data-tab={t.kind} aria-selected={vm.tab === t.kind} className={vm.tab === t.kind ? 'active' : ''} onClick={() => vm.selectTab(t.kind)}>
                  {t.label}
                </button>
              ))}
            </div>
            <div className="ssp-body">
              {vm.loading ? (
                <div className="ssp-loading">Загрузка...</div>
              ) : (
                <div className="ssp-grid">
                  {vm.shown.map((source) => (
                    <button
                      key={source.id}
                      type="button"
                      data-source-id={source.id}
                      className={`ssp-card${source.id === vm.selectedId ? ' selected' : ''}`}
                      onClick={() => vm.select(source.id)}
                    >
                      <span className="ssp-thumb">{source.thumbnail ? <img src={source.thumbnail} alt="" /> : <span aria-hidden="true">🖥</span>}</span>
                      <span className="ssp-name" title={source.name}>
                        {source.name}
                      </span>
                    </button>
                  ))}
                </div>
              )}
            </div>
            <div className="ssp-footer">
              <AudioSwitch on={vm.shareAudio} toggle={vm.toggleAudio} />
              <span className="ssp-spacer" />
              <button type="button" className="ssp-button" onClick={vm.cancel}>
                Отмена
              </button>
              <button type="button" className="ssp-button primary" disabled={!vm.canStart} onClick={vm.start}>
                Начать трансляцию
              </button>
            </div>
          </>
        ) : (
          <>
            <h2 className="ssp-title">Демонстрация экрана</h2>
            <div className="ssp-icon" aria-hidden="true">
              🖥
            </div>
            <p className="ssp-text">Все участники увидят ваш экран</p>
            <AudioSwitch on={vm.shareAudio} toggle={vm.toggleAudio} />
            <div className="ssp-footer">
              <span className="ssp-spacer" />
              <button type="button" className="ssp-button" onClick={vm.cancel}>
                Отмена
              </button>
              <button type="button" className="ssp-button primary" onClick={vm.start}>
                Начать
              </button>
            </div>
          </>
        )}
      </div>
    </div>
  );
}
