import { describe, expect, test } from 'vitest';
import { INITIAL_NAV, contentKey, openCall, openConversation, openServer, selectTab, type NavState } from './navigation';

describe('navigation', () => {
  const withServer = openServer(INITIAL_NAV, 7);
  const inChat = openConversation(INITIAL_NAV, { name: 'chat', userId: 3, nickname: 'anna' });

  test.each<[string, NavState, string]>([
    ['start', INITIAL_NAV, 'empty'],
    ['server open', withServer, 'server-7'],
    ['contacts closes the open server', selectTab(withServer, 'contacts'), 'contacts'],
    ['music', selectTab(inChat, 'music'), 'music'],
    ['settings', selectTab(inChat, 'settings'), 'profile'],
    ['the servers tab keeps the open server', selectTab(withServer, 'servers'), 'server-7'],
    ['chats resets the view', selectTab(inChat, 'chats'), 'empty'],
    ['chat', inChat, 'chat-3'],
    ['group closes the server', openConversation(withServer, { name: 'group', groupId: 4 }), 'group-4'],
    ['channel', openConversation(INITIAL_NAV, { name: 'channel', slug: 'news' }), 'channel-news'],
    ['a call wins over an open server', openCall(withServer, 'call-1'), 'call'],
  ])('%s → %s', (_name, state, key) => {
    expect(contentKey(state)).toBe(key);
  });

  test('contacts while a server is open clears the server and returns to the main view', () => {
    expect(selectTab(withServer, 'contacts')).toEqual({ view: { name: 'main' }, tab: 'contacts', activeServerId: null });
    expect(openServer(inChat, 9)).toEqual({ view: { name: 'main' }, tab: 'servers', activeServerId: 9 });
  });
});
