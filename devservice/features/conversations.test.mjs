// Direct chats: attachment types from what was stored, music metadata from the file name, refusals
// that leave no file behind, music sent by catalogue id; listened receipts, deleting for oneself or
// for both, forwarding and clearing, as tables of who may do what and who hears which event,
// through the real SignalR client.
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import { settled, useService } from '../test/helpers.mjs';

const svc = useService();
const { call, newUser } = svc;

const upload = (from, fields, bytes, fileName) => {
  const form = new FormData();
  form.append('file', new Blob([bytes]), fileName);
  for (const [key, value] of Object.entries(fields)) form.append(key, value);
  return call('POST', '/api/messages/upload', { token: from.token, raw: form });
};
const storedFiles = () => {
  try {
    return readdirSync(join(svc.dataDir, 'uploads', 'messages'));
  } catch {
    return [];
  }
};
const PNG = Buffer.concat([Buffer.from('89504e470d0a1a0a', 'hex'), Buffer.alloc(32, 1)]);

describe('files in direct chats', () => {
  let a;
  let b;
  beforeAll(async () => {
    [a, b] = [await newUser(), await newUser()];
  });

  it.each([
    ['an HTML page', {}, '<html><script>alert(1)</script></html>', 'page.html', 'file', 'application/octet-stream'],
    ['an SVG declared as an image', { attachmentType: 'image' }, '<svg xmlns="http://www.w3.org/2000/svg"/>', 'x.svg', 'file', 'application/octet-stream'],
    ['a picture under any name', {}, PNG, 'photo.txt', 'image', 'image/png'],
    ['a voice message', { attachmentType: 'audio' }, Buffer.alloc(64, 2), 'voice-1.ogg', 'audio', 'audio/ogg'],
    ['music declared on a picture', { attachmentType: 'music' }, PNG, 'cover.png', 'image', 'image/png'],
  ])('%s is stored as %s', async (_name, fields, bytes, fileName, type, contentType) => {
    const receiver = await svc.connect(b.token, 'ReceiveMessage');
    try {
      const answer = await upload(a, { receiverId: String(b.id), ...fields }, bytes, fileName);
      expect(answer.status).toBe(201);
      expect(answer.json).toMatchObject({ sender_id: a.id, receiver_id: b.id, attachmentType: type, attachmentName: fileName, attachmentSize: bytes.length });
      await settled(receiver);
      expect(receiver.events.map(([, message]) => message.attachmentUrl)).toEqual([answer.json.attachmentUrl]);
      const served = await fetch(svc.base + answer.json.attachmentUrl);
      expect(served.headers.get('content-type')).toBe(contentType);
      expect(served.headers.get('content-disposition') !== null).toBe(type === 'file');
    } finally {
      await receiver.stop();
    }
  });

  it('takes artist and title of uploaded music from the file name', async () => {
    const answer = await upload(a, { receiverId: String(b.id), attachmentType: 'music' }, Buffer.alloc(64, 3), 'Белые Ночи — Рубеж.mp3');
    expect(answer.json.attachmentType).toBe('music');
    expect(JSON.parse(answer.json.attachmentMeta)).toEqual({ artist: 'Белые Ночи', title: 'Рубеж', cover: '', duration: '', source: 'upload' });
    const given = await upload(
      a,
      { receiverId: String(b.id), attachmentType: 'music', attachmentMeta: JSON.stringify({ title: 'Своё', artist: 'Я', cover: 'https://evil.example/x.png', extra: 'x' }) },
      Buffer.alloc(64, 3),
      'x.mp3',
    );
    expect(JSON.parse(given.json.attachmentMeta)).toEqual({ title: 'Своё', artist: 'Я', cover: '' });
  });

  it.each([
    ['to a user who blocked the sender', async (c) => call('POST', '/api/block', { token: c.token, body: { user_id: a.id } }), (c) => ({ receiverId: String(c.id) }), 403],
    ['to nobody', async () => {}, () => ({ receiverId: '999999' }), 404],
    ['with a receiver that is not a number', async () => {}, () => ({ receiverId: '12abc' }), 400],
    ['with an unknown field', async () => {}, (c) => ({ receiverId: String(c.id), colour: 'red' }), 400],
    ['with broken metadata', async () => {}, (c) => ({ receiverId: String(c.id), attachmentMeta: '{oops' }), 400],
  ])('refuses a file %s and keeps nothing', async (_name, before, fields, status) => {
    const c = await newUser();
    await before(c);
    const files = storedFiles();
    const answer = await upload(a, fields(c), Buffer.alloc(100, 1), 'a.mp3');
    expect(answer.status).toBe(status);
    expect(answer.json.error).toMatch(/[А-Яа-я]/);
    expect(storedFiles()).toEqual(files);
    expect((await call('GET', `/api/messages/${a.id}`, { token: c.token })).json).toEqual([]);
  });
});

describe('music sent to a direct chat', () => {
  it('takes a catalogue track from the catalogue, and other music only from this service', async () => {
    const [a, b] = [await newUser(), await newUser()];
    const [track] = (await call('GET', '/api/music/home', { token: a.token })).json[0].tracks;
    const send = (body) => call('POST', '/api/messages/send-music', { token: a.token, body: { receiverId: b.id, ...body } });
    // The page's own body: the reply target may be null and the duration a number.
    const forged = await send({ trackId: track.id, title: 'Чужое', artist: 'x', audioUrl: 'https://evil.example/a.mp3', cover: null, duration: 599, replyToId: null });
    expect(forged.status).toBe(201);
    expect(forged.json).toMatchObject({ attachmentType: 'music', attachmentUrl: track.audioUrl, text: '' });
    expect(JSON.parse(forged.json.attachmentMeta)).toEqual({
      title: track.title,
      artist: track.artist,
      cover: track.coverUrl,
      duration: track.duration,
      trackId: track.id,
      source: 'catalogue',
    });

    const uploaded = (await upload(a, { receiverId: String(b.id), attachmentType: 'music' }, Buffer.alloc(64, 3), 'Я — Песня.mp3')).json;
    const again = await send({ trackId: `chat:${uploaded.attachmentUrl}`, title: 'Песня', artist: 'Я', audioUrl: uploaded.attachmentUrl, cover: '', duration: '' });
    expect(again.json).toMatchObject({ attachmentUrl: uploaded.attachmentUrl, attachmentName: 'Я — Песня' });

    for (const audioUrl of ['https://evil.example/a.mp3', 'file:///etc/passwd', '/api/me', '/uploads/../zorvane.db']) {
      const refused = await send({ trackId: 'yt:abc', title: 'x', artist: 'y', audioUrl, cover: '', duration: '' });
      expect(refused.status).toBe(400);
    }
  });
});

const send = (from, to, text = 'привет') => call('POST', '/api/messages', { token: from.token, body: { receiverId: to.id, text } });
const voice = (from, to) => upload(from, { receiverId: String(to.id) }, Buffer.from('OggS voice bytes'), 'voice-1.ogg');
const history = async (user, partner) => (await call('GET', `/api/messages/${partner.id}`, { token: user.token })).json;
const block = (who, whom) => call('POST', '/api/block', { token: who.token, body: { user_id: whom.id } });

async function pair() {
  const [a, b] = [await newUser(), await newUser()];
  const [ca, cb] = await Promise.all([
    svc.connect(a.token, 'ReceiveMessage', 'MessageListened', 'MessagesDeleted'),
    svc.connect(b.token, 'ReceiveMessage', 'MessageListened', 'MessagesDeleted'),
  ]);
  const quiet = async () => {
    await Promise.all([settled(ca), settled(cb)]);
    ca.events.length = 0;
    cb.events.length = 0;
  };
  const stop = () => Promise.all([ca.stop(), cb.stop()]);
  return { a, b, ca, cb, quiet, stop };
}

describe('live delivery', () => {
  it('a delivered message carries the stored id and fields, so the receiver can answer and delete it', async () => {
    const { a, b, cb, stop } = await pair();
    try {
      const sent = (await send(a, b, 'первое')).json;
      await settled(cb);
      const [[, live]] = cb.events;
      expect(live).toMatchObject({ id: sent.id, sender_id: a.id, receiver_id: b.id, text: 'первое', sender_nickname: a.nickname });
      const reply = await call('POST', '/api/messages', { token: b.token, body: { receiverId: a.id, text: 'ответ', replyToId: live.id } });
      expect(reply.json.replyToId).toBe(sent.id);
    } finally {
      await stop();
    }
  });

});

describe('listened receipts', () => {
  // Each row: who marks (a sender, b receiver), the message kind, the status, whether A hears it.
  const cases = [
    ['the receiver marks a voice message', 'b', 'voice', 200, true],
    ['the sender cannot', 'a', 'voice', 404, false],
    ['not a voice message', 'b', 'text', 400, false],
    ['receipts switched off: stored, not told', 'b', 'voice', 200, false, 'noReceipts'],
  ];
  it.each(cases)('%s', async (_name, who, kind, status, told, setting) => {
    const { a, b, ca, quiet, stop } = await pair();
    try {
      if (setting) await call('PUT', '/api/privacy', { token: b.token, body: { showReadReceipts: false } });
      const message = kind === 'voice' ? (await voice(a, b)).json : (await send(a, b)).json;
      await quiet();
      const users = { a, b };
      const answer = await call('POST', `/api/messages/${message.id}/listened`, { token: users[who].token });
      expect(answer.status).toBe(status);
      await settled(ca);
      expect(ca.events).toEqual(told ? [['MessageListened', expect.objectContaining({ messageId: message.id, listenedAt: answer.json.listenedAt })]] : []);
      if (status === 200) {
        // Playing again changes nothing and tells nobody again.
        const again = await call('POST', `/api/messages/${message.id}/listened`, { token: b.token });
        expect(again.json.listenedAt).toBe(answer.json.listenedAt);
        await settled(ca);
        expect(ca.events.length).toBe(told ? 1 : 0);
      }
    } finally {
      await stop();
    }
  });
});

describe('deleting, forwarding and clearing', () => {
  // Each row: the request (given A's message m1, B's message m2), the status, what A and B still see,
  // and the ids B is told are gone.
  const cases = [
    ['A deletes own for self', (m1) => ['DELETE', `/api/messages/${m1}`], 200, ['m2'], ['m1', 'm2'], []],
    ['A deletes own for both', (m1) => ['DELETE', `/api/messages/${m1}/all`], 200, ['m2'], ['m2'], ['m1']],
    ['A cannot delete B\'s for both', (m1, m2) => ['DELETE', `/api/messages/${m2}/all`], 403, ['m1', 'm2'], ['m1', 'm2'], []],
    ['A deletes B\'s for self', (m1, m2) => ['DELETE', `/api/messages/${m2}`], 200, ['m1'], ['m1', 'm2'], []],
    ['batch for self', (m1, m2) => ['POST', '/api/messages/delete-batch', { messageIds: [m1, m2], forEveryone: false }], 200, [], ['m1', 'm2'], []],
    ['batch for both with B\'s inside', (m1, m2) => ['POST', '/api/messages/delete-batch', { messageIds: [m1, m2], forEveryone: true }], 403, ['m1', 'm2'], ['m1', 'm2'], []],
    ['batch for both, own only', (m1) => ['POST', '/api/messages/delete-batch', { messageIds: [m1], forEveryone: true }], 200, ['m2'], ['m2'], ['m1']],
    ['batch with a stranger\'s id', (m1) => ['POST', '/api/messages/delete-batch', { messageIds: [m1, 1], forEveryone: false }], 404, ['m1', 'm2'], ['m1', 'm2'], []],
    ['batch that is not a list', () => ['POST', '/api/messages/delete-batch', { messageIds: 'all', forEveryone: false }], 400, ['m1', 'm2'], ['m1', 'm2'], []],
    ['clear for self', (m1, m2, b) => ['DELETE', `/api/messages/clear/${b.id}?forEveryone=false`], 200, [], ['m1', 'm2'], []],
    ['clear for both', (m1, m2, b) => ['DELETE', `/api/messages/clear/${b.id}?forEveryone=true`], 200, [], [], ['m1', 'm2']],
    ['clear with a bad flag', (m1, m2, b) => ['DELETE', `/api/messages/clear/${b.id}?forEveryone=yes`], 400, ['m1', 'm2'], ['m1', 'm2'], []],
  ];
  it.each(cases)('%s', async (_name, request, status, seenByA, seenByB, toldB) => {
    const { a, b, cb, quiet, stop } = await pair();
    // A stranger's message gives the batch row an id A cannot see.
    const [x, y] = [await newUser(), await newUser()];
    await send(x, y);
    try {
      const m1 = (await send(a, b, 'm1')).json.id;
      const m2 = (await send(b, a, 'm2')).json.id;
      const names = { [m1]: 'm1', [m2]: 'm2' };
      await quiet();
      const [method, path, body] = request(m1, m2, b);
      const answer = await call(method, path, { token: a.token, body });
      expect(answer.status).toBe(status);
      expect((await history(a, b)).map((m) => names[m.id])).toEqual(seenByA);
      expect((await history(b, a)).map((m) => names[m.id])).toEqual(seenByB);
      await settled(cb);
      const told = cb.events.flatMap(([event, payload]) => (event === 'MessagesDeleted' && payload.fromUserId === a.id ? payload.messageIds : []));
      expect(told.map((id) => names[id])).toEqual(toldB);
    } finally {
      await stop();
    }
  });

  it('deleting for self on both sides removes the stored file', async () => {
    const { a, b, stop } = await pair();
    try {
      const sent = (await voice(a, b)).json;
      await call('DELETE', `/api/messages/${sent.id}`, { token: a.token });
      expect((await fetch(svc.base + sent.attachmentUrl)).status).toBe(200);
      await call('DELETE', `/api/messages/${sent.id}`, { token: b.token });
      expect((await fetch(svc.base + sent.attachmentUrl)).status).toBe(404);
    } finally {
      await stop();
    }
  });

  // Each row: what stands between A and the target C, the status, and whether C receives the copies.
  const forwards = [
    ['to a third user', null, 200, true],
    ['to someone who blocked A', 'block', 403, false],
    ['with a message A cannot see', 'foreign', 404, false],
  ];
  it.each(forwards)('forward %s', async (_name, obstacle, status, delivered) => {
    const { a, b, stop } = await pair();
    const c = await newUser();
    const cc = await svc.connect(c.token, 'ReceiveMessage');
    try {
      const ids = [(await send(b, a, 'от Б')).json.id, (await voice(a, b)).json.id];
      if (obstacle === 'block') await block(c, a);
      if (obstacle === 'foreign') ids.push((await send(b, c, 'чужое')).json.id);
      const answer = await call('POST', '/api/messages/forward', { token: a.token, body: { messageIds: ids, targetUserId: c.id } });
      expect(answer.status).toBe(status);
      await settled(cc);
      const copies = cc.events.filter(([, m]) => m.sender_id === a.id).map(([, m]) => [m.text, m.attachmentType]);
      expect(copies).toEqual(delivered ? [['от Б', ''], ['', 'audio']] : []);
    } finally {
      await Promise.all([stop(), cc.stop()]);
    }
  });
});
