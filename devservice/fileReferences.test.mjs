// Stored files and who may touch them: a message names only files its sender stored (or catalogue
// tracks), and a file is deleted only once nothing of any feature refers to it any more.
import { beforeAll, describe, expect, it } from 'vitest';
import { png } from './test/pictures.mjs';
import { useService } from './test/helpers.mjs';

const svc = useService();
const { call, newUser } = svc;

const served = async (path) => (await fetch(svc.base + path)).status;
const uploadForm = (field, bytes, name, fields = {}) => {
  const form = new FormData();
  for (const [key, value] of Object.entries(fields)) form.append(key, value);
  form.append(field, new Blob([bytes]), name);
  return form;
};

let attacker;
let victim;
let third;
let group;
let server;
let textChannel;
/** The victim's stored files, by what they are. */
const victimFiles = {};

beforeAll(async () => {
  [attacker, victim, third] = [await newUser(), await newUser(), await newUser()];
  victimFiles.avatar = (await call('POST', '/api/profile/avatar', { token: victim.token, raw: uploadForm('avatar', png(8, 8), 'me.png') })).json.avatarUrl;
  const channel = (await call('POST', '/api/channels', { token: victim.token, body: { name: 'Голос', slug: 'victim-voice' } })).json;
  const voice = await call('POST', `/api/channels/${channel.id}/posts/voice`, {
    token: victim.token,
    raw: uploadForm('file', Buffer.from('OggS voice'), 'voice.ogg', { durationSec: '2' }),
  });
  victimFiles['voice post'] = voice.json.audioUrl;
  const sent = await call('POST', '/api/messages/upload', {
    token: victim.token,
    raw: uploadForm('file', Buffer.from('ID3 song'), 'Я — Песня.mp3', { receiverId: String(attacker.id), attachmentType: 'music' }),
  });
  victimFiles['message file'] = sent.json.attachmentUrl;
  group = (await call('POST', '/api/groups', { token: attacker.token, body: { name: 'Своя', memberIds: [victim.id] } })).json;
  const created = (await call('POST', '/api/servers', { token: attacker.token, body: { name: 'Свой' } })).json;
  server = (await call('GET', `/api/servers/${created.id}`, { token: attacker.token })).json;
  textChannel = server.channels.find((c) => c.type === 'text');
  for (const path of Object.values(victimFiles)) expect(await served(path)).toBe(200);
});

const musicRoutes = {
  'a direct chat': (body) => call('POST', '/api/messages/send-music', { token: attacker.token, body: { receiverId: third.id, ...body } }),
  'a group': (body) => call('POST', `/api/groups/${group.id}/messages/send-music`, { token: attacker.token, body }),
  'a server channel': (body) => call('POST', `/api/servers/${server.id}/channels/${textChannel.id}/messages/send-music`, { token: attacker.token, body }),
};
const musicBody = (audioUrl, cover = '') => ({ trackId: `chat:${audioUrl}`, title: 'Песня', artist: 'Я', audioUrl, cover, duration: '' });

describe('a message names only files its sender stored', () => {
  const rows = Object.keys(musicRoutes).flatMap((route) => ['avatar', 'voice post', 'message file'].map((file) => [route, file]));

  it.each(rows)('music to %s naming the victim\'s %s is refused, and the file stays', async (route, file) => {
    const answer = await musicRoutes[route](musicBody(victimFiles[file]));
    expect(answer.status).toBe(400);
    // Had it been stored, its sender could delete it for everyone, and with it the victim's file.
    if (answer.status === 201 && route === 'a direct chat') await call('DELETE', `/api/messages/${answer.json.id}/all`, { token: attacker.token });
    expect(await served(victimFiles[file])).toBe(200);
  });

  it('a new group\'s avatar naming the victim\'s avatar is refused; the creator\'s own one is taken', async () => {
    const named = await call('POST', '/api/groups', { token: attacker.token, body: { name: 'Чужое лицо', memberIds: [], avatar: victimFiles.avatar } });
    expect(named.status).toBe(400);
    const own = (await call('POST', '/api/profile/avatar', { token: attacker.token, raw: uploadForm('avatar', png(5, 5), 'own.png') })).json.avatarUrl;
    const ownNamed = await call('POST', '/api/groups', { token: attacker.token, body: { name: 'Своё лицо', memberIds: [], avatar: own } });
    expect(ownNamed.status).toBe(201);
    expect(ownNamed.json.avatar).toBe(own);
  });

  it('a cover naming someone else\'s file is dropped; the sender\'s own file is theirs to send again', async () => {
    const own = await call('POST', '/api/messages/upload', {
      token: attacker.token,
      raw: uploadForm('file', Buffer.from('ID3 own'), 'Мой — Трек.mp3', { receiverId: String(third.id), attachmentType: 'music' }),
    });
    const again = await musicRoutes['a group'](musicBody(own.json.attachmentUrl, victimFiles.avatar));
    expect(again.status).toBe(201);
    expect(again.json.attachmentUrl).toBe(own.json.attachmentUrl);
    expect(JSON.parse(again.json.attachmentMeta).cover).toBe('');
  });
});

describe('a file goes only when nothing refers to it', () => {
  it('deleting a server channel keeps its music that a direct message still shows; the last reference takes it', async () => {
    const own = await call('POST', '/api/messages/upload', {
      token: attacker.token,
      raw: uploadForm('file', Buffer.from('ID3 shared'), 'Мой — Хит.mp3', { receiverId: String(third.id), attachmentType: 'music' }),
    });
    const file = own.json.attachmentUrl;
    const channel = (await call('POST', `/api/servers/${server.id}/channels`, { token: attacker.token, body: { name: 'музыка', type: 'text' } })).json;
    const posted = await call('POST', `/api/servers/${server.id}/channels/${channel.id}/messages/send-music`, { token: attacker.token, body: musicBody(file) });
    expect(posted.status).toBe(201);

    expect((await call('DELETE', `/api/servers/${server.id}/channels/${channel.id}`, { token: attacker.token })).status).toBe(200);
    expect(await served(file)).toBe(200);
    expect((await call('DELETE', `/api/messages/${own.json.id}/all`, { token: attacker.token })).status).toBe(200);
    expect(await served(file)).toBe(404);
  });

  it('a picture a music message shows as its cover stays until that message goes too', async () => {
    const picture = await call('POST', '/api/messages/upload', { token: attacker.token, raw: uploadForm('file', png(7, 7), 'cover.png', { receiverId: String(third.id) }) });
    const cover = picture.json.attachmentUrl;
    const song = await call('POST', '/api/messages/upload', {
      token: attacker.token,
      raw: uploadForm('file', Buffer.from('ID3 covered'), 'Мой — С обложкой.mp3', { receiverId: String(third.id), attachmentType: 'music', attachmentMeta: JSON.stringify({ title: 'С обложкой', cover }) }),
    });
    expect(JSON.parse(song.json.attachmentMeta).cover).toBe(cover);
    expect((await call('DELETE', `/api/messages/${picture.json.id}/all`, { token: attacker.token })).status).toBe(200);
    expect(await served(cover)).toBe(200);
    expect((await call('DELETE', `/api/messages/${song.json.id}/all`, { token: attacker.token })).status).toBe(200);
    expect(await served(cover)).toBe(404);
  });

  it('deleting a server keeps its avatar while a group shows it', async () => {
    const owner = await newUser();
    const own = (await call('POST', '/api/servers', { token: owner.token, body: { name: 'Уйдёт' } })).json;
    const { avatarUrl } = (await call('POST', `/api/servers/${own.id}/avatar`, { token: owner.token, raw: uploadForm('avatar', png(6, 6), 'server.png') })).json;
    const shown = await call('POST', '/api/groups', { token: owner.token, body: { name: 'С тем же', memberIds: [], avatar: avatarUrl } });
    expect(shown.status).toBe(201);
    expect((await call('DELETE', `/api/servers/${own.id}`, { token: owner.token })).status).toBe(200);
    expect(await served(avatarUrl)).toBe(200);
    expect((await call('DELETE', `/api/groups/${shown.json.id}`, { token: owner.token })).status).toBe(200);
    expect(await served(avatarUrl)).toBe(404);
  });

  it('of avatar uploads at once, those not shown go', async () => {
    const user = await newUser();
    const uploads = await Promise.all([1, 2, 3].map((n) => call('POST', '/api/profile/avatar', { token: user.token, raw: uploadForm('avatar', png(n + 2, n + 2), 'me.png') })));
    const shown = (await call('GET', '/api/me', { token: user.token })).json.avatar;
    for (const { json } of uploads) expect(await served(json.avatarUrl)).toBe(json.avatarUrl === shown ? 200 : 404);
  });

  it('a forwarded file stays with the original when the forward is deleted for everyone', async () => {
    const forwarded = await call('POST', '/api/messages/forward', {
      token: attacker.token,
      body: { messageIds: [(await call('GET', `/api/messages/${victim.id}`, { token: attacker.token })).json[0].id], targetUserId: third.id },
    });
    expect(forwarded.status).toBe(200);
    const copy = (await call('GET', `/api/messages/${third.id}`, { token: attacker.token })).json.find((m) => m.attachmentUrl === victimFiles['message file']);
    expect((await call('DELETE', `/api/messages/${copy.id}/all`, { token: attacker.token })).status).toBe(200);
    expect(await served(victimFiles['message file'])).toBe(200);
  });
});
