// The frameless main window's title bar, shown only inside the host.
import { closeMain, dragRegionMouseDown, minimizeMain, toggleMaximizeMain } from './windowControls';

export function TitleBar() {
  return (
    <header
      className="title-bar"
      onMouseDown={dragRegionMouseDown}
      onDoubleClick={(event) => {
        if (!(event.target as Element).closest('button')) void toggleMaximizeMain();
      }}
    >
      <div className="title-bar-mark">
        <span className="title-bar-accent" />
        <span className="title-bar-word">
          <span>zor</span>
          <span className="title-bar-word-accent">vane</span>
          <span className="title-bar-word-accent">.</span>
        </span>
      </div>
      <div className="title-bar-buttons">
        <button type="button" className="title-bar-button" title="Свернуть" aria-label="Свернуть" onClick={minimizeMain}>
          <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true">
            <path d="M2 6h8" stroke="currentColor" strokeWidth="1.4" />
          </svg>
        </button>
        <button type="button" className="title-bar-button" title="Развернуть" aria-label="Развернуть" onClick={() => void toggleMaximizeMain()}>
          <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true">
            <rect x="2" y="2" width="8" height="8" fill="none" stroke="currentColor" strokeWidth="1.2" />
          </svg>
        </button>
        <button type="button" className="title-bar-button danger" title="Закрыть" aria-label="Закрыть" onClick={closeMain}>
          <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true">
            <path d="M2.5 2.5l7 7M9.5 2.5l-7 7" stroke="currentColor" strokeWidth="1.4" />
          </svg>
        </button>
      </div>
    </header>
  );
}
