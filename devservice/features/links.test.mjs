// The address of a public group or a broadcast channel: the page that opens it, and nothing for a
// private group's or an unknown slug.
import { describe, expect, it } from 'vitest';
import { useService } from '../test/helpers.mjs';

const svc = useService();
const { call, newUser } = svc;

describe('link pages', () => {
  it('a public group, then a channel, answer with a page that opens the program or the pages; the rest is not found', async () => {
    const owner = await newUser();
    const group = (await call('POST', '/api/groups', { token: owner.token, body: { name: 'Кот & <b>пёс</b>', memberIds: [], isPublic: true, slug: 'pets-club' } })).json;
    await call('POST', '/api/channels', { token: owner.token, body: { name: 'Новости', slug: 'daily-news', description: '' } });
    // A channel with the slug of a public group: the group's address stays the group's.
    await call('POST', '/api/channels', { token: owner.token, body: { name: 'Тёзка', slug: 'pets-club', description: '' } });
    const privateGroup = (await call('POST', '/api/groups', { token: owner.token, body: { name: 'Свои', memberIds: [], isPublic: true, slug: 'inner-circle' } })).json;
    expect((await call('PATCH', `/api/groups/${privateGroup.id}`, { token: owner.token, body: { isPublic: false } })).status).toBe(200);
    expect(group.id).toBeGreaterThan(0);

    const groupPage = await call('GET', '/pets-club');
    expect(groupPage.status).toBe(200);
    expect(groupPage.headers.get('content-type')).toMatch(/^text\/html/);
    expect(groupPage.headers.get('content-security-policy')).toMatch(/default-src 'none'/);
    expect(groupPage.text).toContain('<h1>Кот &#38; &#60;b&#62;пёс&#60;/b&#62;</h1>');
    expect(groupPage.text).toContain('href="zorvane://open/pets-club"');
    expect(groupPage.text).toContain('href="/?open=pets-club"');
    expect(groupPage.text).toContain('Публичная группа');

    const channelPage = await call('GET', '/daily-news');
    expect([channelPage.status, channelPage.text.includes('<h1>Новости</h1>'), channelPage.text.includes('zorvane://open/daily-news')]).toEqual([200, true, true]);

    for (const path of ['/inner-circle', '/no-such-slug', '/x', '/Pets-Club', '/pets-club/more', '/a%2Fb']) {
      expect((await call('GET', path)).status, path).toBe(404);
    }
  });
});
