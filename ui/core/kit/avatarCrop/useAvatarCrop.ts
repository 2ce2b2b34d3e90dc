// View model of the avatar crop dialog: loads the chosen picture, follows the pointer over the
// crop square and its corners, and encodes the crop as a 512 × 512 JPEG.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import {
  CROP_JPEG_QUALITY,
  CROP_OUTPUT,
  fitPicture,
  initialCrop,
  moveCrop,
  resizeCrop,
  sourceRect,
  type Corner,
  type Crop,
  type Fitted,
} from './model';

type Drag = { kind: 'move' } | { kind: 'resize'; corner: Corner };

/** Draws the crop of the picture into a 512 × 512 canvas and encodes it as JPEG at 0.92. */
export function encodeCrop(image: CanvasImageSource, crop: Crop, fitted: Fitted): Promise<Blob> {
  const canvas = document.createElement('canvas');
  canvas.width = CROP_OUTPUT;
  canvas.height = CROP_OUTPUT;
  const context = canvas.getContext('2d');
  if (!context) return Promise.reject(new Error('Ошибка'));
  const source = sourceRect(crop, fitted);
  context.drawImage(image, source.x, source.y, source.size, source.size, 0, 0, CROP_OUTPUT, CROP_OUTPUT);
  return new Promise((resolve, reject) =>
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error('Ошибка'))), 'image/jpeg', CROP_JPEG_QUALITY),
  );
}

export function useAvatarCrop(file: Blob, onConfirm: (image: Blob) => Promise<void> | void, close: () => void) {
  const [picture, setPicture] = useState<{ url: string; image: HTMLImageElement; fitted: Fitted } | null>(null);
  const [failed, setFailed] = useState(false);
  const [crop, setCrop] = useState<Crop | null>(null);
  const [saving, setSaving] = useState(false);
  const drag = useRef<{ mode: Drag; x: number; y: number } | null>(null);

  useEffect(() => {
    const url = URL.createObjectURL(file);
    const image = new Image();
    let current = true;
    image.onload = () => {
      if (!current) return;
      const fitted = fitPicture(image.naturalWidth, image.naturalHeight);
      setPicture({ url, image, fitted });
      setCrop(initialCrop(fitted));
    };
    image.onerror = () => current && setFailed(true);
    image.src = url;
    return () => {
      current = false;
      URL.revokeObjectURL(url);
    };
  }, [file]);

  const startDrag = (mode: Drag) => (event: ReactPointerEvent<HTMLElement>) => {
    event.preventDefault();
    event.stopPropagation();
    (event.currentTarget.closest('.crop-area') as HTMLElement | null)?.setPointerCapture(event.pointerId);
    drag.current = { mode, x: event.clientX, y: event.clientY };
  };

  const onPointerMove = (event: ReactPointerEvent<HTMLElement>) => {
    const active = drag.current;
    if (!active || !picture) return;
    const dx = event.clientX - active.x;
    const dy = event.clientY - active.y;
    active.x = event.clientX;
    active.y = event.clientY;
    setCrop((c) =>
      c && (active.mode.kind === 'move' ? moveCrop(c, dx, dy, picture.fitted) : resizeCrop(c, active.mode.corner, dx, dy, picture.fitted)),
    );
  };

  const save = async () => {
    if (!picture || !crop || saving) return;
    setSaving(true);
    try {
      await onConfirm(await encodeCrop(picture.image, crop, picture.fitted));
      close();
    } catch {
      // the caller reports its own failure; the dialog stays open for another try
      setSaving(false);
    }
  };

  return {
    url: picture?.url ?? null,
    fitted: picture?.fitted ?? null,
    crop,
    failed,
    saving,
    startMove: startDrag({ kind: 'move' }),
    startResize: (corner: Corner) => startDrag({ kind: 'resize', corner }),
    onPointerMove,
    endDrag: () => {
      drag.current = null;
    },
    save,
  };
}
