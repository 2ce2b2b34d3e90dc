// Browsing the music catalogue: its folders as collections, genres from the tags, and artists.
// A collection path, genre or artist id is only ever looked up among the catalogue's own values.
import { createHash } from 'node:crypto';
import { badRequest, notFound } from '../core/errors.js';
import { trackRecord } from './music.js';

const ARTISTS_PAGE = 50;
const UNKNOWN_ARTIST = 'Неизвестный исполнитель';

const byArtistAndTitle = (a, b) => a.artist.localeCompare(b.artist, 'ru') || a.title.localeCompare(b.title, 'ru');
const nameKey = (value) => value.normalize('NFKC').toLowerCase();
const artistId = (name) => createHash('sha256').update(nameKey(name)).digest('hex').slice(0, 12);

/**
 * Groups tracks by `namesOf(track)` (a list of names), names that compare equal by `keyOf`
 * together; the first spelling of a name is kept.
 */
function groupBy(tracks, namesOf, keyOf = nameKey) {
  const groups = new Map(); // key → { name, tracks }
  for (const track of tracks) {
    for (const name of namesOf(track)) {
      const key = keyOf(name);
      if (!groups.has(key)) groups.set(key, { name, tracks: [] });
      groups.get(key).tracks.push(track);
    }
  }
  return groups;
}

const coverOf = (tracks) => trackRecord(tracks.find((t) => t.hasCover) ?? tracks[0]).coverUrl;

export const feature = { name: 'musicBrowse', needs: ['music'], offers: [], setup };

export function setup({ router, services }) {
  const { catalogue } = services.music;

  const collections = async () => groupBy(await catalogue(), (track) => [track.folder], (path) => path);
  const collectionRecord = (path, { tracks }) => ({
    path,
    name: path === '' ? 'Библиотека' : path.split('/').at(-1),
    trackCount: tracks.length,
    coverUrl: coverOf(tracks),
  });

  router.get('/api/music/collections', async () =>
    [...(await collections()).values()].map(({ name: path, tracks }) => collectionRecord(path, { tracks })).sort((a, b) => a.path.localeCompare(b.path, 'ru')),
  );

  router.get('/api/music/collection', async (ctx) => {
    const path = ctx.query.get('path');
    if (path === null) throw badRequest('Не указана подборка');
    const found = (await collections()).get(path);
    if (!found) throw notFound('Подборка не найдена');
    return { ...collectionRecord(path, found), tracks: found.tracks.sort(byArtistAndTitle).map(trackRecord) };
  });

  router.get('/api/music/genres', async () =>
    [...groupBy(await catalogue(), (track) => track.genres).values()]
      .map(({ name, tracks }) => ({ name, trackCount: tracks.length, coverUrl: coverOf(tracks) }))
      .sort((a, b) => b.trackCount - a.trackCount || a.name.localeCompare(b.name, 'ru')),
  );

  router.get('/api/music/genre/:genre', async (ctx) => {
    const found = groupBy(await catalogue(), (track) => track.genres).get(nameKey(ctx.params.genre));
    if (!found) throw notFound('Жанр не найден');
    return { genre: found.name, tracks: found.tracks.sort(byArtistAndTitle).map(trackRecord) };
  });

  const artists = async () =>
    [...groupBy(await catalogue(), (track) => [track.artist || UNKNOWN_ARTIST]).values()]
      .map(({ name, tracks }) => ({ id: artistId(name), name, trackCount: tracks.length, coverUrl: coverOf(tracks), tracks }))
      .sort((a, b) => a.name.localeCompare(b.name, 'ru'));

  router.get('/api/music/artists', async (ctx) => {
    const raw = ctx.query.get('offset') ?? '0';
    if (!/^\d{1,9}$/.test(raw)) throw badRequest('Некорректное смещение');
    const offset = Number(raw);
    const all = await artists();
    const page = all.slice(offset, offset + ARTISTS_PAGE).map(({ tracks: _tracks, ...artist }) => artist);
    return { artists: page, total: all.length, nextOffset: offset + ARTISTS_PAGE < all.length ? offset + ARTISTS_PAGE : null };
  });

  router.get('/api/music/artist/:artistId', async (ctx) => {
    const found = (await artists()).find((artist) => artist.id === ctx.params.artistId);
    if (!found) throw notFound('Исполнитель не найден');
    const { tracks, ...artist } = found;
    return { artist, tracks: tracks.sort((a, b) => a.album.localeCompare(b.album, 'ru') || a.title.localeCompare(b.title, 'ru')).map(trackRecord) };
  });
}
