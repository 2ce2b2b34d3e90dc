import { describe, expect, it } from 'vitest';
import { downloadLabel, type DownloadProgress } from './downloads';

const progress = (state: DownloadProgress['state'], receivedBytes: number, totalBytes: number): DownloadProgress => ({
  url: 'http://svc/uploads/files/a.bin',
  fileName: 'a.bin',
  receivedBytes,
  totalBytes,
  state,
});

describe('downloadLabel', () => {
  it.each([
    [null, ''],
    [progress('progress', 0, 0), 'Сохранение…'],
    [progress('progress', 512, -1), 'Сохранение…'],
    [progress('progress', 999, 1000), 'Сохранение… 99%'],
    [progress('progress', 1000, 1000), 'Сохранение… 100%'],
    [progress('done', 1000, 1000), 'Сохранено'],
    [progress('failed', 10, 1000), 'Не удалось сохранить'],
    [progress('cancelled', 0, 1000), ''],
  ])('%j -> %s', (input, expected) => {
    expect(downloadLabel(input)).toBe(expected);
  });
});
