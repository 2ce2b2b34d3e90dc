// The relay's credentials for signed-in users. When the service's TURN server checks time-limited
// credentials (ctx.turn.secret), GET /api/turn-credentials hands the caller a fresh pair and the
// relay's URLs; otherwise it answers 404 and the pages keep the TURN user of their build.
import { HttpError } from '../core/errors.js';
import { timeLimitedCredential } from '../turn/credentials.js';

export const feature = { name: 'turn', needs: [], offers: [], setup };

export function setup({ router, turn }) {
  router.get('/api/turn-credentials', ({ user }) => {
    if (!turn?.secret) throw new HttpError(404, 'Сервер не выдаёт временные данные для TURN');
    return { ...timeLimitedCredential(turn.secret, user.id), urls: turn.urls };
  });
}
