// One text rule for every shown name other than logins and nicknames, over real HTTP: names of
// groups, servers, channels, categories, broadcast channels, contacts and files refuse text that
// draws nothing, reorders what surrounds it or breaks its line, and keep any script and emoji.
import { describe, expect, it } from 'vitest';
import { useService } from '../test/helpers.mjs';

const svc = useService();
const { call, newUser } = svc;

let shared;
/** One owner with a contact, a group, a server and a broadcast channel, made once for the file. */
function fixture() {
  shared ??= (async () => {
    const [owner, friend] = [await newUser(), await newUser()];
    await call('POST', '/api/contacts', { token: owner.token, body: { userId: friend.id, displayName: '' } });
    const group = (await call('POST', '/api/groups', { token: owner.token, body: { name: 'Команда', memberIds: [] } })).json;
    const server = (await call('POST', '/api/servers', { token: owner.token, body: { name: 'Клуб' } })).json;
    const channel = (await call('POST', '/api/channels', { token: owner.token, body: { name: 'Новости', slug: 'names-news', description: '' } })).json;
    return { owner, friend, group, server, channel };
  })();
  return shared;
}

/** A file for the friend under `name`. */
const upload = (name, receiverId) => {
  const form = new FormData();
  form.append('file', new Blob([Buffer.from('текст')]), name);
  form.append('receiverId', String(receiverId));
  return form;
};

// Each route: how a name is sent, as [method, path, { body | raw }] of the fixture.
const routes = [
  ['new group', (f, name) => ['POST', '/api/groups', { body: { name, memberIds: [] } }]],
  ['group rename', (f, name) => ['PATCH', `/api/groups/${f.group.id}`, { body: { name } }]],
  ['new server', (f, name) => ['POST', '/api/servers', { body: { name } }]],
  ['server rename', (f, name) => ['PUT', `/api/servers/${f.server.id}`, { body: { name } }]],
  ['new channel', (f, name) => ['POST', `/api/servers/${f.server.id}/channels`, { body: { name, type: 'text', categoryId: null } }]],
  ['new category', (f, name) => ['POST', `/api/servers/${f.server.id}/categories`, { body: { name } }]],
  ['new broadcast channel', (f, name) => ['POST', '/api/channels', { body: { name, slug: `n${Date.now()}`, description: '' } }]],
  ['broadcast channel rename', (f, name) => ['PUT', `/api/channels/${f.channel.id}`, { body: { name } }]],
  ['new contact name', (f, name) => ['POST', '/api/contacts', { body: { userId: f.friend.id, displayName: name } }]],
  ['contact rename', (f, name) => ['PATCH', `/api/contacts/${f.friend.id}`, { body: { displayName: name } }]],
  ['file name', (f, name) => ['POST', '/api/messages/upload', { raw: upload(name, f.friend.id) }], { file: true }],
];

// [what, name, refused]. A file name travels in a multipart header as UTF-8: a lone surrogate or a
// C0 control cannot reach the service there.
const names = [
  ['a right-to-left override', 'Клуб\u202Egpj.exe', true],
  ['a directional isolate', 'Клуб\u2066x\u2069', true],
  ['a C1 control', 'Клуб\u0085', true],
  ['a C0 control', 'Клуб\u0007', true, { file: false }],
  ['a line separator', 'Клуб\u2028второй', true],
  ['a paragraph separator', 'Клуб\u2029второй', true],
  ['a lone surrogate', 'Клуб\uD800', true, { file: false }],
  ['zero-width spaces only', '\u200B\u200B', true],
  ['Hangul fillers only', '\u3164\u3164', true],
  ['a blank braille pattern only', '\u2800\u2800', true],
  ['Cyrillic with an emoji', 'Клуб 🎧', false],
  ['an emoji joined by zero-width joiners', '👨‍👩‍👧', false],
  ['Arabic', 'نادي', false],
];

const cases = routes.flatMap(([route, request, kind]) =>
  names.filter(([, , , only]) => !(kind?.file && only?.file === false)).map(([what, name, refused]) => [route, what, request, name, refused]),
);

describe('shown names', { timeout: 30000 }, () => {
  it.each(cases)('%s: %s', async (_route, _what, request, name, refused) => {
    const f = await fixture();
    const [method, path, options] = request(f, name);
    const answer = await call(method, path, { token: f.owner.token, ...options });
    if (refused) {
      expect(answer.status, answer.text).toBe(400);
      expect(answer.json.error).toMatch(/^Поле «[^»]+» (содержит недопустимые символы|состоит из невидимых символов)$/);
    } else {
      expect(answer.status, answer.text).toBeLessThan(300);
    }
  });
});
