// Every event the hub sends to the pages, by name, with the arguments it carries. `hub.on` and
// `useHubEvent` take their handler's parameters from here, so a subscription writes no payload type
// of its own. Payloads are JSON from the service: a handler still reads a field before trusting it.
import type { BroadcastChannel, ChannelMessage, ChannelMusicEntry, Comment, DirectMessage, GroupMessage, Post, UserSummary, VoiceParticipant } from './api';

/** A direct message as the receiver gets it: the stored record with its sender's name and picture. */
export type ReceivedMessage = DirectMessage & { sender_nickname?: string; sender_avatar?: string };

export interface MessagesReadEvent {
  fromUserId: number;
  readAt: string;
  messageIds: number[];
}

export interface MessagesDeletedEvent {
  fromUserId: number;
  messageIds: number[];
}

/** A group event about one member. */
export interface GroupMemberEvent {
  groupId: number;
  userId: number;
}

/** A post of a broadcast channel, new or edited. */
export interface PostEvent {
  channelSlug: string;
  post: Post;
}

/** A comment added or deleted, with the post's new count. */
export interface CommentEvent {
  channelSlug: string;
  postId: number;
  commentCount: number;
}

/** A broadcast channel's fields that are the same for every viewer. */
export type SharedChannelFields = Pick<BroadcastChannel, 'id' | 'slug' | 'name' | 'description' | 'avatar' | 'allowComments'>;

export interface ChannelPostNotificationEvent {
  channelSlug?: string;
  channelName?: string;
  postText?: string;
  channelAvatar?: string;
}

export interface FriendRequestEvent {
  id?: number;
  from?: Partial<Pick<UserSummary, 'id' | 'nickname'>> & { avatar?: string };
}

export interface FriendAcceptedEvent {
  user?: { nickname?: string };
}

export interface UserTypingEvent {
  userId: number;
  nickname: string;
  targetType: string;
  targetId: number;
}

export interface PresenceChangedEvent {
  userId: number;
  online: boolean;
  lastSeenAt?: string | null;
}

/** The track of `ChannelMusicPlaying`: the channel's entry without the starter's name (sent beside it). */
export type PlayingTrack = Omit<ChannelMusicEntry, 'startedByNickname'>;

/** Events about one voice channel carry its id. */
interface OfVoiceChannel {
  channelId?: number;
}

/**
 * Event name → the arguments of its handler. Most events carry one record; the room signalling
 * relays (`ReceiveOffer`, …) carry the room id, the relayed value and the sender's id.
 */
export interface HubEvents {
  // direct messages
  ReceiveMessage: [message: ReceivedMessage];
  MessagesRead: [event: MessagesReadEvent];
  MessageListened: [event: { messageId: number; listenedAt: string }];
  MessagesDeleted: [event: MessagesDeletedEvent];
  UserTyping: [event: UserTypingEvent];
  PresenceChanged: [event: PresenceChangedEvent];

  // friends
  FriendRequest: [event: FriendRequestEvent];
  FriendAccepted: [event: FriendAcceptedEvent];

  // groups
  GroupMessage: [message: GroupMessage];
  GroupMessageDeleted: [event: { groupId: number; messageId: number }];
  GroupMessagesRead: [event: GroupMemberEvent & { messageIds: number[] }];
  GroupMessageListened: [event: GroupMemberEvent & { messageId: number }];
  GroupCreated: [event: { id: number }];
  GroupUpdated: [event: { id: number }];
  GroupDeleted: [event: { id: number }];
  GroupMemberAdded: [event: GroupMemberEvent];
  GroupMemberRemoved: [event: GroupMemberEvent];
  GroupMemberRoleChanged: [event: GroupMemberEvent & { role: string }];

  // broadcast channels
  ChannelNewPost: [event: PostEvent];
  ChannelPostEdited: [event: PostEvent];
  ChannelPostDeleted: [event: { channelSlug: string; postId: number }];
  ChannelPostNotification: [event: ChannelPostNotificationEvent];
  ChannelCommentAdded: [event: CommentEvent & { comment: Comment }];
  ChannelCommentDeleted: [event: CommentEvent & { commentId: number }];
  ChannelUpdated: [event: { channel?: SharedChannelFields }];

  // servers and voice channels
  ChannelMessage: [message: ChannelMessage];
  ServerUpdated: [event: { serverId?: number }];
  ServerDeleted: [event: { id: number }];
  VoiceJoined: [event: VoiceParticipant & { channelId: number }];
  VoiceLeft: [event: { channelId: number; userId: number }];
  VoiceChannelClosed: [event: OfVoiceChannel];
  VoicePlaceTaken: [event: OfVoiceChannel];
  VoicePlaceLost: [event: OfVoiceChannel];
  VoiceMediaOffer: [offer: { channelId?: unknown; description?: RTCSessionDescriptionInit; streams?: unknown } | null];

  // channel music
  ChannelMusicPlaying: [event: OfVoiceChannel & { track?: PlayingTrack; startedBy?: string }];
  ChannelMusicStopped: [event: OfVoiceChannel];
  ChannelMusicSeeked: [event: OfVoiceChannel & { seekToSec: number; startedAtMs?: number }];
  ChannelMusicPaused: [event: OfVoiceChannel & { pausedAtSec: number }];
  ChannelMusicResumed: [event: OfVoiceChannel & { startedAtMs?: number }];
  ServerMusicOffer: [event: { channelId?: unknown; sdp?: RTCSessionDescriptionInit }];
  ServerMusicIceCandidate: [event: { channelId?: unknown; candidate?: RTCIceCandidateInit }];

  // personal calls
  CallInvite: [invite: unknown];
  CallAccepted: [event: unknown];
  CallRejected: [];
  CallBusy: [];
  CallOffline: [];
  CallBlocked: [];
  CallCancelled: [];
  CallDismissed: [];

  // rooms
  UserJoined: [roomId: unknown, userId: unknown];
  UserLeft: [roomId: unknown];
  ReceiveOffer: [roomId: unknown, description: RTCSessionDescriptionInit, fromId: unknown];
  ReceiveAnswer: [roomId: unknown, description: RTCSessionDescriptionInit, fromId: unknown];
  ReceiveIceCandidate: [roomId: unknown, candidate: RTCIceCandidateInit, fromId: unknown];
  ReceiveScreenOffer: [roomId: unknown, description: RTCSessionDescriptionInit, fromId: unknown];
  ReceiveScreenAnswer: [roomId: unknown, description: RTCSessionDescriptionInit, fromId: unknown];
  ReceiveScreenIceCandidate: [roomId: unknown, candidate: RTCIceCandidateInit, fromId: unknown];
  ReceiveScreenStop: [roomId: unknown, value: null, fromId: unknown];
}

export type HubEventName = keyof HubEvents;

/** A handler of one event. */
export type HubEventHandler<Name extends HubEventName> = (...args: HubEvents[Name]) => void;
