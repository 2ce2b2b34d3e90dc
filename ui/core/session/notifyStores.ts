// The page's one toast store and one notification store. Hub handlers, the sign-in screen and the
// views all raise through these, and the layers render them.
import { createNotificationStore, createToastStore, showOverlayNotification } from './notify';

export const toastStore = createToastStore();
export const notificationStore = createNotificationStore(showOverlayNotification);
export { showOverlayNotification };
