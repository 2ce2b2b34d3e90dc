import { describe, expect, test } from 'vitest';
import { fitPicture, initialCrop, moveCrop, resizeCrop, sourceRect, type Corner } from './model';

describe('avatar crop geometry', () => {
  test.each([
    // source w, h → drawn w, h, left, top
    [1200, 600, 360, 180, 0, 90],
    [600, 1200, 180, 360, 90, 0],
    [100, 100, 360, 360, 0, 0], // a small picture is enlarged to fit
  ])('%i×%i fits as %i×%i at (%i, %i)', (w, h, fw, fh, left, top) => {
    const fitted = fitPicture(w, h);
    expect([fitted.width, fitted.height, fitted.left, fitted.top]).toEqual([fw, fh, left, top]);
  });

  test('a wide photo starts with 70 % of its height, centred', () => {
    const fitted = fitPicture(1200, 600);
    const crop = initialCrop(fitted);
    expect(crop.size).toBeCloseTo(126);
    expect(crop.x + crop.size / 2).toBeCloseTo(180);
    expect(crop.y + crop.size / 2).toBeCloseTo(90);
  });

  test('moving stops at the picture edges', () => {
    const fitted = fitPicture(1200, 600);
    const crop = initialCrop(fitted);
    expect(moveCrop(crop, -1000, 1000, fitted)).toEqual({ x: 0, y: 180 - crop.size, size: crop.size });
  });

  test.each<[Corner, number, number, number]>([
    ['se', 10, 10, 120],
    ['nw', -10, -10, 120],
    ['ne', 10, -10, 120],
    ['sw', 10, 10, 100], // x inwards, y outwards: no net change
    ['se', -90, -90, 40], // never below 40 px
    ['se', 500, 500, 360], // never above the shorter side
  ])('corner %s by (%i, %i) gives %i', (corner, dx, dy, size) => {
    const fitted = fitPicture(400, 400); // 360 × 360 drawn
    const start = { x: 130, y: 130, size: 100 };
    const next = resizeCrop(start, corner, dx, dy, fitted);
    expect(next.size).toBeCloseTo(size);
    expect(next.x).toBeGreaterThanOrEqual(0);
    expect(next.x + next.size).toBeLessThanOrEqual(360 + 1e-9);
    if (size < 360) expect(next.x + next.size / 2).toBeCloseTo(180); // about the centre
  });

  test('the crop maps back to source pixels', () => {
    const fitted = fitPicture(1200, 600); // scale 0.3
    expect(sourceRect({ x: 30, y: 15, size: 90 }, fitted)).toEqual({ x: 100, y: 50, size: 300 });
  });
});
