// An invitation from the page address (?invite=CODE, at the start or handed over by the host later):
// the code is taken after sign-in and the query removed from the address.
import { useCallback, useEffect, useState } from 'react';
import { serversApi, type ServerPreview } from '../../core/api';
import { onAddressLinks, takeAddressQuery } from '../../core/invite';
import { useShell } from '../../core/session/ShellContext';
import { isInviteCode } from '../kit/model';

/** Takes the invite code out of the page address (leaving only the path); null when absent. */
export const takeInviteCode = (location: Pick<Location, 'search' | 'pathname'>, history: Pick<History, 'replaceState'>) =>
  takeAddressQuery('invite', isInviteCode, '[APP] invite code ignored: not an invite code', location, history);

export function useInvite() {
  const shell = useShell();
  const [invite, setInvite] = useState<{ code: string; preview: ServerPreview } | null>(null);
  const [joining, setJoining] = useState(false);

  useEffect(
    () =>
      onAddressLinks(() => {
        const code = takeInviteCode(window.location, window.history);
        if (!code) return;
        serversApi.getServerPreview(code).then((preview) => setInvite({ code, preview }), () => {});
      }),
    [],
  );

  const join = useCallback(async () => {
    if (!invite) return;
    setJoining(true);
    try {
      const server = await serversApi.joinServer(invite.code);
      await shell.reloadServers();
      shell.openServer(server.id);
    } catch {
      // the dialog closes without a message
    }
    setJoining(false);
    setInvite(null);
  }, [invite, shell]);

  return { invite, joining, join, ignore: () => setInvite(null) };
}
