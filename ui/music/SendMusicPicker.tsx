// "Отправить музыку": a favourite or an uploaded file into the open chat; renders
// useSendMusicPicker only. Closes with a 180 ms fade, also on Escape.
import { useRef } from 'react';
import { Dialog } from '../core/kit/Dialog';
import { Cover } from './Cover';
import { favouriteToTrack } from './model';
import { MUSIC_FILE_TYPES, useSendMusicPicker, type MusicTarget } from './useSendMusicPicker';
import './music.css';
import './card.css';

export const PICKER_CLOSE_MS = 180;

export interface SendMusicPickerProps {
  target: MusicTarget;
  /** The stored message, for the chat to add. */
  onSent(message: unknown): void;
  onClose(): void;
}

function PickerBody({ target, onSent, close }: { target: MusicTarget; onSent(message: unknown): void; close(): void }) {
  const vm = useSendMusicPicker(target, onSent, close);
  const fileInput = useRef<HTMLInputElement>(null);
  return (
    <div className="mp-picker">
      <div className="mp-picker-tabs">
        <button type="button" className={`msg-button${vm.tab === 'favorites' ? ' primary' : ''}`} onClick={() => vm.setTab('favorites')}>
          Из избранного
        </button>
        <button type="button" className={`msg-button${vm.tab === 'upload' ? ' primary' : ''}`} onClick={() => vm.setTab('upload')}>
          Загрузить mp3
        </button>
      </div>
      {vm.tab === 'favorites' ? (
        <>
          <input className="msg-input" placeholder="Поиск в избранном..." value={vm.filter} onChange={(e) => vm.setFilter(e.target.value)} />
          <div className="mp-picker-list">
            {vm.loading && <div className="msg-note">Загрузка...</div>}
            {!vm.loading && vm.shown.length === 0 && <div className="msg-note">{vm.emptyText}</div>}
            {vm.shown.map((favorite) => (
              <button key={favorite.trackId} type="button" className="mp-picker-item" disabled={vm.busy} onClick={() => void vm.choose(favorite)}>
                <Cover track={favouriteToTrack(favorite)} size={36} />
                <span className="mp-picker-names">
                  <span className="mp-picker-title">{favorite.title}</span>
                  <span className="mp-picker-artist">{favorite.artist}</span>
                </span>
                <span className="msg-muted">{favorite.duration}</span>
              </button>
            ))}
          </div>
        </>
      ) : (
        <div className="mp-picker-drop">
          <button type="button" className="msg-button primary" disabled={vm.busy} onClick={() => fileInput.current?.click()}>
            Выбрать mp3 файл
          </button>
          <span className="msg-muted">До 50 МБ · mp3, m4a, ogg</span>
          <input ref={fileInput} type="file" accept={MUSIC_FILE_TYPES} hidden onChange={(e) => void vm.upload(e.target.files?.[0])} />
        </div>
      )}
    </div>
  );
}

export function SendMusicPicker({ target, onSent, onClose }: SendMusicPickerProps) {
  return (
    <Dialog title="Отправить музыку" onClose={onClose} closeMs={PICKER_CLOSE_MS} width={440}>
      {(close) => <PickerBody target={target} onSent={onSent} close={close} />}
    </Dialog>
  );
}
