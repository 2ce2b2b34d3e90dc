// Account operations: registration, sign-in, the current user and the user search.
import { fieldsOf, idOf, optionalTextOf, textOf } from './read';
import { get, post, q } from './request';

/** The signed-in user (answer of `me` and `updateProfile`). */
export interface CurrentUser {
  id: number;
  nickname: string;
  avatar: string | null;
  email: string;
}

/** Answer of `register` and `login`. */
export interface SessionAnswer {
  token: string;
}

/** The current user from an answer of the service, or null when it names no user. */
export function readCurrentUser(answer: unknown): CurrentUser | null {
  const fields = fieldsOf(answer);
  const id = idOf(fields?.id);
  if (!fields || id === null) return null;
  return { id, nickname: textOf(fields.nickname), avatar: optionalTextOf(fields.avatar), email: textOf(fields.email) };
}

/** The token of a sign-in or registration answer, or null when the answer carries none. */
export function sessionTokenOf(answer: unknown): string | null {
  return optionalTextOf(fieldsOf(answer)?.token);
}

/** A user as the search lists them. */
export interface UserSummary {
  id: number;
  nickname: string;
  avatar: string | null;
}

export const usersApi = {
  register: (login: string, nickname: string, password: string) =>
    post<SessionAnswer>('/api/register', { login, nickname, password }),
  login: (login: string, password: string) => post<SessionAnswer>('/api/login', { login, password }),
  me: () => get<CurrentUser>('/api/me'),
  searchUsers: (text: string) => get<UserSummary[]>(`/api/users/search?q=${q(text)}`),
};
