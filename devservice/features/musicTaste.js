// What each user likes: chosen genres and artists (the onboarding), listening reports, the
// personal "wave" built from them, and charts over everybody's favourites and listens.
import { badRequest, notFound } from '../core/errors.js';
import { onlyKeys, text } from '../core/validate.js';
import { trackRecord } from './music.js';

export const schema = [
  `CREATE TABLE music_preferences (
     user_id INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
     genres TEXT NOT NULL,
     artists TEXT NOT NULL,
     updated_at TEXT NOT NULL
   );
   CREATE TABLE music_listens (
     id INTEGER PRIMARY KEY AUTOINCREMENT,
     user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
     track_id TEXT NOT NULL,
     duration_sec REAL NOT NULL,
     listened_at TEXT NOT NULL
   );
   CREATE INDEX music_listens_user ON music_listens (user_id, id)`,
];

const CHARTS = { top: 'Топ недели', new: 'Новинки' };
const CHART_LENGTH = 100;
const WAVE_LENGTH = 25;
const WEEK_MS = 7 * 24 * 3600 * 1000;
const MAX_NAMES = 50;

const nameKey = (value) => value.normalize('NFKC').toLowerCase();

/** A list of up to 50 short names under `key`, trimmed and without repeats. */
function names(body, key, label) {
  const value = body[key];
  if (!Array.isArray(value) || value.length > MAX_NAMES) throw badRequest(`Поле «${key}» должно быть списком (не больше ${MAX_NAMES})`);
  const list = value.map((_, i) => text(value, i, { label, max: 100 }));
  return list.filter((name, i) => list.findIndex((other) => nameKey(other) === nameKey(name)) === i);
}

/** A small seeded generator (mulberry32), so a wave stays the same until it is refreshed. */
function seeded(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export const feature = { name: 'musicTaste', needs: ['users', 'music'], offers: [], setup };

export function setup({ db, router, services, now }) {
  db.migrate('musicTaste', schema);
  const preferencesOf = db.prepare('SELECT * FROM music_preferences WHERE user_id = ?');
  const savePreferences = db.prepare(
    `INSERT INTO music_preferences (user_id, genres, artists, updated_at) VALUES (?, ?, ?, ?)
     ON CONFLICT (user_id) DO UPDATE SET genres = excluded.genres, artists = excluded.artists, updated_at = excluded.updated_at`,
  );
  const insertListen = db.prepare('INSERT INTO music_listens (user_id, track_id, duration_sec, listened_at) VALUES (?, ?, ?, ?)');
  const recentListens = db.prepare('SELECT DISTINCT track_id FROM music_listens WHERE user_id = ? ORDER BY id DESC LIMIT 200');
  const popularity = db.prepare(
    `SELECT track_id, SUM(weight) AS score FROM (
       SELECT track_id, 3 AS weight FROM music_favorites
       UNION ALL SELECT track_id, 1 AS weight FROM music_listens WHERE listened_at >= ?
     ) GROUP BY track_id`,
  );
  const waveSeeds = new Map(); // userId → seed of the current wave

  const preferences = (userId) => {
    const row = preferencesOf.get(userId);
    return row ? { genres: JSON.parse(row.genres), artists: JSON.parse(row.artists) } : { genres: [], artists: [] };
  };

  router.get('/api/music/onboarding-status', (ctx) => ({ completed: Boolean(preferencesOf.get(ctx.user.id)) }));
  router.get('/api/music/preferences', (ctx) => preferences(ctx.user.id));

  router.post('/api/music/preferences', async (ctx) => {
    const body = await ctx.json();
    onlyKeys(body, ['genres', 'artists']);
    const genres = names(body, 'genres', 'Жанр');
    const artists = names(body, 'artists', 'Исполнитель');
    savePreferences.run(ctx.user.id, JSON.stringify(genres), JSON.stringify(artists), now());
    waveSeeds.delete(ctx.user.id);
    return { genres, artists };
  });

  router.post('/api/music/listen', async (ctx) => {
    const body = await ctx.json();
    onlyKeys(body, ['trackId', 'title', 'artist', 'durationSec']);
    const track = await services.music.track(text(body, 'trackId', { label: 'Трек', max: 64 }));
    const seconds = body.durationSec;
    if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds < 0 || seconds > 24 * 3600) {
      throw badRequest('Поле «durationSec» должно быть числом секунд');
    }
    insertListen.run(ctx.user.id, track.id, seconds, now());
    ctx.status = 201;
  });

  router.get('/api/music/chart/:chart', async (ctx) => {
    const chart = ctx.params.chart;
    if (!Object.hasOwn(CHARTS, chart)) throw notFound('Чарт не найден');
    const tracks = await services.music.catalogue();
    let ordered;
    if (chart === 'new') {
      ordered = [...tracks].sort((a, b) => b.addedAt.localeCompare(a.addedAt));
    } else {
      const since = new Date(Date.parse(now()) - WEEK_MS).toISOString();
      const score = new Map(popularity.all(since).map((row) => [row.track_id, row.score]));
      ordered = [...tracks].sort((a, b) => (score.get(b.id) ?? 0) - (score.get(a.id) ?? 0) || a.title.localeCompare(b.title, 'ru'));
    }
    return { chart, title: CHARTS[chart], tracks: ordered.slice(0, CHART_LENGTH).map(trackRecord) };
  });

  router.get('/api/music/wave', async (ctx) => {
    const me = ctx.user.id;
    if (ctx.query.get('refresh') === 'true' || !waveSeeds.has(me)) waveSeeds.set(me, Math.floor(Math.random() * 2 ** 32));
    const random = seeded(waveSeeds.get(me));
    const liked = preferences(me);
    const genres = new Set(liked.genres.map(nameKey));
    const artists = new Set(liked.artists.map(nameKey));
    const tracks = await services.music.catalogue();
    const byId = new Map(tracks.map((track) => [track.id, track]));
    for (const { track_id: id } of recentListens.all(me)) {
      if (byId.get(id)?.artist) artists.add(nameKey(byId.get(id).artist));
    }
    // Preferred artists first, then preferred genres, then the rest; shuffled within each rank.
    const rank = (track) => (artists.has(nameKey(track.artist)) ? 2 : 0) + (track.genres.some((g) => genres.has(nameKey(g))) ? 1 : 0);
    const ranked = tracks.map((track) => ({ track, rank: rank(track), draw: random() }));
    ranked.sort((a, b) => b.rank - a.rank || a.draw - b.draw);
    return { tracks: ranked.slice(0, WAVE_LENGTH).map(({ track }) => trackRecord(track)) };
  });
}
