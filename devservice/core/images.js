// Uploaded pictures: the kind by signature and the size the header declares. A header can claim any
// size, and whoever decodes the picture later (the service, a page, the host) would try to allocate
// it, so pictures that claim absurd sizes are refused on arrival.
import { imageSize } from 'image-size';
import { badRequest } from './errors.js';
import { imageKind } from './uploads.js';

export const MAX_IMAGE_SIDE = 8192;
const MAX_IMAGE_PIXELS = 40_000_000;

/** The kind ('jpg', 'png', 'gif' or 'webp') of a picture whose header is sound; throws a 400 otherwise. */
export function checkedImage(bytes) {
  const kind = imageKind(bytes);
  if (!kind) throw badRequest('Нужно изображение JPEG, PNG, WebP или GIF');
  let size = null;
  try {
    size = imageSize(bytes);
  } catch {
    // an unreadable header is refused below
  }
  const { width = 0, height = 0 } = size ?? {};
  const sane = width >= 1 && height >= 1 && width <= MAX_IMAGE_SIDE && height <= MAX_IMAGE_SIDE && width * height <= MAX_IMAGE_PIXELS;
  if (size?.type !== kind || !sane) {
    throw badRequest(`Изображение повреждено или слишком большое (не больше ${MAX_IMAGE_SIDE} × ${MAX_IMAGE_SIDE} точек)`);
  }
  return kind;
}
