// The service client: the core request helpers and one module of typed operations per feature.
// `api` is the complete table of operations by name; screens may import their feature's object.
import { callsApi } from './calls';
import { channelsApi } from './channels';
import { chatsApi } from './chats';
import { contactsApi } from './contacts';
import { groupsApi } from './groups';
import { musicApi } from './music';
import { serversApi } from './servers';
import { usersApi } from './users';

// The verb and form helpers stay with the feature modules; screens use the typed operations.
export { isAuthRejection, prefetch, PREFETCH_FRESH_MS, mediaUrl, send, ServiceError, servicePathUrl, type SendOptions, type AvatarAnswer, type Id, type NoAnswer } from './request';
export * from './read';
export * from './users';
export * from './contacts';
export * from './chats';
export * from './groups';
export * from './servers';
export * from './channels';
export * from './calls';
export * from './music';

export const api = {
  ...usersApi,
  ...contactsApi,
  ...chatsApi,
  ...callsApi,
  ...serversApi,
  ...groupsApi,
  ...channelsApi,
  ...musicApi,
};
