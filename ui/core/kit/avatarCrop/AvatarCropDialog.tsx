// Square crop of a chosen picture for profile, group, server and broadcast-channel avatars.
import { Dialog } from '../Dialog';
import { CROP_AREA, type Corner } from './model';
import { useAvatarCrop } from './useAvatarCrop';
import './avatarCrop.css';

export const CROP_CLOSE_MS = 250;
const CORNERS: Corner[] = ['nw', 'ne', 'sw', 'se'];

export interface AvatarCropDialogProps {
  file: Blob;
  title?: string;
  onClose(): void;
  /** Receives the 512 × 512 JPEG; the dialog closes when it resolves and stays open when it throws. */
  onConfirm(image: Blob): Promise<void> | void;
}

export function AvatarCropDialog({ file, title = 'Обрезать изображение', onClose, onConfirm }: AvatarCropDialogProps) {
  return (
    <Dialog title={title} onClose={onClose} closeMs={CROP_CLOSE_MS} width={CROP_AREA + 36} className="crop-dialog">
      {(close) => <CropBody file={file} onConfirm={onConfirm} close={close} />}
    </Dialog>
  );
}

function CropBody({ file, onConfirm, close }: { file: Blob; onConfirm: AvatarCropDialogProps['onConfirm']; close(): void }) {
  const vm = useAvatarCrop(file, onConfirm, close);
  return (
    <div className="msg-dialog-body">
      <div
        className="crop-area"
        style={{ width: CROP_AREA, height: CROP_AREA }}
        onPointerMove={vm.onPointerMove}
        onPointerUp={vm.endDrag}
        onPointerCancel={vm.endDrag}
      >
        {vm.failed && <div className="msg-note">Не удалось открыть изображение</div>}
        {vm.url && vm.fitted && vm.crop && (
          <>
            <img
              className="crop-picture"
              src={vm.url}
              alt=""
              draggable={false}
              style={{ left: vm.fitted.left, top: vm.fitted.top, width: vm.fitted.width, height: vm.fitted.height }}
            />
            <div
              className="crop-square"
              onPointerDown={vm.startMove}
              style={{ left: vm.fitted.left + vm.crop.x, top: vm.fitted.top + vm.crop.y, width: vm.crop.size, height: vm.crop.size }}
            >
              <span className="crop-circle" />
              {CORNERS.map((corner) => (
                <span key={corner} className={`crop-handle ${corner}`} data-corner={corner} onPointerDown={vm.startResize(corner)} />
              ))}
            </div>
          </>
        )}
      </div>
      <div className="msg-muted crop-hint">Перетащите рамку · потяните за угол чтобы изменить размер</div>
      <div className="msg-dialog-actions">
        <button type="button" className="msg-button" onClick={close}>
          Отмена
        </button>
        <button type="button" className="msg-button primary" disabled={!vm.crop || vm.saving} onClick={() => void vm.save()}>
          {vm.saving ? 'Сохранение...' : 'Сохранить'}
        </button>
      </div>
    </div>
  );
}
