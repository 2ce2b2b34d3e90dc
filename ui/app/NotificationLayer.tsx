// In-page notification cards at the bottom right, newest at the bottom.
import { useSyncExternalStore } from 'react';
import { Avatar } from '../core/kit/Avatar';
import { notificationStore } from '../core/session/notifyStores';

export function useNotifications() {
  const notifications = useSyncExternalStore(notificationStore.subscribe, notificationStore.getSnapshot);
  return { notifications, pushNotification: notificationStore.pushNotification, dismiss: notificationStore.dismiss };
}

export function NotificationLayer() {
  const { notifications } = useNotifications();
  return (
    <div className="notification-stack" aria-live="polite">
      {notifications.map((n) => (
        <div
          key={n.id}
          className={`notification-card${n.exiting ? ' exiting' : ''}`}
          role="button"
          tabIndex={0}
          onClick={() => notificationStore.activate(n.id)}
          onMouseEnter={() => notificationStore.setHovered(n.id, true)}
          onMouseLeave={() => notificationStore.setHovered(n.id, false)}
        >
          <Avatar path={n.avatar} name={n.title} fallback="N" size={36} />
          <div className="notification-text">
            <div className="notification-title">{n.title}</div>
            <div className="notification-body">
              {n.body}
            </div>
          </div>
          <button
            type="button"
            className="notification-close"
            aria-label="Закрыть уведомление"
            onClick={(event) => {
              event.stopPropagation();
              notificationStore.dismiss(n.id);
            }}
          >
            ✕
          </button>
        </div>
      ))}
    </div>
  );
}
