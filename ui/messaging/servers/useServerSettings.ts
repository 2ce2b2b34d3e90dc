// View model of the server settings: the server, the section shown, the result line of the last
// change (2.5 s), and the owner's changes, each followed by a reload.
import { useCallback, useEffect, useRef, useState } from 'react';
import { serversApi, type Server } from '../../core/api';
import { useShell } from '../../core/session/ShellContext';
import { errorText } from '../../core/kit/errorText';
import { inviteLink } from './model';

export type SettingsSection = 'overview' | 'categories' | 'channels' | 'members' | 'danger';
const RESULT_MS = 2500;

export function useServerSettings(serverId: number, onChanged: () => void, onClose: () => void) {
  const shell = useShell();
  const [server, setServer] = useState<Server | null>(null);
  const [section, setSection] = useState<SettingsSection>('overview');
  const [result, setResult] = useState('');
  const [avatarFile, setAvatarFile] = useState<File | null>(null);
  const resultTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(resultTimer.current), []);

  const reload = useCallback(async () => {
    setServer(await serversApi.getServer(serverId));
    onChanged();
  }, [serverId, onChanged]);
  useEffect(() => {
    serversApi.getServer(serverId).then(setServer, () => {});
  }, [serverId]);

  const show = (text: string) => {
    setResult(text);
    clearTimeout(resultTimer.current);
    resultTimer.current = setTimeout(() => setResult(''), RESULT_MS);
  };
  /** Runs a change, then reloads and shows `done`; failures change nothing (and show nothing). */
  const change = (done: string, action: () => Promise<unknown>, listToo = false) => async () => {
    try {
      await action();
    } catch {
      return;
    }
    show(done);
    await reload().catch(() => {});
    if (listToo) await shell.reloadServers();
  };

  return {
    server,
    section,
    setSection,
    result,
    inviteLink: server ? inviteLink(window.location.origin, server.inviteCode) : '',
    rename: (name: string) =>
      server && name.trim() && name.trim() !== server.name ? change('Сохранено', () => serversApi.updateServer(serverId, name.trim()), true)() : undefined,
    setWelcome: (channelId: number) => change('Сохранено', () => serversApi.updateServerWelcomeChannel(serverId, channelId))(),
    copyInvite: async () => {
      try {
        await navigator.clipboard.writeText(server ? inviteLink(window.location.origin, server.inviteCode) : '');
        show('Ссылка скопирована');
      } catch {
        // no clipboard outside a secure context
      }
    },
    avatarFile,
    pickAvatar: setAvatarFile,
    uploadAvatar: async (image: Blob) => {
      try {
        await serversApi.uploadServerAvatar(serverId, image, 'avatar.jpg');
        show('Аватар обновлён');
        await reload();
        await shell.reloadServers();
      } catch (error) {
        show(errorText(error));
      }
      setAvatarFile(null);
    },
    createCategory: (name: string) => (name.trim() ? change('Категория создана', () => serversApi.createCategory(serverId, name.trim()))() : undefined),
    deleteCategory: (id: number) => change('Категория удалена', () => serversApi.deleteCategory(serverId, id))(),
    createChannel: (name: string, type: 'text' | 'voice', categoryId: number | null) =>
      name.trim() ? change('Канал создан', () => serversApi.createChannel(serverId, name.trim(), type, categoryId))() : undefined,
    deleteChannel: (id: number) => change('Канал удалён', () => serversApi.deleteChannel(serverId, id))(),
    deleteServer: async () => {
      try {
        await serversApi.deleteServer(serverId);
      } catch (error) {
        show(errorText(error));
        return;
      }
      onClose();
      shell.selectTab('chats');
      await shell.reloadServers();
    },
  };
}

export type ServerSettingsModel = ReturnType<typeof useServerSettings>;
