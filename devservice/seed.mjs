#!/usr/bin/env node
// Demo data through the service's own API: a demo account with friends, conversations, groups,
// broadcast channels and a server, so the main page has something real to show.
//   node devservice/seed.mjs --url http://127.0.0.1:5080 [--password TEXT]
// Every account gets the same password (default "demo-password"); run it again and it only signs in.
import { parseArgs } from 'node:util';

const { values } = parseArgs({
  options: {
    url: { type: 'string', default: 'http://127.0.0.1:5080' },
    password: { type: 'string', default: 'demo-password' },
  },
});
const base = values.url.replace(/\/+$/, '');

async function call(method, path, token, body) {
  const response = await fetch(base + path, {
    method,
    headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  const json = text ? JSON.parse(text) : {};
  if (!response.ok) throw Object.assign(new Error(`${method} ${path}: ${json.error ?? response.status}`), { status: response.status });
  return json;
}

async function account(login, nickname) {
  let token;
  try {
    ({ token } = await call('POST', '/api/register', null, { login, nickname, password: values.password }));
  } catch (error) {
    if (error.status !== 409) throw error;
    ({ token } = await call('POST', '/api/login', null, { login, password: values.password }));
  }
  const me = await call('GET', '/api/me', token);
  return { token, ...me };
}

const demo = await account('demo', 'Демо');
const people = {};
for (const [login, nickname] of [
  ['anna', 'Анна'],
  ['boris', 'Борис'],
  ['vera', 'Вера'],
  ['gleb', 'Глеб'],
  ['dina', 'Дина'],
  ['egor', 'Егор'],
]) {
  people[login] = await account(login, nickname);
}

const existing = await call('GET', '/api/conversations', demo.token);
if (existing.length > 0) {
  console.log(`already seeded; sign in as "demo" with the password "${values.password}"`);
  process.exit(0);
}

for (const [login, displayName] of [['anna', 'Аня'], ['boris', ''], ['vera', ''], ['gleb', 'Глеб (работа)'], ['dina', '']]) {
  await call('POST', '/api/contacts', demo.token, { userId: people[login].id, displayName });
}

const say = (from, to, text) => call('POST', '/api/messages', from.token, { receiverId: to.id, text });
await say(people.boris, demo, 'Привет! Как дела?');
await say(demo, people.boris, 'Отлично, спасибо');
await say(people.vera, demo, 'Завтра в 10 созвон');
await say(people.anna, demo, 'Посмотри, пожалуйста, документ');
await say(people.anna, demo, 'Там пара правок');
await say(people.egor, demo, 'Добрый день! Можно вопрос?');

const team = await call('POST', '/api/groups', demo.token, {
  name: 'Команда проекта',
  memberIds: [people.anna.id, people.boris.id, people.vera.id],
});
await call('POST', `/api/groups/${team.id}/messages`, people.vera.token, { text: 'Релиз в пятницу' });
await call('POST', '/api/groups', people.gleb.token, { name: 'Любители кино', memberIds: [], isPublic: true, slug: 'kino', openJoin: true });

const news = await call('POST', '/api/channels', people.dina.token, { name: 'Новости района', slug: 'rayon-news', description: 'Главное за день' });
await call('POST', `/api/channels/${news.id}/subscribe`, demo.token);
await call('POST', `/api/channels/${news.id}/posts`, people.dina.token, { text: 'Открылась новая библиотека', asChannel: true });
await call('POST', '/api/channels', people.egor.token, { name: 'Заметки путешественника', slug: 'travel-notes', description: '' });

await call('POST', '/api/servers', demo.token, { name: 'Игровой клуб' });

console.log(`seeded; sign in as "demo" with the password "${values.password}"`);
