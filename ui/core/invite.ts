/**
 * Invitations the host hands over while the page runs (a zorvane://invite/CODE link opened on the
 * desktop or given to a later start). The host dispatches `zorvane-invite` with the code as its
 * detail; the page puts the code into its address as the `invite` query, where the invitation flow
 * takes it over, as it does for a page started with ?invite=CODE.
 */
export const INVITE_EVENT = 'zorvane-invite';

/** An invite code as the service issues it. */
const INVITE_CODE = /^[A-Za-z0-9_-]{4,64}$/;

/** `address` with its `invite` query set to `code`; null when `code` is not an invite code. */
export function addressWithInvite(address: string, code: unknown): string | null {
  if (typeof code !== 'string' || !INVITE_CODE.test(code)) return null;
  const url = new URL(address);
  url.searchParams.set('invite', code);
  return url.href;
}

/** Listens for the host's invitations; returns the function that stops listening. */
export function listenForHostInvites(target: Window = window): () => void {
  const onInvite = (event: Event) => {
    const next = addressWithInvite(target.location.href, (event as CustomEvent).detail);
    if (next === null) {
      console.warn('[APP] ignored an invitation without a valid code');
      return;
    }
    target.history.replaceState(target.history.state, '', next);
  };
  target.addEventListener(INVITE_EVENT, onInvite);
  return () => target.removeEventListener(INVITE_EVENT, onInvite);
}
