// A small demo library the service can ship: tunes synthesised here, written as WAV files with
// ID3 tags (title, artist, album) and a generated cover, so they go through the same scan as a
// user's own folder.
import { existsSync } from 'node:fs';
import { mkdir, rename, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';

const SAMPLE_RATE = 22050;

/** The demo tracks: names (some Cyrillic, one with " — " in the title), genre, tune and cover colour. */
export const DEMO_TRACKS = [
  { artist: 'Ансамбль Зорвейн', title: 'Северное сияние', genre: 'Эмбиент', tempo: 92, root: 57, wave: 'sine', cover: [40, 90, 200] },
  { artist: 'Маша Кот', title: 'Ночной трамвай', genre: 'Поп', tempo: 118, root: 60, wave: 'triangle', cover: [200, 40, 90] },
  { artist: 'Zorvane Demo', title: 'Lo-Fi Rain', genre: 'Lo-Fi', tempo: 76, root: 55, wave: 'sine', cover: [30, 140, 110] },
  { artist: 'Дуэт Полночь', title: 'Утро — вечер', genre: 'Поп', tempo: 104, root: 62, wave: 'triangle', cover: [220, 150, 30] },
  { artist: '8-bit Orchestra', title: 'Square Dance', genre: 'Чиптюн', tempo: 140, root: 64, wave: 'square', cover: [120, 60, 220] },
  { artist: 'Ансамбль Зорвейн', title: 'Колыбельная', genre: 'Эмбиент', tempo: 66, root: 53, wave: 'sine', cover: null },
];

const SCALE = [0, 2, 4, 7, 9, 12, 9, 7];
const oscillators = {
  sine: (phase) => Math.sin(2 * Math.PI * phase),
  triangle: (phase) => 1 - 4 * Math.abs((phase % 1) - 0.5),
  square: (phase) => (phase % 1 < 0.5 ? 0.6 : -0.6),
};

/** 16-bit mono PCM of a short tune: a melody over the scale and a bass note per bar. */
function synthesise({ tempo, root, wave }, seconds) {
  const total = Math.round(seconds * SAMPLE_RATE);
  const pcm = new Int16Array(total);
  const perStep = Math.round((60 / tempo / 2) * SAMPLE_RATE);
  const osc = oscillators[wave];
  const hz = (note) => 440 * 2 ** ((note - 69) / 12);
  for (let start = 0, step = 0; start < total; start += perStep, step++) {
    const melody = hz(root + 12 + SCALE[(step * 5 + Math.floor(step / 8)) % SCALE.length]) / SAMPLE_RATE;
    const bass = hz(root - 12 + SCALE[Math.floor(step / 8) % 4]) / SAMPLE_RATE;
    for (let i = start; i < Math.min(total, start + perStep); i++) {
      const inNote = (i - start) / perStep;
      const envelope = Math.min(1, inNote * 20) * (1 - inNote) ** 2;
      const fade = Math.min(1, i / (0.5 * SAMPLE_RATE), (total - i) / (1.5 * SAMPLE_RATE));
      const value = (0.45 * osc(melody * i) * envelope + 0.25 * Math.sin(2 * Math.PI * bass * i)) * fade;
      pcm[i] = Math.round(Math.max(-1, Math.min(1, value)) * 32000);
    }
  }
  return Buffer.from(pcm.buffer); // little-endian, as WAV wants, on every machine this runs on
}

/** A PNG picture: a diagonal gradient from the colour to near black. */
export function coverPng([r, g, b], size = 96) {
  const rows = [];
  for (let y = 0; y < size; y++) {
    const row = Buffer.alloc(1 + size * 3);
    for (let x = 0; x < size; x++) {
      const k = 1 - (x + y) / (2 * size);
      row.set([Math.round(r * k + 10 * (1 - k)), Math.round(g * k + 10 * (1 - k)), Math.round(b * k + 10 * (1 - k))], 1 + x * 3);
    }
    rows.push(row);
  }
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const byte of bytes) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const out = Buffer.alloc(body.length + 8);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc(body), body.length + 4);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header.set([8, 2, 0, 0, 0], 8); // 8-bit RGB
  return Buffer.concat([
    Buffer.from('89504e470d0a1a0a', 'hex'),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(Buffer.concat(rows))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

/** An ID3v2.3 tag with title, artist, and optionally album, genre and a front cover (PNG). */
export function id3Tag({ title, artist, album, genre, cover }) {
  const frame = (id, body) => {
    const head = Buffer.alloc(10);
    head.write(id, 0, 'latin1');
    head.writeUInt32BE(body.length, 4);
    return Buffer.concat([head, body]);
  };
  // Encoding 1: UTF-16 with a byte-order mark, so Cyrillic names survive.
  const textFrame = (id, value) => frame(id, Buffer.concat([Buffer.from([1, 0xff, 0xfe]), Buffer.from(value, 'utf16le')]));
  const frames = [textFrame('TIT2', title), textFrame('TPE1', artist)];
  if (album) frames.push(textFrame('TALB', album));
  if (genre) frames.push(textFrame('TCON', genre));
  if (cover) frames.push(frame('APIC', Buffer.concat([Buffer.from('\0image/png\0\x03\0', 'latin1'), cover])));
  const body = Buffer.concat(frames);
  const size = body.length;
  const syncsafe = Buffer.from([(size >> 21) & 0x7f, (size >> 14) & 0x7f, (size >> 7) & 0x7f, size & 0x7f]);
  return Buffer.concat([Buffer.from('ID3\x03\x00\x00', 'latin1'), syncsafe, body]);
}

/** A WAV file of 16-bit mono PCM with an "id3 " chunk holding `tag` (when given). */
export function wavFile(pcm, tag) {
  const fmt = Buffer.alloc(16);
  fmt.writeUInt16LE(1, 0); // PCM
  fmt.writeUInt16LE(1, 2); // mono
  fmt.writeUInt32LE(SAMPLE_RATE, 4);
  fmt.writeUInt32LE(SAMPLE_RATE * 2, 8);
  fmt.writeUInt16LE(2, 12);
  fmt.writeUInt16LE(16, 14);
  const chunk = (id, data) => {
    const head = Buffer.alloc(8);
    head.write(id, 0, 'latin1');
    head.writeUInt32LE(data.length, 4);
    return Buffer.concat([head, data, data.length % 2 ? Buffer.alloc(1) : Buffer.alloc(0)]);
  };
  const chunks = [chunk('fmt ', fmt), chunk('data', pcm)];
  if (tag) chunks.push(chunk('id3 ', tag));
  const body = Buffer.concat([Buffer.from('WAVE', 'latin1'), ...chunks]);
  const head = Buffer.alloc(8);
  head.write('RIFF', 0, 'latin1');
  head.writeUInt32LE(body.length, 4);
  return Buffer.concat([head, body]);
}

/** A tagged WAV of a synthesised tune (`seconds` long), as the demo library and tests use. */
export function demoTrackFile(track, seconds) {
  const tag = id3Tag({ ...track, album: 'ZORVANE Demo', cover: track.cover && coverPng(track.cover) });
  return wavFile(synthesise(track, seconds), tag);
}

/**
 * Writes the demo library into `dir` (files already there are kept) and resolves to the folder.
 * One track at a time, so a service that starts with it keeps answering meanwhile.
 */
export async function writeDemoLibrary(dir, seconds = 20) {
  await mkdir(dir, { recursive: true });
  for (const track of DEMO_TRACKS) {
    const file = join(dir, `${track.artist} — ${track.title}.wav`.replace(/[/\\]/g, '-'));
    if (existsSync(file)) continue;
    // Written under another name first: a service stopped halfway leaves no truncated track.
    await writeFile(`${file}.part`, demoTrackFile(track, seconds));
    await rename(`${file}.part`, file);
  }
  return dir;
}
