#!/usr/bin/env node
// node devservice/server.js --port PORT --data DIR [--static DIR] [--host HOST] [--music DIR] [--media-address ADDRESS] [--max-hub-connections N] [--room-grace-ms MS]
import { existsSync, statSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { DEFAULT_LIMITS } from './core/limits.js';
import { createService } from './service.js';

const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '..');

let options;
try {
  ({ values: options } = parseArgs({
    options: {
      port: { type: 'string', default: '5080' },
      data: { type: 'string' },
      static: { type: 'string', default: join(repoRoot, 'dist') },
      host: { type: 'string', default: '127.0.0.1' },
      music: { type: 'string' },
      'media-address': { type: 'string' },
      'max-hub-connections': { type: 'string', default: String(DEFAULT_LIMITS.hubConnectionsPerUser) },
      'room-grace-ms': { type: 'string', default: String(DEFAULT_LIMITS.roomGraceMs) },
    },
  }));
} catch (error) {
  console.error(`${error.message}\nusage: node devservice/server.js --port PORT --data DIR [--static DIR] [--host HOST] [--music DIR] [--media-address ADDRESS] [--max-hub-connections N] [--room-grace-ms MS]`);
  process.exit(2);
}

const port = Number(options.port);
const hubConnectionsPerUser = Number(options['max-hub-connections']);
const roomGraceMs = Number(options['room-grace-ms']);
if (
  !options.data || !Number.isInteger(port) || port < 0 || port > 65535 || !Number.isInteger(hubConnectionsPerUser) || hubConnectionsPerUser < 1 ||
  !Number.isInteger(roomGraceMs) || roomGraceMs < 0
) {
  console.error('usage: node devservice/server.js --port PORT --data DIR [--static DIR] [--host HOST] [--music DIR] [--media-address ADDRESS] [--max-hub-connections N] [--room-grace-ms MS]');
  process.exit(2);
}

// A failed promise nobody waited for is a fault to log and fix, not a reason to drop every user's
// connection: it is logged once with its stack and the service goes on.
process.on('unhandledRejection', (reason) => console.error(`[devservice] unhandled rejection: ${reason?.stack || reason}`));

const staticDir = existsSync(options.static) ? options.static : null;
if (options.music && !statSync(options.music, { throwIfNoEntry: false })?.isDirectory()) {
  console.error(`--music: ${options.music} is not a folder`);
  process.exit(2);
}
const musicDir = options.music ? resolve(options.music) : undefined;
const service = createService({ dataDir: resolve(options.data), staticDir, musicDir, mediaAddress: options['media-address'], limits: { hubConnectionsPerUser, roomGraceMs } });
const actualPort = await service.listen(port, options.host);
console.log(`[devservice] listening on http://${options.host}:${actualPort} (data ${resolve(options.data)}${staticDir ? `, pages ${staticDir}` : ', no pages'})`);

let closing = false;
const shutdown = async () => {
  if (closing) return;
  closing = true;
  await service.close();
  process.exit(0);
};
process.on('SIGTERM', shutdown);
process.on('SIGINT', shutdown);
