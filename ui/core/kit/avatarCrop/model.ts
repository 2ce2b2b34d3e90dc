// Geometry of the avatar crop: the picture fitted into a square area, a square crop inside it that
// moves and resizes about its centre, and the matching rectangle of the source picture.

export const CROP_AREA = 360;
export const CROP_MIN = 40;
export const CROP_INITIAL_SHARE = 0.7;
export const CROP_OUTPUT = 512;
export const CROP_JPEG_QUALITY = 0.92;

/** The picture as drawn: scale from source pixels, size and offset inside the area. */
export interface Fitted {
  scale: number;
  width: number;
  height: number;
  left: number;
  top: number;
}

/** The crop square in the drawn picture's coordinates (0,0 = its top-left corner). */
export interface Crop {
  x: number;
  y: number;
  size: number;
}

export type Corner = 'nw' | 'ne' | 'sw' | 'se';

const clamp = (value: number, min: number, max: number) => Math.min(max, Math.max(min, value));

export function fitPicture(sourceWidth: number, sourceHeight: number, area = CROP_AREA): Fitted {
  const scale = Math.min(area / sourceWidth, area / sourceHeight);
  const width = sourceWidth * scale;
  const height = sourceHeight * scale;
  return { scale, width, height, left: (area - width) / 2, top: (area - height) / 2 };
}

export function initialCrop(fitted: Fitted): Crop {
  const size = Math.min(fitted.width, fitted.height) * CROP_INITIAL_SHARE;
  return { x: (fitted.width - size) / 2, y: (fitted.height - size) / 2, size };
}

/** Keeps the square inside the picture. */
function contain(crop: Crop, fitted: Fitted): Crop {
  return { size: crop.size, x: clamp(crop.x, 0, fitted.width - crop.size), y: clamp(crop.y, 0, fitted.height - crop.size) };
}

export function moveCrop(crop: Crop, dx: number, dy: number, fitted: Fitted): Crop {
  return contain({ ...crop, x: crop.x + dx, y: crop.y + dy }, fitted);
}

/**
 * Dragging a corner resizes about the centre: the size changes by twice the mean of the pointer's
 * movement along that corner's diagonal (outwards grows), between 40 px and the shorter side.
 */
export function resizeCrop(crop: Crop, corner: Corner, dx: number, dy: number, fitted: Fitted): Crop {
  const sx = corner === 'ne' || corner === 'se' ? 1 : -1;
  const sy = corner === 'sw' || corner === 'se' ? 1 : -1;
  const shorter = Math.min(fitted.width, fitted.height);
  const size = clamp(crop.size + (dx * sx + dy * sy), Math.min(CROP_MIN, shorter), shorter);
  const cx = crop.x + crop.size / 2;
  const cy = crop.y + crop.size / 2;
  return contain({ x: cx - size / 2, y: cy - size / 2, size }, fitted);
}

/** The crop in source pixels, for drawing it into the output canvas. */
export function sourceRect(crop: Crop, fitted: Fitted) {
  return { x: crop.x / fitted.scale, y: crop.y / fitted.scale, size: crop.size / fitted.scale };
}
