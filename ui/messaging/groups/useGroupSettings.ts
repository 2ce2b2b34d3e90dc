// View model of "Настройки группы": the user's role, the owner's and admins' changes (name, avatar,
// members), the owner's access settings (public, link, open join), roles and ownership, leaving and
// deleting. Every change reports its toast, reloads the group and raises the list refresh.
import { useState } from 'react';
import { groupsApi, type Group, type GroupChanges, type GroupMember } from '../../core/api';
import { serviceBase } from '../../core/config';
import { toastStore } from '../../core/session/notifyStores';
import { useShell } from '../../core/session/ShellContext';
import { useContacts } from '../contacts/ContactsProvider';
import { errorText } from '../../core/kit/errorText';
import { isSlug, memberActions, myRoleIn, normalizeSlug, sortMembers, type MemberAction } from './model';

export const AVATAR_TYPES = 'image/jpeg,image/png,image/webp,image/gif';

export function useGroupSettings(group: Group, members: readonly GroupMember[], onChanged: () => void, onGone: () => void) {
  const { user } = useShell();
  const contacts = useContacts();
  const role = myRoleIn(members, user.id, group.myRole);
  const staff = role === 'owner' || role === 'admin';
  const [name, setName] = useState(group.name);
  const [isPublic, setPublic] = useState(group.isPublic);
  const [slug, setSlugText] = useState(group.slug);
  const [openJoin, setOpenJoin] = useState(group.openJoin);
  const [cropFile, setCropFile] = useState<File | null>(null);
  const [uploading, setUploading] = useState(false);
  const [adding, setAdding] = useState(false);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [menuFor, setMenuFor] = useState<number | null>(null);
  /** The question open in the page's confirmation dialog. */
  const [asking, setAsking] = useState<{ kind: 'leave' } | { kind: 'transfer'; member: GroupMember } | null>(null);

  /** Runs a change; success shows `done` and reloads, failure shows the service's text. */
  const run = async (done: string, action: () => Promise<unknown>) => {
    try {
      await action();
      if (done) toastStore.showToast(done, 'success');
      onChanged();
      return true;
    } catch (error) {
      toastStore.showToast(errorText(error), 'error');
      return false;
    }
  };
  const update = (changes: GroupChanges, done: string) => run(done, () => groupsApi.updateGroup(group.id, changes));

  const saveName = () => {
    const trimmed = name.trim();
    if (trimmed !== group.name && trimmed.length >= 2) void update({ name: trimmed }, 'Название обновлено');
  };

  const togglePublic = (on: boolean) => {
    setPublic(on);
    if (!on) {
      setSlugText('');
      setOpenJoin(false);
      void update({ isPublic: false }, 'Сохранено');
    } else if (isSlug(slug)) {
      void update({ isPublic: true, slug, openJoin }, 'Сохранено');
    }
  };
  const saveSlug = () => {
    if (!isPublic || (slug === group.slug && group.isPublic)) return;
    if (!isSlug(slug)) {
      toastStore.showToast('Некорректная ссылка', 'error');
      return;
    }
    void update({ isPublic: true, slug, openJoin }, 'Сохранено');
  };
  const toggleOpenJoin = (on: boolean) => {
    setOpenJoin(on);
    if (isPublic && group.isPublic) void update({ openJoin: on }, 'Сохранено');
  };

  const act = (member: GroupMember, action: MemberAction) => {
    setMenuFor(null);
    if (action === 'makeAdmin') void run('Админ назначен', () => groupsApi.setGroupMemberRole(group.id, member.userId, 'admin'));
    if (action === 'removeAdmin') void run('Снят с админов', () => groupsApi.setGroupMemberRole(group.id, member.userId, 'member'));
    if (action === 'remove') void run('Участник удалён', () => groupsApi.removeGroupMember(group.id, member.userId));
    if (action === 'transfer') setAsking({ kind: 'transfer', member });
  };

  const leave = async () => {
    try {
      await groupsApi.removeGroupMember(group.id, user.id);
      onGone();
    } catch (error) {
      toastStore.showToast(errorText(error), 'error');
    }
  };

  return {
    role,
    staff,
    isOwner: role === 'owner',
    /** Header. */
    memberLine: `${members.length} участников · ${group.isPublic ? 'Публичная' : 'Приватная'}`,
    link: group.isPublic && group.slug ? `${serviceBase()}/${group.slug}` : '',
    copyLink: () =>
      void navigator.clipboard.writeText(`${serviceBase()}/${group.slug}`).then(
        () => toastStore.showToast('Ссылка скопирована', 'success'),
        () => toastStore.showToast('Ошибка', 'error'),
      ),
    /** Name, avatar. */
    name,
    setName,
    saveName,
    cropFile,
    pickAvatar: (file: File | undefined) => file && setCropFile(file),
    closeCrop: () => setCropFile(null),
    uploading,
    uploadAvatar: async (image: Blob) => {
      setUploading(true);
      const ok = await run('Аватар обновлён', () => groupsApi.uploadGroupAvatar(group.id, image, 'avatar.jpg'));
      setUploading(false);
      if (!ok) throw new Error('upload failed');
    },
    /** Owner's access settings. */
    isPublic,
    togglePublic,
    slug,
    setSlug: (text: string) => setSlugText(normalizeSlug(text)),
    saveSlug,
    openJoin,
    toggleOpenJoin,
    /** Members by role, with the menu the user has on each. */
    members: sortMembers(members).map((m) => ({
      ...m,
      shown: contacts.displayNameFor(m.userId, m.nickname),
      isMe: m.userId === user.id,
      actions: memberActions(role, user.id, m),
    })),
    menuFor,
    setMenuFor,
    act,
    adding,
    setAdding,
    add: (userIds: number[]) => {
      setAdding(false);
      void run(`Добавлено: ${userIds.length}`, () => groupsApi.addGroupMembers(group.id, userIds));
    },
    /** Footer. */
    askLeave: () => setAsking({ kind: 'leave' }),
    /** Leaving and handing over the ownership, asked first. */
    asking,
    closeAsking: () => setAsking(null),
    confirmAsking: () => {
      if (asking?.kind === 'leave') void leave();
      if (asking?.kind === 'transfer') void run('Права переданы', () => groupsApi.transferGroupOwnership(group.id, asking.member.userId));
    },
    confirmDelete,
    setConfirmDelete,
    remove: async () => {
      try {
        await groupsApi.deleteGroup(group.id);
        onGone();
      } catch (error) {
        toastStore.showToast(errorText(error), 'error');
      }
    },
  };
}
