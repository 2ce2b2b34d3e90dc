// Pure rules of broadcast channels: the slug made from a name (Cyrillic to Latin), the wizard's
// step titles, post rows with date separators and grouping, the settings' changed fields, and the
// post list's updates from events.
import type { BroadcastChannel, ChannelChanges, Post } from '../../core/api';
import { dayLabel, GROUP_WINDOW_MS } from '../kit/model';
import { SLUG_MAX } from '../groups/model';

export { normalizeSlug } from '../groups/model';

const CYRILLIC: Record<string, string> = {
  а: 'a', б: 'b', в: 'v', г: 'g', д: 'd', е: 'e', ё: 'yo', ж: 'zh', з: 'z', и: 'i', й: 'y', к: 'k', л: 'l', м: 'm',
  н: 'n', о: 'o', п: 'p', р: 'r', с: 's', т: 't', у: 'u', ф: 'f', х: 'h', ц: 'ts', ч: 'ch', ш: 'sh', щ: 'sch',
  ъ: '', ы: 'y', ь: '', э: 'e', ю: 'yu', я: 'ya',
};

/** The Latin transcription of Cyrillic letters; other characters stay. */
export const transliterate = (text: string) => [...text].map((c) => CYRILLIC[c] ?? c).join('');

/** A slug from a channel name: transliterated, runs of anything else as one "-", no "-" at the ends, 30 characters. */
export function slugFromName(name: string): string {
  return transliterate(name.trim().toLowerCase())
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, SLUG_MAX);
}

export const WIZARD_STEPS = ['Инициализация', 'Маршрутизация', 'Описание'];
export const stepTitle = (step: number) => `Этап ${String(step + 1).padStart(2, '0')} — ${WIZARD_STEPS[step]}`;

export type PostRow = { kind: 'day'; key: string; label: string } | { kind: 'post'; key: string; post: Post; grouped: boolean };

const day = (iso: string) => {
  const d = new Date(iso);
  return `${d.getFullYear()}-${d.getMonth()}-${d.getDate()}`;
};
const author = (post: Post) => (post.asChannel ? 'channel' : `user-${post.authorId}`);

/** Posts with a date separator before each new day; a post by the same author within 5 minutes of the previous is grouped. */
export function postRows(posts: readonly Post[]): PostRow[] {
  const rows: PostRow[] = [];
  posts.forEach((post, i) => {
    const previous = posts[i - 1];
    const newDay = !previous || day(previous.created_at) !== day(post.created_at);
    if (newDay) rows.push({ kind: 'day', key: `day-${post.id}`, label: dayLabel(post.created_at) });
    const gap = previous ? Date.parse(post.created_at) - Date.parse(previous.created_at) : Infinity;
    const grouped = !newDay && author(previous) === author(post) && gap >= 0 && gap < GROUP_WINDOW_MS;
    rows.push({ kind: 'post', key: `post-${post.id}`, post, grouped });
  });
  return rows;
}

export interface ChannelForm {
  name: string;
  slug: string;
  description: string;
  allowComments: boolean;
}

/** Only what differs from the channel: trimmed texts and the comments switch. */
export function changedFields(channel: BroadcastChannel, form: ChannelForm): ChannelChanges {
  const changes: ChannelChanges = {};
  if (form.name.trim() !== channel.name) changes.name = form.name.trim();
  if (form.slug.trim() !== channel.slug) changes.slug = form.slug.trim();
  if (form.description.trim() !== channel.description) changes.description = form.description.trim();
  if (form.allowComments !== channel.allowComments) changes.allowComments = form.allowComments;
  return changes;
}

export const replacePost = (posts: readonly Post[], post: Post): Post[] => posts.map((p) => (p.id === post.id ? post : p));
export const removePost = (posts: readonly Post[], postId: number): Post[] => posts.filter((p) => p.id !== postId);
export const withCommentCount = (posts: readonly Post[], postId: number, commentCount: number): Post[] =>
  posts.map((p) => (p.id === postId ? { ...p, commentCount } : p));

/** The first 60 characters of a replied-to comment. */
export const replyExcerpt = (text: string | undefined) => (text ?? '').slice(0, 60);
