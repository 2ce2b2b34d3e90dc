// A public group's or broadcast channel's address handed to the page (?open=SLUG, at the start or
// handed over by the host later): taken after sign-in, the query removed from the address, and the
// group with that slug opened, else the channel (the service's link page looks them up the same way).
import { useEffect } from 'react';
import { groupsApi } from '../core/api';
import { isSlug, onAddressLinks, takeAddressQuery } from '../core/invite';
import { useShell } from '../core/session/ShellContext';

export function useOpenLink() {
  const { openGroup, openChannel } = useShell();
  useEffect(
    () =>
      onAddressLinks(() => {
        const slug = takeAddressQuery('open', isSlug, '[APP] link ignored: not a group or channel address');
        if (!slug) return;
        groupsApi.getGroupBySlug(slug).then(
          (found) => {
            const id = Number((found as { group?: { id?: unknown } } | null)?.group?.id);
            if (Number.isInteger(id) && id > 0) openGroup(id);
            else openChannel(slug);
          },
          () => openChannel(slug),
        );
      }),
    [openGroup, openChannel],
  );
}
