// Pure rules of the server view: the channel tree of the sidebar, the voice participant map, the
// member count of an invitation and the invite link.
import type { Server, ServerCategory, ServerChannel, VoiceParticipant } from '../../core/api';
import { plural } from '../kit/model';

export interface ChannelTree {
  categories: { category: ServerCategory; channels: ServerChannel[] }[];
  /** Channels without a category. */
  text: ServerChannel[];
  voice: ServerChannel[];
  /** Headings over the uncategorised channels show only when the server has categories. */
  headings: boolean;
}

export function channelTree(server: Pick<Server, 'channels' | 'categories'> | null): ChannelTree {
  const channels = server?.channels ?? [];
  const categories = server?.categories ?? [];
  const known = new Set(categories.map((c) => c.id));
  const loose = channels.filter((c) => c.categoryId == null || !known.has(c.categoryId));
  return {
    categories: categories.map((category) => ({ category, channels: channels.filter((c) => c.categoryId === category.id) })),
    text: loose.filter((c) => c.type === 'text'),
    voice: loose.filter((c) => c.type === 'voice'),
    headings: categories.length > 0,
  };
}

export type ParticipantMap = ReadonlyMap<number, VoiceParticipant[]>;

/** Adds a participant to a voice channel unless that user is there already. */
export function withParticipant(map: ParticipantMap, channelId: number, participant: VoiceParticipant): ParticipantMap {
  const list = map.get(channelId) ?? [];
  if (list.some((p) => p.userId === participant.userId)) return map;
  return new Map(map).set(channelId, [...list, participant]);
}

export function withoutParticipant(map: ParticipantMap, channelId: number, userId: number): ParticipantMap {
  const list = map.get(channelId);
  if (!list?.some((p) => p.userId === userId)) return map;
  return new Map(map).set(channelId, list.filter((p) => p.userId !== userId));
}

/** "1 участник", "3 участника", "7 участников". */
export const membersText = (count: number) => `${count} ${plural(count, 'участник', 'участника', 'участников')}`;

/** The invite link: the page's own origin and path with "?invite=" and the code. */
export const inviteLink = (origin: string, code: string) => `${origin}/?invite=${encodeURIComponent(code)}`;
