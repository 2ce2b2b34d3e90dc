import { describe, expect, test, vi } from 'vitest';
import { fakeHub } from '../test/fakes';
import { registerShellHubHandlers, type ShellEventSink } from './hubEvents';
import type { View } from '../core/session/navigation';

function setup() {
  const { hub, emit, count } = fakeHub();
  let view: View = { name: 'main' };
  const sink = {
    view: () => view,
    ownId: () => 1,
    bumpRefresh: vi.fn(),
    addTyping: vi.fn(),
    pushNotification: vi.fn(),
    mirrorToOverlay: vi.fn(),
    showToast: vi.fn(),
    backToMain: vi.fn(),
    openChat: vi.fn(),
    openGroup: vi.fn(),
    openChannel: vi.fn(),
    openProfile: vi.fn(),
  } satisfies ShellEventSink;
  const unregister = registerShellHubHandlers(hub, sink);
  return { emit, count, sink, unregister, setView: (v: View) => (view = v) };
}

describe('application-wide hub events', () => {
  test('direct message: the view open when it arrives decides; the overlay gets exactly one card either way', () => {
    const { emit, sink, setView } = setup();
    const message = { sender_id: 5, sender_nickname: 'anna', text: 'привет' };

    setView({ name: 'chat', userId: 5, nickname: 'anna' });
    emit('ReceiveMessage', message);
    expect(sink.pushNotification).not.toHaveBeenCalled();
    expect(sink.mirrorToOverlay).toHaveBeenCalledWith('anna', 'привет', '');

    setView({ name: 'chat', userId: 6, nickname: 'boris' });
    emit('ReceiveMessage', message);
    expect(sink.pushNotification).toHaveBeenCalledTimes(1);
    expect(sink.pushNotification.mock.calls[0][0]).toMatchObject({ title: 'anna', body: 'привет' });
    expect(sink.mirrorToOverlay).toHaveBeenCalledTimes(1);

    expect(sink.bumpRefresh).toHaveBeenCalledTimes(2);

    // Clicking the card opens the chat with the sender.
    sink.pushNotification.mock.calls[0][0].onClick();
    expect(sink.openChat).toHaveBeenCalledWith(5, 'anna');
  });

  test('direct message without a nickname is titled "Сообщение"', () => {
    const { emit, sink } = setup();
    emit('ReceiveMessage', { sender_id: 5, text: 'x' });
    expect(sink.pushNotification.mock.calls[0][0].title).toBe('Сообщение');
  });

  test.each([
    [{ text: 'hi', attachmentType: 'image' }, 'hi'],
    [{ text: '', attachmentType: 'image' }, '📷 Фото'],
    [{ text: '', attachmentType: 'audio' }, '🎙 Голосовое'],
    [{ text: '', attachmentType: 'video' }, '🎬 Видео'],
    [{ text: '', attachmentType: 'file' }, '📎 Файл'],
    [{ text: '', attachmentType: 'music' }, '🎵 Музыка'],
    [{ text: '', attachmentType: 'sticker' }, '📎 Файл'],
  ])('group message %j → body %j', (fields, body) => {
    const { emit, sink } = setup();
    emit('GroupMessage', { groupId: 3, senderId: 5, senderNickname: 'anna', ...fields });
    expect(sink.pushNotification.mock.calls[0][0]).toMatchObject({ title: 'anna', body });
  });

  test('group message: none while that group is open or when sent by the user; "Группа" without a nickname', () => {
    const { emit, sink, setView } = setup();
    setView({ name: 'group', groupId: 3 });
    emit('GroupMessage', { groupId: 3, senderId: 5, text: 'a' });
    setView({ name: 'main' });
    emit('GroupMessage', { groupId: 3, senderId: 1, text: 'from my other device' });
    expect(sink.pushNotification).not.toHaveBeenCalled();
    emit('GroupMessage', { groupId: 3, senderId: 5, text: 'b' });
    expect(sink.pushNotification.mock.calls[0][0].title).toBe('Группа');
    expect(sink.bumpRefresh).toHaveBeenCalledTimes(3);
  });

  test('channel posts, friend requests and acceptances', () => {
    const { emit, sink, setView } = setup();
    setView({ name: 'channel', slug: 'news' });
    emit('ChannelPostNotification', { channelSlug: 'news', channelName: 'Новости', postText: 'x' });
    expect(sink.pushNotification).not.toHaveBeenCalled();
    emit('ChannelPostNotification', { channelSlug: 'sport', channelName: 'Спорт', postText: 'гол' });
    emit('FriendRequest', { id: 3, from: { id: 7, nickname: 'vera' } });
    expect(sink.pushNotification.mock.calls.map((c) => [c[0].title, c[0].body])).toEqual([
      ['Спорт', 'гол'],
      ['Заявка в друзья', 'vera хочет добавить вас в друзья'],
    ]);
    sink.pushNotification.mock.calls[1][0].onClick();
    expect(sink.openProfile).toHaveBeenCalledWith(7);
    emit('FriendAccepted', { user: { nickname: 'vera' } });
    expect(sink.showToast).toHaveBeenCalledWith('vera принял вашу заявку', 'success');
  });

  test('group and channel changes refresh the list; deleting the open group returns to the main view', () => {
    const { emit, sink, setView } = setup();
    for (const name of ['GroupCreated', 'GroupUpdated', 'GroupMemberAdded', 'GroupMemberRemoved', 'GroupMemberRoleChanged', 'ChannelUpdated']) emit(name, {});
    expect(sink.bumpRefresh).toHaveBeenCalledTimes(6);
    setView({ name: 'group', groupId: 4 });
    emit('GroupDeleted', { id: 9 });
    expect(sink.backToMain).not.toHaveBeenCalled();
    emit('GroupDeleted', { id: 4 });
    expect(sink.backToMain).toHaveBeenCalledTimes(1);
  });

  test('typing', () => {
    const { emit, sink } = setup();
    emit('UserTyping', { userId: 5, nickname: 'anna', targetType: 'dm', targetId: 1 });
    emit('UserTyping', { userId: 5, nickname: 'anna', targetType: 'group', targetId: 3 });
    expect(sink.addTyping.mock.calls).toEqual([
      ['dm:5', 5, 'anna'],
      ['group:3', 5, 'anna'],
    ]);
  });

  test('unregistering removes every handler', () => {
    const { count, unregister } = setup();
    expect(count()).toBeGreaterThan(10);
    unregister();
    expect(count()).toBe(0);
  });
});
