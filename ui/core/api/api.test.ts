// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api, mediaUrl, prefetch, PREFETCH_FRESH_MS, send, ServiceError, servicePathUrl, uploadMessageWithProgress } from './index';

const BASE = 'https://svc.test';

interface Sent {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: unknown;
}

let sent: Sent[] = [];
let answer: { status: number; body: string } = { status: 200, body: '' };

beforeEach(() => {
  vi.stubEnv('VITE_SERVICE_URL', BASE);
  localStorage.clear();
  sent = [];
  answer = { status: 200, body: '' };
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    sent.push({ url, method: init.method ?? 'GET', headers: (init.headers ?? {}) as Record<string, string>, body: init.body });
    return new Response(answer.body === '' ? null : answer.body, { status: answer.status });
  });
});

afterEach(() => {
  vi.unstubAllEnvs();
  vi.unstubAllGlobals();
});

const last = () => sent[sent.length - 1];
const jsonBody = () => JSON.parse(last().body as string);
const formFields = () => [...(last().body as FormData).entries()].map(([key, value]) => [key, typeof value === 'string' ? value : (value as File).name]);

describe('send', () => {
  it.each([
    ['empty success body', 200, '', { ok: {} }],
    ['JSON success body', 200, '{"id":3}', { ok: { id: 3 } }],
    ['JSON error of a 4xx', 400, '{"error":"Неверный пароль"}', { fails: 'Неверный пароль' }],
    ['HTML body of a 5xx', 502, '<html>Bad gateway</html>', { fails: '<html>Bad gateway</html>' }],
    ['plain-text 5xx', 500, 'boom', { fails: 'boom' }],
    ['empty 4xx', 404, '', { fails: 'Request failed' }],
    ['4xx JSON without error', 409, '{"detail":"x"}', { fails: 'Request failed' }],
    ['success that is not JSON', 200, 'ok', { fails: 'Parse error' }],
  ])('%s', async (_name, status, body, expected) => {
    answer = { status, body };
    const result = send('/api/x');
    if ('ok' in expected) await expect(result).resolves.toEqual(expected.ok);
    else await expect(result).rejects.toMatchObject({ message: expected.fails, status });
  });

  it('sends JSON headers always and the token only when stored, read on every request', async () => {
    await api.me();
    expect(last().headers).toEqual({ 'Content-Type': 'application/json' });
    expect(last()).toMatchObject({ url: `${BASE}/api/me`, method: 'GET', body: undefined });

    localStorage.setItem('token', 'abc');
    await api.me();
    expect(last().headers).toEqual({ 'Content-Type': 'application/json', Authorization: 'Bearer abc' });

    localStorage.setItem('token', 'def');
    await api.login('u', 'p');
    expect(last().headers.Authorization).toBe('Bearer def');
    expect(jsonBody()).toEqual({ login: 'u', password: 'p' });
  });

  describe('prefetch', () => {
    afterEach(() => vi.useRealTimers());

    // What a screen's read after a prefetch of /api/me sends: 1 = took the prefetched answer over.
    it.each([
      ['same path, same token, in time', {}, 1],
      ['another token by then', { tokenThen: 'other' }, 2],
      ['too late', { laterMs: PREFETCH_FRESH_MS + 1 }, 2],
      ['a write to the same path', { method: 'POST' }, 2],
    ])('%s', async (_name, { tokenThen, laterMs, method }: { tokenThen?: string; laterMs?: number; method?: string }, requests) => {
      vi.useFakeTimers({ toFake: ['Date'] });
      localStorage.setItem('token', 'abc');
      answer = { status: 200, body: '{"id":7}' };
      prefetch(['/api/me']);
      if (tokenThen) localStorage.setItem('token', tokenThen);
      if (laterMs) vi.setSystemTime(Date.now() + laterMs);
      await expect(send('/api/me', undefined, { method })).resolves.toEqual({ id: 7 });
      expect(sent).toHaveLength(requests);
    });

    it('is taken over once, keeps the service refusal, and asks nothing without a token', async () => {
      localStorage.setItem('token', 'abc');
      answer = { status: 401, body: '{"error":"Требуется вход"}' };
      prefetch(['/api/me', '/api/servers']);
      answer = { status: 200, body: '[]' };
      await expect(api.me()).rejects.toMatchObject({ message: 'Требуется вход', status: 401 });
      await expect(api.me()).resolves.toEqual([]);
      expect(sent.map((s) => s.url)).toEqual([`${BASE}/api/me`, `${BASE}/api/servers`, `${BASE}/api/me`]);

      localStorage.removeItem('token');
      prefetch(['/api/groups']);
      expect(sent).toHaveLength(3);
    });
  });

  it('a failed request leaves the stored token alone', async () => {
    localStorage.setItem('token', 'abc');
    answer = { status: 401, body: '{"error":"Требуется вход"}' };
    await expect(api.getContacts()).rejects.toThrow('Требуется вход');
    expect(localStorage.getItem('token')).toBe('abc');
  });
});

describe('mediaUrl', () => {
  it.each([
    ['', ''],
    [null, null],
    [undefined, undefined],
    ['/uploads/a.mp3', `${BASE}/uploads/a.mp3`],
    ['/api/music/cover/abc', `${BASE}/api/music/cover/abc`],
    ['https://cdn.example/a b.mp3?x=1&y=2', `${BASE}/api/music/proxy?url=https%3A%2F%2Fcdn.example%2Fa%20b.mp3%3Fx%3D1%26y%3D2`],
    ['//evil.example/a.mp3', ''],
    ['/elsewhere/a.mp3', ''],
    ['javascript:alert(1)', ''],
    ['data:image/png;base64,AAAA', ''],
  ])('%j', (input, expected) => {
    expect(mediaUrl(input)).toBe(expected);
  });
});

describe('servicePathUrl: only the service own file paths, else nothing (letter placeholder)', () => {
  it.each([
    ['/uploads/avatars/AbCdEf12_-.jpg', `${BASE}/uploads/avatars/AbCdEf12_-.jpg`],
    ['/api/music/cover/17', `${BASE}/api/music/cover/17`],
    ['', ''],
    [null, ''],
    [undefined, ''],
    [42, ''],
    [{ path: '/uploads/a.png' }, ''],
    ['.attacker.example/x.png', ''],
    ['@attacker.example/x.png', ''],
    [':8443@attacker.example/x.png', ''],
    ['//attacker.example/x', ''],
    ['/\\attacker.example/x', ''],
    ['https://attacker.example/x.png', ''],
    ['uploads/avatars/a.png', ''],
    ['/uploads/../api/me', ''],
    ['/uploads/a b.png', ''],
    ['/uploads/a.png\n', ''],
    ['/static/x.png', ''],
    ['/uploads/avatars/../../api/logout.jpg', ''],
    ['/api/groups/1/join', ''],
    ['javascript:alert(1)', ''],
  ])('%j', (input, expected) => {
    expect(servicePathUrl(input)).toBe(expected);
  });
});

describe('operations', () => {
  it.each([
    ['clearChat for everyone', () => api.clearChat(5, true), 'DELETE', '/api/messages/clear/5?forEveryone=true'],
    ['clearChat for me', () => api.clearChat(5, false), 'DELETE', '/api/messages/clear/5?forEveryone=false'],
    ['getGroupMessages bare', () => api.getGroupMessages(7), 'GET', '/api/groups/7/messages'],
    ['getGroupMessages before', () => api.getGroupMessages(7, 100), 'GET', '/api/groups/7/messages?before=100'],
    ['getGroupMessages both', () => api.getGroupMessages(7, 100, 50), 'GET', '/api/groups/7/messages?before=100&limit=50'],
    ['getGroupMessages limit', () => api.getGroupMessages(7, undefined, 50), 'GET', '/api/groups/7/messages?limit=50'],
    ['getChannels without q', () => api.getChannels(''), 'GET', '/api/channels'],
    ['getChannels with q', () => api.getChannels('рок & ролл'), 'GET', '/api/channels?q=%D1%80%D0%BE%D0%BA%20%26%20%D1%80%D0%BE%D0%BB%D0%BB'],
    ['getArtistsList first page', () => api.getArtistsList(), 'GET', '/api/music/artists'],
    ['getArtistsList offset 0', () => api.getArtistsList(0), 'GET', '/api/music/artists'],
    ['getArtistsList offset', () => api.getArtistsList(40), 'GET', '/api/music/artists?offset=40'],
    ['getWave', () => api.getWave(), 'GET', '/api/music/wave'],
    ['getWave refresh', () => api.getWave(true), 'GET', '/api/music/wave?refresh=true'],
    ['searchUsers', () => api.searchUsers('a/b'), 'GET', '/api/users/search?q=a%2Fb'],
    ['removeFavorite', () => api.removeFavorite('yt:a/b'), 'DELETE', '/api/music/favorites/yt%3Aa%2Fb'],
    ['deleteGroupMessage', () => api.deleteGroupMessage(9, true), 'DELETE', '/api/groups/messages/9?forEveryone=true'],
    ['getGroupBySlug', () => api.getGroupBySlug('a b'), 'GET', '/api/groups/by-slug/a%20b'],
    ['acceptFriendRequest', () => api.acceptFriendRequest(4), 'POST', '/api/friend-requests/4/accept'],
  ])('%s', async (_name, call, method, path) => {
    await call();
    expect(last().method).toBe(method);
    expect(last().url).toBe(BASE + path);
  });

  it.each([
    ['sendMessage without reply', () => api.sendMessage(2, 'hi'), { receiverId: 2, text: 'hi' }],
    ['sendMessage with reply', () => api.sendMessage(2, 'hi', 8), { receiverId: 2, text: 'hi', replyToId: 8 }],
    ['welcome channel cleared', () => api.updateServerWelcomeChannel(3, null), { welcomeChannelId: 0 }],
    ['welcome channel set', () => api.updateServerWelcomeChannel(3, 12), { welcomeChannelId: 12 }],
    ['addContact without name', () => api.addContact(4), { userId: 4, displayName: '' }],
    ['blockUser', () => api.blockUser(4), { user_id: 4 }],
    ['createChannel without category', () => api.createChannel(1, 'общий', 'text'), { name: 'общий', type: 'text', categoryId: null }],
    ['createGroup', () => api.createGroup('g', [1, 2], { isPublic: true }), { name: 'g', memberIds: [1, 2], isPublic: true }],
    ['updateGroup keeps known keys', () => api.updateGroup(1, { slug: 's', other: 1 }), { slug: 's' }],
    [
      'sendMusicToUser',
      () => api.sendMusicToUser(2, { id: 't1', title: 'T', artist: 'A', audioUrl: '/a.mp3', coverUrl: '/c.jpg', duration: 61 }),
      { receiverId: 2, trackId: 't1', title: 'T', artist: 'A', audioUrl: '/a.mp3', cover: '/c.jpg', duration: 61, replyToId: null },
    ],
  ])('%s body', async (_name, call, body) => {
    await call();
    expect(jsonBody()).toEqual(body);
  });
});

describe('multipart uploads', () => {
  const file = () => new File(['x'], 'photo.png', { type: 'image/png' });

  it.each([
    ['sendMessageWithFile', () => api.sendMessageWithFile(5, file(), 'hey', 3), [['file', 'photo.png'], ['receiverId', '5'], ['text', 'hey'], ['replyToId', '3']]],
    ['sendMessageWithFile bare', () => api.sendMessageWithFile(5, file(), ''), [['file', 'photo.png'], ['receiverId', '5']]],
    [
      'sendGroupMessageWithFile',
      () => api.sendGroupMessageWithFile(6, file(), 't', null, { attachmentMeta: '{"w":1}', attachmentType: 'image' }),
      [['file', 'photo.png'], ['text', 't'], ['attachmentMeta', '{"w":1}'], ['attachmentType', 'image']],
    ],
    [
      'uploadServerChannelMessage',
      () => api.uploadServerChannelMessage(1, 2, file(), { replyToId: 4, text: 'x', attachmentType: 'file' }),
      [['file', 'photo.png'], ['text', 'x'], ['replyToId', '4'], ['attachmentType', 'file']],
    ],
    ['createChannelVoicePost', () => api.createChannelVoicePost(3, file(), 12, false), [['file', 'photo.png'], ['durationSec', '12'], ['asChannel', 'false']]],
    ['uploadAvatar named', () => api.uploadAvatar(file(), 'avatar.jpg'), [['avatar', 'avatar.jpg']]],
    ['uploadAvatar own name', () => api.uploadAvatar(file()), [['avatar', 'photo.png']]],
    ['uploadAvatar blob', () => api.uploadAvatar(new Blob(['x'])), [['avatar', 'avatar.jpg']]],
    ['uploadGroupAvatar ignores own name', () => api.uploadGroupAvatar(1, file()), [['avatar', 'avatar.jpg']]],
  ])('%s fields in order', async (_name, call, fields) => {
    localStorage.setItem('token', 'tok');
    await call();
    expect(formFields()).toEqual(fields);
    expect(last().headers).toEqual({ Authorization: 'Bearer tok' });
  });

  it.each([
    ['uploadAvatar', () => api.uploadAvatar(file()), 'Ошибка загрузки'],
    ['uploadServerAvatar', () => api.uploadServerAvatar(1, file()), 'Ошибка'],
    ['uploadChannelAvatar', () => api.uploadChannelAvatar(1, file()), 'Ошибка'],
    ['uploadGroupAvatar', () => api.uploadGroupAvatar(1, file()), 'Upload failed'],
    ['sendMessageWithFile', () => api.sendMessageWithFile(1, file()), 'Upload failed'],
  ])('%s falls back to its own error text', async (_name, call, fallback) => {
    answer = { status: 500, body: '<html>oops</html>' };
    await expect(call()).rejects.toEqual(new ServiceError(fallback, 500));
    answer = { status: 413, body: '{"error":"Файл слишком большой"}' };
    await expect(call()).rejects.toEqual(new ServiceError('Файл слишком большой', 413));
  });

  it('the voice post always sends a bearer header', async () => {
    answer = { status: 400, body: '{"error":"Нет"}' };
    await expect(api.createChannelVoicePost(3, file(), 1, true)).rejects.toMatchObject({ message: 'Нет', status: 400 });
    expect(last().headers).toEqual({ Authorization: 'Bearer ' });
  });
});

describe('upload with progress', () => {
  class FakeXhr {
    static next: { status: number; body: string } | 'network' = { status: 200, body: '{}' };
    static last: FakeXhr;
    status = 0;
    responseText = '';
    headers: Record<string, string> = {};
    url = '';
    form: FormData | null = null;
    upload: { onprogress?: (e: { lengthComputable: boolean; loaded: number; total: number }) => void } = {};
    onload?: () => void;
    onerror?: () => void;
    open(_method: string, url: string) {
      this.url = url;
    }
    setRequestHeader(name: string, value: string) {
      this.headers[name] = value;
    }
    send(form: FormData) {
      this.form = form;
      FakeXhr.last = this;
      const next = FakeXhr.next;
      queueMicrotask(() => {
        this.upload.onprogress?.({ lengthComputable: false, loaded: 1, total: 0 });
        this.upload.onprogress?.({ lengthComputable: true, loaded: 50, total: 200 });
        if (next === 'network') return this.onerror?.();
        this.status = next.status;
        this.responseText = next.body;
        this.onload?.();
      });
    }
  }

  beforeEach(() => vi.stubGlobal('XMLHttpRequest', FakeXhr));

  it.each([
    ['success', { status: 201, body: '{"id":9}' }, { ok: { id: 9 } }],
    ['unparsable success', { status: 200, body: 'ok' }, { fails: 'Parse error', status: 200 }],
    ['JSON error', { status: 400, body: '{"error":"Слишком большой файл"}' }, { fails: 'Слишком большой файл', status: 400 }],
    ['JSON without error', { status: 400, body: '{}' }, { fails: 'Upload failed', status: 400 }],
    ['non-JSON failure', { status: 502, body: '<html>' }, { fails: 'Upload failed', status: 502 }],
  ])('%s', async (_name, next, expected) => {
    FakeXhr.next = next;
    const progress: number[] = [];
    const result = uploadMessageWithProgress({ receiverId: 4, file: new File(['x'], 'a.txt'), attachmentType: 'file' }, (f) => progress.push(f));
    if ('ok' in expected) await expect(result).resolves.toEqual(expected.ok);
    else await expect(result).rejects.toEqual(new ServiceError(expected.fails, expected.status));
    expect(progress).toEqual([0.25]);
  });

  // The same refusal, and the same missing connection, whichever way the request went.
  it.each([
    ['JSON request', () => api.getContacts()],
    ['form', () => api.uploadServerChannelMessage(1, 2, new File(['x'], 'a.txt'))],
    ['form with progress', () => api.uploadServerChannelMessage(1, 2, new File(['x'], 'a.txt'), {}, () => {})],
  ])('%s fails with the service error type', async (_name, call) => {
    answer = { status: 403, body: '{"error":"Нет доступа"}' };
    FakeXhr.next = { status: 403, body: '{"error":"Нет доступа"}' };
    const refused = await call().catch((error: unknown) => error);
    expect(refused).toBeInstanceOf(ServiceError);
    expect(refused).toMatchObject({ message: 'Нет доступа', status: 403 });

    vi.stubGlobal('fetch', async () => Promise.reject(new TypeError('Failed to fetch')));
    FakeXhr.next = 'network';
    await expect(call()).rejects.toBeInstanceOf(TypeError);
  });

  it('sends file, receiver and only the given extras, with the token when stored', async () => {
    FakeXhr.next = { status: 200, body: '{}' };
    await uploadMessageWithProgress({ receiverId: 4, file: new File(['x'], 'a.txt'), replyToId: 2 }, () => {});
    expect(FakeXhr.last.url).toBe(`${BASE}/api/messages/upload`);
    expect(FakeXhr.last.headers).toEqual({});
    expect([...FakeXhr.last.form!.keys()]).toEqual(['file', 'receiverId', 'replyToId']);
    localStorage.setItem('token', 't');
    await uploadMessageWithProgress({ receiverId: 4, file: new File(['x'], 'a.txt') }, () => {});
    expect(FakeXhr.last.headers).toEqual({ Authorization: 'Bearer t' });
  });
});
