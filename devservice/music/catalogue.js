// The music catalogue: the audio files of one folder (and its subfolders) with their tags, read
// once at start. Track ids come from the file's place in the folder, so they stay the same across
// restarts and favourites keep pointing at the same file.
import { createHash } from 'node:crypto';
import { readdir, stat } from 'node:fs/promises';
import { basename, dirname, extname, join, relative, sep } from 'node:path';
import { parseFile } from 'music-metadata';
import { imageKind } from '../core/uploads.js';

export const AUDIO_EXTENSIONS = new Set(['mp3', 'm4a', 'ogg', 'opus', 'flac', 'wav']);

/**
 * Artist and title from a file name such as "Artist — Title.mp3": split at the first " — " after
 * the first character, both trimmed; without one, the whole name (no extension) is the title.
 */
export function splitFileName(fileName) {
  const name = fileName.replace(/\.[^.]+$/, '');
  const at = name.indexOf(' — ', 1);
  if (at < 0) return { artist: '', title: name.trim() };
  return { artist: name.slice(0, at).trim(), title: name.slice(at + 3).trim() };
}

/** Seconds as minutes, a colon and two-digit seconds ("3:41"); unknown lengths are "0:00". */
export function formatDuration(seconds) {
  if (!Number.isFinite(seconds) || seconds < 0) return '0:00';
  const whole = Math.round(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

const trackId = (relativePath) => createHash('sha256').update(relativePath).digest('hex').slice(0, 16);

async function* audioFiles(dir) {
  const entries = await readdir(dir, { withFileTypes: true }).catch(() => []);
  entries.sort((a, b) => a.name.localeCompare(b.name));
  for (const entry of entries) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) yield* audioFiles(path);
    else if (entry.isFile() && AUDIO_EXTENSIONS.has(extname(entry.name).slice(1).toLowerCase())) yield path;
  }
}

/**
 * Reads every audio file under `root`. Each entry: id, file (absolute path), folder (relative to
 * the root, "/"-separated, "" for the root itself), title, artist, album, genres, seconds,
 * hasCover and addedAt (the file's modification time). Files that cannot be read are logged and
 * left out.
 */
export async function scanFolder(root, log = () => {}) {
  const tracks = [];
  for await (const file of audioFiles(root)) {
    try {
      const [{ common, format }, info] = await Promise.all([parseFile(file, { duration: true }), stat(file)]);
      if (!format.container) throw new Error('not an audio file');
      const fromName = splitFileName(basename(file));
      tracks.push({
        id: trackId(relative(root, file)),
        file,
        folder: relative(root, dirname(file)).split(sep).join('/'),
        title: common.title?.trim() || fromName.title,
        artist: common.artist?.trim() || common.artists?.join(', ') || fromName.artist,
        album: common.album?.trim() || '',
        genres: [...new Set((common.genre ?? []).map((genre) => genre.trim()).filter(Boolean))],
        seconds: format.duration ?? 0,
        hasCover: Boolean(common.picture?.some((picture) => imageKind(Buffer.from(picture.data)))),
        addedAt: info.mtime.toISOString(),
      });
    } catch (error) {
      log(`[devservice] music: skipped ${relative(root, file)}: ${error.message}`);
    }
  }
  return tracks;
}

/** The embedded cover of a file as { bytes, kind } when it is a picture the service shows, else null. */
export async function readCover(file) {
  const { common } = await parseFile(file, { skipPostHeaders: true });
  for (const picture of common.picture ?? []) {
    const bytes = Buffer.from(picture.data);
    const kind = imageKind(bytes);
    if (kind) return { bytes, kind };
  }
  return null;
}
