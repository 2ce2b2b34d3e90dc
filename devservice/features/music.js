// The music catalogue: the tracks of the folder given with --music (or of the demo library), its
// home sections, search, audio and covers, each user's favourites, and the media proxy, which
// only ever serves the catalogue's own files: the service never fetches an address for a client.
import { join } from 'node:path';
import { badRequest, forbidden, notFound } from '../core/errors.js';
import { CONTENT_TYPES, sendFile } from '../core/media.js';
import { onlyKeys, text } from '../core/validate.js';
import { formatDuration, readCover, scanFolder } from '../music/catalogue.js';
import { writeDemoLibrary } from '../music/demo.js';

export const schema = [
  `CREATE TABLE music_favorites (
     id INTEGER PRIMARY KEY AUTOINCREMENT,
     user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
     track_id TEXT NOT NULL,
     added_at TEXT NOT NULL,
     UNIQUE (user_id, track_id)
   )`,
];

const RECENT_COUNT = 12;
const LIBRARY_LIMIT = 500;
const SEARCH_LIMIT = 100;
const MEDIA_PATH = /^\/api\/music\/(audio|cover)\/([0-9a-f]{16})$/;
const FOREIGN = 'Этот адрес не из каталога музыки: сервис отдаёт только свои треки';

const searchKey = (value) => value.normalize('NFKC').toLowerCase();

/** A track as the player holds it. */
export const trackRecord = (track) => ({
  id: track.id,
  title: track.title,
  artist: track.artist,
  audioUrl: `/api/music/audio/${track.id}`,
  coverUrl: track.hasCover ? `/api/music/cover/${track.id}` : '',
  duration: formatDuration(track.seconds),
});

export const feature = { name: 'music', needs: [], offers: ['music'], setup };

export function setup({ db, router, dataDir, musicDir, log, now, offer }) {
  db.migrate('music', schema);
  const favorites = db.prepare('SELECT * FROM music_favorites WHERE user_id = ? ORDER BY id DESC');
  const addFavorite = db.prepare('INSERT OR IGNORE INTO music_favorites (user_id, track_id, added_at) VALUES (?, ?, ?)');
  const removeFavorite = db.prepare('DELETE FROM music_favorites WHERE user_id = ? AND track_id = ?');

  // Scanned once at start; routes wait for it.
  const byId = new Map();
  const ready = (async () => {
    const folder = musicDir ?? (await writeDemoLibrary(join(dataDir, 'music-demo')));
    const tracks = await scanFolder(folder, log);
    for (const track of tracks) byId.set(track.id, track);
    log(`[devservice] music: ${tracks.length} tracks from ${folder}`);
  })().catch((error) => log(`[devservice] music: the library could not be read: ${error.message}`));

  const catalogue = async () => {
    await ready;
    return [...byId.values()];
  };
  const track = async (id) => {
    await ready;
    const found = byId.get(id);
    if (!found) throw notFound('Трек не найден');
    return found;
  };
  offer('music', {
    /** Every catalogue entry (see scanFolder), once the scan is done. */
    catalogue,
    /** The entry of a track id, or 404. */
    track,
    /** The track record of a catalogue id, or null. */
    async find(id) {
      await ready;
      const found = byId.get(id);
      return found ? trackRecord(found) : null;
    },
  });

  router.get('/api/music/home', async () => {
    const tracks = await catalogue();
    const recent = [...tracks].sort((a, b) => b.addedAt.localeCompare(a.addedAt)).slice(0, RECENT_COUNT);
    const library = [...tracks]
      .sort((a, b) => a.artist.localeCompare(b.artist, 'ru') || a.title.localeCompare(b.title, 'ru'))
      .slice(0, LIBRARY_LIMIT);
    return [
      { id: 'recent', title: 'Недавно добавленные', tracks: recent.map(trackRecord) },
      { id: 'library', title: 'Вся библиотека', tracks: library.map(trackRecord) },
    ].filter((section) => section.tracks.length > 0);
  });

  router.get('/api/music/search', async (ctx) => {
    const q = searchKey((ctx.query.get('q') ?? '').trim());
    if (q.length > 100) throw badRequest('Слишком длинный запрос');
    if (q === '') return { tracks: [] };
    const found = (await catalogue()).filter((t) => [t.title, t.artist, t.album].some((field) => searchKey(field).includes(q)));
    return { tracks: found.slice(0, SEARCH_LIMIT).map(trackRecord) };
  });

  router.get('/api/music/favorites', async (ctx) => {
    await ready;
    // Only catalogue ids are stored; a track whose file is gone drops out of the list.
    return favorites.all(ctx.user.id).flatMap((row) => {
      const found = byId.get(row.track_id);
      if (!found) return [];
      const { id: trackId, ...fields } = trackRecord(found);
      return [{ id: row.id, trackId, ...fields, addedAt: row.added_at }];
    });
  });

  router.post('/api/music/favorites', async (ctx) => {
    const body = await ctx.json();
    // The page sends the whole track; only its id is kept, the rest comes from the catalogue.
    onlyKeys(body, ['trackId', 'title', 'artist', 'audioUrl', 'coverUrl', 'duration']);
    const found = await track(text(body, 'trackId', { label: 'Трек', max: 64 }));
    if (addFavorite.run(ctx.user.id, found.id, now()).changes > 0) ctx.status = 201;
  });

  router.delete('/api/music/favorites/:trackId', (ctx) => {
    if (removeFavorite.run(ctx.user.id, ctx.params.trackId).changes === 0) throw notFound('Трека нет в избранном');
  });

  // Audio elements and pictures load without the bearer token, so media is public by its id.
  const serveMedia = async (ctx, kind, id) => {
    const found = await track(id);
    if (kind === 'audio') {
      await sendFile(ctx.req, ctx.res, found.file, { cache: 'private, max-age=3600' });
      return;
    }
    const cover = found.hasCover ? await readCover(found.file).catch(() => null) : null;
    if (!cover) throw notFound('У трека нет обложки');
    ctx.res.writeHead(200, {
      'Content-Type': CONTENT_TYPES[cover.kind],
      'Content-Length': cover.bytes.length,
      'Cache-Control': 'private, max-age=3600',
      'X-Content-Type-Options': 'nosniff',
    });
    ctx.res.end(ctx.req.method === 'HEAD' ? undefined : cover.bytes);
  };

  router.get('/api/music/audio/:trackId', (ctx) => serveMedia(ctx, 'audio', ctx.params.trackId), { auth: false });
  router.get('/api/music/cover/:trackId', (ctx) => serveMedia(ctx, 'cover', ctx.params.trackId), { auth: false });

  router.get(
    '/api/music/proxy',
    (ctx) => {
      const value = ctx.query.get('url') ?? '';
      if (value === '') throw badRequest('Не указан адрес');
      let address;
      try {
        address = new URL(value);
      } catch {
        throw badRequest('Некорректный адрес');
      }
      // Only this service's own catalogue addresses; nothing is ever fetched from elsewhere.
      const ours = ['http:', 'https:'].includes(address.protocol) && address.host === ctx.req.headers.host && !address.username && !address.password;
      const media = ours ? MEDIA_PATH.exec(address.pathname) : null;
      if (!media) throw forbidden(FOREIGN);
      return serveMedia(ctx, media[1], media[2]);
    },
    { auth: false },
  );
}
