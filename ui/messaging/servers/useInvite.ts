// An invitation from the page address (?invite=CODE): the code is taken once after sign-in and the
// query removed from the address. Only a code of the invite shape ever reaches a request: anything
// else in the address would otherwise become part of a request path sent with the user's token.
import { useCallback, useEffect, useState } from 'react';
import { serversApi, type ServerPreview } from '../../core/api';
import { useShell } from '../../core/shell/ShellContext';
import { isInviteCode } from '../kit/model';

/** Takes the invite code out of the page address (leaving only the path); null when absent. */
export function takeInviteCode(location: Pick<Location, 'search' | 'pathname'>, history: Pick<History, 'replaceState'>): string | null {
  const code = new URLSearchParams(location.search).get('invite');
  if (code === null) return null;
  history.replaceState(null, '', location.pathname);
  if (isInviteCode(code)) return code;
  console.warn('[APP] invite code ignored: not an invite code');
  return null;
}

export function useInvite() {
  const shell = useShell();
  const [invite, setInvite] = useState<{ code: string; preview: ServerPreview } | null>(null);
  const [joining, setJoining] = useState(false);

  useEffect(() => {
    const code = takeInviteCode(window.location, window.history);
    if (!code) return;
    serversApi.getServerPreview(code).then((preview) => setInvite({ code, preview }), () => {});
  }, []);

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
