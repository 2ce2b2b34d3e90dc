// The main window's frame operations through the host. Every call is skipped outside the host and
// its failures are ignored: a button that cannot act simply does nothing.
import { hostInvoke, hostWindow, isInHost } from '../core/host';

const MAIN = 'main';
const ignore = () => {};

export function minimizeMain() {
  if (isInHost()) hostWindow.minimize(MAIN).catch(ignore);
}

/** Maximises, or restores when maximised; maximises when the state cannot be read. */
export async function toggleMaximizeMain() {
  if (!isInHost()) return;
  let maximized = false;
  try {
    maximized = (await hostWindow.isMaximized(MAIN)) === true;
  } catch {
    maximized = false;
  }
  await (maximized ? hostWindow.unmaximize(MAIN) : hostWindow.maximize(MAIN)).catch(ignore);
}

export function closeMain() {
  if (isInHost()) hostWindow.close(MAIN).catch(ignore);
}

export function startDraggingMain() {
  if (isInHost()) hostWindow.startDragging(MAIN).catch(ignore);
}

/** Mouse-down handler of a drag region: the primary button outside interactive elements moves the window. */
export function dragRegionMouseDown(event: { button: number; detail: number; target: EventTarget | null }) {
  if (event.button !== 0 || event.detail > 1) return;
  const target = event.target as Element | null;
  if (target?.closest?.('button, a, input, textarea, select, [data-no-drag]')) return;
  startDraggingMain();
}

/** F12 or Ctrl+Shift+I opens the host's developer tools instead of the key's default action. */
export function installDevtoolsShortcut(win: Window = window): () => void {
  const onKeyDown = (event: KeyboardEvent) => {
    const devtools = event.key === 'F12' || (event.ctrlKey && event.shiftKey && (event.code === 'KeyI' || event.key.toLowerCase() === 'i'));
    if (!devtools) return;
    event.preventDefault();
    if (isInHost()) hostInvoke('open_devtools').catch(ignore);
  };
  win.addEventListener('keydown', onKeyDown);
  return () => win.removeEventListener('keydown', onKeyDown);
}
