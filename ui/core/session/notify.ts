// Toasts and in-page notifications as small stores outside React, so hub handlers and components
// raise them the same way and their timing can be tested on its own.
import { optionalTextOf, textOf } from '../api/read';
import { hostInvoke, isInHost } from '../host';
import { createEmitter } from '../store';

export type ToastType = 'success' | 'error' | 'info';

export interface Toast {
  id: number;
  message: string;
  type: ToastType;
  exiting: boolean;
}

export const TOAST_LIMIT = 3;
export const TOAST_LIFE_MS = 3000;
export const TOAST_EXIT_MS = 400;

export function createToastStore() {
  const emitter = createEmitter();
  let toasts: Toast[] = [];
  let nextId = 1;

  const update = (next: Toast[]) => {
    toasts = next;
    emitter.emit();
  };

  return {
    subscribe: emitter.subscribe,
    getSnapshot: () => toasts,
    showToast(message: string, type: ToastType = 'info') {
      const id = nextId++;
      update([...toasts, { id, message, type, exiting: false }].slice(-TOAST_LIMIT));
      setTimeout(() => {
        if (!toasts.some((t) => t.id === id)) return;
        update(toasts.map((t) => (t.id === id ? { ...t, exiting: true } : t)));
        setTimeout(() => update(toasts.filter((t) => t.id !== id)), TOAST_EXIT_MS);
      }, TOAST_LIFE_MS);
      return id;
    },
  };
}

export interface NotificationInput {
  title: string;
  body: string;
  avatar?: string | null;
  onClick?: () => void;
}

export interface AppNotification extends NotificationInput {
  id: number;
  exiting: boolean;
}

export const NOTIFICATION_LIMIT = 5;
export const NOTIFICATION_LIFE_MS = 5000;
export const NOTIFICATION_HOVER_RECHECK_MS = 500;
export const NOTIFICATION_EXIT_MS = 300;

export type OverlayMirror = (title: string, body: string, avatar: string) => void;

/** Shows a notification card in the host's overlay window; skipped outside the host, failures ignored. */
export const showOverlayNotification: OverlayMirror = (title, body, avatar) => {
  if (!isInHost()) return;
  hostInvoke('show_overlay_notification', { title, body, avatar }).catch(() => {});
};

export function createNotificationStore(mirror: OverlayMirror = showOverlayNotification) {
  const emitter = createEmitter();
  let notifications: AppNotification[] = [];
  const hovered = new Set<number>();
  let nextId = 1;

  const update = (next: AppNotification[]) => {
    notifications = next;
    emitter.emit();
  };

  const dismiss = (id: number) => {
    const card = notifications.find((n) => n.id === id);
    if (!card || card.exiting) return;
    update(notifications.map((n) => (n.id === id ? { ...n, exiting: true } : n)));
    setTimeout(() => {
      hovered.delete(id);
      update(notifications.filter((n) => n.id !== id));
    }, NOTIFICATION_EXIT_MS);
  };

  // Dismissed when its time is up, or as soon as the pointer leaves it after that.
  const expire = (id: number) => {
    if (!notifications.some((n) => n.id === id)) return;
    if (hovered.has(id)) {
      setTimeout(() => expire(id), NOTIFICATION_HOVER_RECHECK_MS);
      return;
    }
    dismiss(id);
  };

  return {
    subscribe: emitter.subscribe,
    getSnapshot: () => notifications,
    pushNotification(raw: NotificationInput) {
      // Titles and bodies come from hub events: whatever arrived, the card shows text.
      const input = { ...raw, title: textOf(raw.title), body: textOf(raw.body), avatar: optionalTextOf(raw.avatar) };
      const id = nextId++;
      const next = [...notifications, { ...input, id, exiting: false }];
      for (const dropped of next.slice(0, Math.max(0, next.length - NOTIFICATION_LIMIT))) hovered.delete(dropped.id);
      update(next.slice(-NOTIFICATION_LIMIT));
      try {
        mirror(input.title, input.body, input.avatar || '');
      } catch {
        // the overlay is a courtesy; it never disturbs the page
      }
      setTimeout(() => expire(id), NOTIFICATION_LIFE_MS);
      return id;
    },
    dismiss,
    /** Removes every card at once (sign-out). */
    clear() {
      hovered.clear();
      update([]);
    },
    /** A click runs the card's action, then dismisses it. */
    activate(id: number) {
      const card = notifications.find((n) => n.id === id);
      if (!card || card.exiting) return;
      try {
        card.onClick?.();
      } finally {
        dismiss(id);
      }
    },
    setHovered(id: number, over: boolean) {
      if (over) hovered.add(id);
      else hovered.delete(id);
    },
  };
}

export type ToastStore = ReturnType<typeof createToastStore>;
export type NotificationStore = ReturnType<typeof createNotificationStore>;
