/**
 * Links the host hands over while the page runs (a zorvane: link opened on the desktop, or given to
 * a later start): an invitation (`zorvane-invite`, the code as detail) or a public group's or
 * broadcast channel's address (`zorvane-open`, the slug as detail). The page puts it into its
 * address as the `invite` or `open` query and tells `LINK_ADDRESS_EVENT`: the signed-in shell takes
 * it over at once, as it does at a start with ?invite=CODE or ?open=SLUG; a signed-out page keeps
 * it in the address until the sign-in.
 */
export const INVITE_EVENT = 'zorvane-invite';
export const OPEN_EVENT = 'zorvane-open';
export const LINK_ADDRESS_EVENT = 'zorvane-link-address';

/** An invite code as the service issues it. */
const INVITE_CODE = /^[A-Za-z0-9_-]{4,64}$/;
/** A public group's or broadcast channel's slug. */
const SLUG = /^[a-z0-9][a-z0-9-]{1,28}[a-z0-9]$/;

export const isSlug = (value: unknown): value is string => typeof value === 'string' && SLUG.test(value);

function addressWith(address: string, name: string, value: unknown, valid: RegExp): string | null {
  if (typeof value !== 'string' || !valid.test(value)) return null;
  const url = new URL(address);
  url.searchParams.set(name, value);
  return url.href;
}

/** `address` with its `invite` query set to `code`; null when `code` is not an invite code. */
export const addressWithInvite = (address: string, code: unknown) => addressWith(address, 'invite', code, INVITE_CODE);

/** `address` with its `open` query set to `slug`; null when it is not a slug. */
export const addressWithOpen = (address: string, slug: unknown) => addressWith(address, 'open', slug, SLUG);

/** Listens for the links the host hands over; returns the function that stops listening. */
export function listenForHostLinks(target: Window = window): () => void {
  const listen = (name: string, toAddress: (address: string, value: unknown) => string | null, refusal: string) => {
    const onLink = (event: Event) => {
      const next = toAddress(target.location.href, (event as CustomEvent).detail);
      if (next === null) {
        console.warn(refusal);
        return;
      }
      target.history.replaceState(target.history.state, '', next);
      target.dispatchEvent(new Event(LINK_ADDRESS_EVENT));
    };
    target.addEventListener(name, onLink);
    return () => target.removeEventListener(name, onLink);
  };
  const stops = [
    listen(INVITE_EVENT, addressWithInvite, '[APP] ignored an invitation without a valid code'),
    listen(OPEN_EVENT, addressWithOpen, '[APP] ignored a link without a valid address'),
  ];
  return () => stops.forEach((stop) => stop());
}

/**
 * Takes the `name` query out of the page address (leaving only the path) when present; null when
 * absent, or when not `valid` (logged as `refusal`). Only a checked value ever reaches a request:
 * anything else in the address would otherwise become part of a request path sent with the user's
 * token.
 */
export function takeAddressQuery(
  name: string,
  valid: (value: string) => boolean,
  refusal: string,
  location: Pick<Location, 'search' | 'pathname'> = window.location,
  history: Pick<History, 'replaceState'> = window.history,
): string | null {
  const value = new URLSearchParams(location.search).get(name);
  if (value === null) return null;
  history.replaceState(null, '', location.pathname);
  if (valid(value)) return value;
  console.warn(refusal);
  return null;
}

/** Runs `take` now and whenever the host puts a link into the address; returns the stop. */
export function onAddressLinks(take: () => void, target: Window = window): () => void {
  take();
  target.addEventListener(LINK_ADDRESS_EVENT, take);
  return () => target.removeEventListener(LINK_ADDRESS_EVENT, take);
}
