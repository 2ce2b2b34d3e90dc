// The music catalogue over a small folder made here: tags, names from file names, covers, home,
// search, favourites, audio with ranges, and a proxy that serves nothing but the catalogue.
import { mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { useService } from '../test/helpers.mjs';
import { splitFileName } from '../music/catalogue.js';
import { coverPng, demoTrackFile, wavFile } from '../music/demo.js';

const TAGGED = { artist: 'Тестовый Хор', title: 'Песня — первая', genre: 'Хоровая', tempo: 100, root: 60, wave: 'sine', cover: [200, 0, 0] };

const svc = useService({
  before(dataDir) {
    const music = join(dataDir, 'music');
    mkdirSync(join(music, 'Альбом'), { recursive: true });
    writeFileSync(join(music, 'tagged.wav'), demoTrackFile(TAGGED, 1));
    writeFileSync(join(music, 'Ветер Севера — Песня о доме.wav'), wavFile(Buffer.alloc(22050 * 2 * 3)));
    writeFileSync(join(music, 'Альбом', ' — Intro.wav'), wavFile(Buffer.alloc(22050 * 2)));
    writeFileSync(join(music, 'notes.txt'), 'not music');
    writeFileSync(join(music, 'broken.mp3'), 'this is not audio at all '.repeat(20));
    return { musicDir: music };
  },
});

const demo = useService({ musicDir: undefined });

const homeTracks = async (service, token) => {
  const sections = (await service.call('GET', '/api/music/home', { token })).json;
  return sections.flatMap((section) => section.tracks).filter((t, i, all) => all.findIndex((o) => o.id === t.id) === i);
};

describe('catalogue of a folder', () => {
  let user;
  let tracks;
  beforeAll(async () => {
    user = await svc.newUser();
    tracks = await homeTracks(svc, user.token);
  });
  const byTitle = (title) => tracks.find((t) => t.title === title);

  it('reads tags, falls back to the file name, and leaves out what is not audio', async () => {
    expect(tracks.map((t) => [t.artist, t.title, t.duration]).sort()).toEqual(
      [
        ['', '— Intro', '0:01'],
        ['Ветер Севера', 'Песня о доме', '0:03'],
        ['Тестовый Хор', 'Песня — первая', '0:01'],
      ].sort(),
    );
    expect(svc.logged.some((line) => line.includes('broken.mp3'))).toBe(true);
    for (const track of tracks) {
      expect(Object.keys(track).sort()).toEqual(['artist', 'audioUrl', 'coverUrl', 'duration', 'id', 'title']);
      expect(track.audioUrl).toBe(`/api/music/audio/${track.id}`);
    }
    expect(byTitle('Песня о доме').coverUrl).toBe('');
    const cover = await fetch(svc.base + byTitle('Песня — первая').coverUrl);
    expect(cover.headers.get('content-type')).toBe('image/png');
    expect(Buffer.from(await cover.arrayBuffer()).equals(coverPng(TAGGED.cover))).toBe(true);
  });

  it('serves the audio with ranges and searches titles and artists in any case', async () => {
    const audio = await fetch(svc.base + byTitle('Песня о доме').audioUrl, { headers: { Range: 'bytes=0-3' } });
    expect(audio.status).toBe(206);
    expect(audio.headers.get('content-type')).toBe('audio/wav');
    expect(await audio.text()).toBe('RIFF');
    const search = async (q) => (await svc.call('GET', `/api/music/search?q=${encodeURIComponent(q)}`, { token: user.token })).json.tracks.map((t) => t.title);
    expect(await search('ВЕТЕР')).toEqual(['Песня о доме']);
    expect((await search('песня')).sort()).toEqual(['Песня о доме', 'Песня — первая'].sort());
    expect(await search('  ')).toEqual([]);
    expect((await svc.call('GET', '/api/music/search?q=x', {})).status).toBe(401);
  });

  it('keeps favourites per user by catalogue id, with the catalogue\'s own fields', async () => {
    const other = await svc.newUser();
    const track = byTitle('Песня — первая');
    const add = (token, body) => svc.call('POST', '/api/music/favorites', { token, body });
    const list = async (token) => (await svc.call('GET', '/api/music/favorites', { token })).json;
    // The page sends the whole track; a forged title or address is not kept.
    const { id: trackId, ...fields } = track;
    expect((await add(user.token, { trackId, ...fields, title: 'Чужое', audioUrl: 'http://evil.example/x.mp3' })).status).toBe(201);
    expect((await add(user.token, { trackId: track.id })).status).toBe(200);
    expect(await list(user.token)).toEqual([{ id: expect.any(Number), trackId: track.id, ...fields, addedAt: expect.any(String) }]);
    expect(await list(other.token)).toEqual([]);
    expect((await add(user.token, { trackId: 'no-such-track' })).status).toBe(404);
    expect((await add(user.token, { trackId: track.id, rating: 5 })).status).toBe(400);

    expect((await svc.call('DELETE', `/api/music/favorites/${track.id}`, { token: other.token })).status).toBe(404);
    expect((await svc.call('DELETE', `/api/music/favorites/${track.id}`, { token: user.token })).status).toBe(200);
    expect(await list(user.token)).toEqual([]);
  });
});

describe('browsing and taste', () => {
  let user;
  let tracks;
  beforeAll(async () => {
    user = await svc.newUser();
    tracks = await homeTracks(svc, user.token);
  });
  const get = async (path) => svc.call('GET', path, { token: user.token });
  const titles = (answer) => answer.json.tracks.map((t) => t.title);

  it('offers folders, genres and artists of the catalogue, and nothing outside it', async () => {
    expect((await get('/api/music/collections')).json.map((c) => [c.path, c.name, c.trackCount])).toEqual([
      ['', 'Библиотека', 2],
      ['Альбом', 'Альбом', 1],
    ]);
    expect(titles(await get(`/api/music/collection?path=${encodeURIComponent('Альбом')}`))).toEqual(['— Intro']);
    expect((await get(`/api/music/collection?path=${encodeURIComponent('../Альбом')}`)).status).toBe(404);
    expect((await get('/api/music/collection')).status).toBe(400);

    expect((await get('/api/music/genres')).json).toMatchObject([{ name: 'Хоровая', trackCount: 1 }]);
    expect(titles(await get(`/api/music/genre/${encodeURIComponent('ХОРОВАЯ')}`))).toEqual(['Песня — первая']);
    expect((await get('/api/music/genre/jazz')).status).toBe(404);

    const artists = (await get('/api/music/artists')).json;
    expect(artists).toMatchObject({ total: 3, nextOffset: null });
    expect(artists.artists.map((a) => a.name).sort()).toEqual(['Ветер Севера', 'Неизвестный исполнитель', 'Тестовый Хор'].sort());
    const wind = artists.artists.find((a) => a.name === 'Ветер Севера');
    expect(titles(await get(`/api/music/artist/${wind.id}`))).toEqual(['Песня о доме']);
    expect((await get('/api/music/artists?offset=2')).json.artists).toHaveLength(1);
    expect((await get('/api/music/artists?offset=-1')).status).toBe(400);
    expect((await get('/api/music/artist/ffffffffffff')).status).toBe(404);
  });

  it('keeps preferences and listens, ranks the chart by favourites and listens, the wave by taste', async () => {
    const post = (path, body) => svc.call('POST', path, { token: user.token, body });
    expect((await get('/api/music/onboarding-status')).json).toEqual({ completed: false });
    expect((await post('/api/music/preferences', { genres: ['Хоровая', 'хоровая'], artists: ['Ветер Севера'] })).json).toEqual({
      genres: ['Хоровая'],
      artists: ['Ветер Севера'],
    });
    expect((await get('/api/music/onboarding-status')).json).toEqual({ completed: true });
    expect((await get('/api/music/preferences')).json).toEqual({ genres: ['Хоровая'], artists: ['Ветер Севера'] });
    for (const bad of [{ genres: 'Хоровая', artists: [] }, { genres: [1], artists: [] }, { genres: [], artists: [], mood: [] }]) {
      expect((await post('/api/music/preferences', bad)).status).toBe(400);
    }

    const intro = tracks.find((t) => t.title === '— Intro');
    expect((await post('/api/music/listen', { trackId: intro.id, title: 'x', artist: 'y', durationSec: 1 })).status).toBe(201);
    expect((await post('/api/music/listen', { trackId: 'nope', title: '', artist: '', durationSec: 1 })).status).toBe(404);
    expect((await post('/api/music/listen', { trackId: intro.id, title: '', artist: '', durationSec: -5 })).status).toBe(400);
    const chart = await get('/api/music/chart/top');
    expect(chart.json.title).toBe('Топ недели');
    expect(titles(chart)[0]).toBe('— Intro');
    expect((await get('/api/music/chart/constructor')).status).toBe(404);

    // The preferred artist, then the preferred genre; the same wave until it is refreshed.
    const wave = titles(await get('/api/music/wave'));
    expect(wave.slice(0, 2)).toEqual(['Песня о доме', 'Песня — первая']);
    expect(titles(await get('/api/music/wave'))).toEqual(wave);
    expect(titles(await get('/api/music/wave?refresh=true')).slice(0, 2)).toEqual(wave.slice(0, 2));
  });
});

describe('music proxy', () => {
  let bait;
  let baitHits = 0;
  beforeAll(async () => {
    bait = createServer((req, res) => {
      baitHits++;
      res.end('secret');
    });
    await new Promise((resolve) => bait.listen(0, '127.0.0.1', resolve));
  });
  afterAll(() => new Promise((resolve) => bait.close(resolve)));

  const proxy = (url) => fetch(`${svc.base}/api/music/proxy?url=${encodeURIComponent(url)}`);

  it('serves the catalogue\'s own audio', async () => {
    const user = await svc.newUser();
    const [track] = await homeTracks(svc, user.token);
    const answer = await proxy(svc.base + track.audioUrl);
    expect(answer.status).toBe(200);
    expect(answer.headers.get('content-type')).toBe('audio/wav');
    expect((await answer.arrayBuffer()).byteLength).toBeGreaterThan(1000);
  });

  it.each([
    ['another server on this machine', () => `http://127.0.0.1:${bait.address().port}/api/music/audio/0123456789abcdef`, 403],
    ['an outside address', () => 'https://music.example/track.mp3', 403],
    ['a local file', () => 'file:///etc/passwd', 403],
    ['a local file of the data folder', () => `file://${join(svc.dataDir, 'music', 'tagged.wav')}`, 403],
    ['a service route that is not music', () => `${svc.base}/api/me`, 403],
    ['a path climbing out of the catalogue', () => `${svc.base}/api/music/audio/..%2F..%2Fetc%2Fpasswd`, 403],
    ['credentials in the address', () => svc.base.replace('http://', 'http://user:pw@') + '/api/music/audio/0123456789abcdef', 403],
    ['an unknown catalogue id', () => `${svc.base}/api/music/audio/0123456789abcdef`, 404],
    ['a relative path', () => '/api/music/audio/0123456789abcdef', 400],
    ['no address', () => '', 400],
  ])('refuses %s', async (_name, url, status) => {
    const answer = await proxy(url());
    expect(answer.status).toBe(status);
    expect((await answer.json()).error).toMatch(/[А-Яа-я]/);
    expect(baitHits).toBe(0);
  });
});

describe('demo library', () => {
  it('ships synthesised tracks with Cyrillic names, one with " — " in its title, most with covers', async () => {
    const user = await demo.newUser();
    const tracks = await homeTracks(demo, user.token);
    expect(tracks.length).toBeGreaterThanOrEqual(5);
    expect(tracks.some((t) => /[А-Яа-я]/.test(t.title))).toBe(true);
    expect(tracks.some((t) => t.title.includes(' — '))).toBe(true);
    expect(tracks.filter((t) => t.coverUrl).length).toBeGreaterThan(tracks.length / 2);
    expect(tracks.every((t) => /^0:[12]\d$/.test(t.duration))).toBe(true);
    const audio = await fetch(demo.base + tracks[0].audioUrl);
    expect(audio.headers.get('content-type')).toBe('audio/wav');
    const file = Buffer.from(await audio.arrayBuffer());
    expect(file.subarray(0, 4).toString()).toBe('RIFF');
  });
});

describe('file names of music', () => {
  it.each([
    ['Artist — Title.mp3', 'Artist', 'Title'],
    ['  Белые Ночи  —  Рубеж .m4a', 'Белые Ночи', 'Рубеж'],
    ['A — B — C.ogg', 'A', 'B — C'],
    [' — Intro.mp3', '', '— Intro'],
    ['Just a title.flac', '', 'Just a title'],
    ['Artist - Title.mp3', '', 'Artist - Title'],
    ['no extension — here', 'no extension', 'here'],
    ['Dotted.Name — Song.v2.opus', 'Dotted.Name', 'Song.v2'],
  ])('%s', (name, artist, title) => {
    expect(splitFileName(name)).toEqual({ artist, title });
  });
});
