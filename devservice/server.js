#!/usr/bin/env node
// node devservice/server.js --port PORT --data DIR [--static DIR] [--host HOST] [--music DIR] [--media-address ADDRESS] [--max-hub-connections N] [--room-grace-ms MS]
//   [--janus URL|local]... [--voice-channel-size N] [--turn-port PORT [--turn-address ADDRESS] [--turn-user NAME] [--turn-credential SECRET]]
// With --turn-port it runs a TURN server (coturn) as its child; ZORVANE_TURN_SECRET in the
// environment makes that server check time-limited credentials, which the service then hands out.
import { existsSync, statSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { DEFAULT_LIMITS } from './core/limits.js';
import { startJanus } from './media/janusProcess.js';
import { createService } from './service.js';
import { BUILD_TURN_CREDENTIAL, BUILD_TURN_USERNAME, startTurnServer } from './turn/turnServer.js';

const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const USAGE =
  'usage: node devservice/server.js --port PORT --data DIR [--static DIR] [--host HOST] [--music DIR] [--media-address ADDRESS] [--max-hub-connections N] [--room-grace-ms MS]\n' +
  '         [--janus URL|local]... [--voice-channel-size N] [--turn-port PORT [--turn-address ADDRESS] [--turn-user NAME] [--turn-credential SECRET]]';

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
      janus: { type: 'string', multiple: true, default: [] },
      'voice-channel-size': { type: 'string', default: String(DEFAULT_LIMITS.voiceChannelSize) },
      'turn-port': { type: 'string' },
      'turn-address': { type: 'string' },
      'turn-user': { type: 'string', default: BUILD_TURN_USERNAME },
      'turn-credential': { type: 'string', default: BUILD_TURN_CREDENTIAL },
    },
  }));
} catch (error) {
  console.error(`${error.message}\n${USAGE}`);
  process.exit(2);
}

const port = Number(options.port);
const hubConnectionsPerUser = Number(options['max-hub-connections']);
const roomGraceMs = Number(options['room-grace-ms']);
const voiceChannelSize = Number(options['voice-channel-size']);
const badJanus = options.janus.find((value) => value !== 'local' && !/^https?:\/\/[^\s]+$/.test(value));
const turnPort = options['turn-port'] === undefined ? null : Number(options['turn-port']);
if (
  badJanus !== undefined || !Number.isInteger(voiceChannelSize) || voiceChannelSize < 2 ||
  !options.data || !Number.isInteger(port) || port < 0 || port > 65535 || !Number.isInteger(hubConnectionsPerUser) || hubConnectionsPerUser < 1 ||
  !Number.isInteger(roomGraceMs) || roomGraceMs < 0 || (turnPort !== null && (!Number.isInteger(turnPort) || turnPort < 1 || turnPort > 65535))
) {
  console.error(USAGE);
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

let turnServer = null;
let turn;
if (turnPort !== null) {
  const secret = process.env.ZORVANE_TURN_SECRET || undefined;
  try {
    turnServer = await startTurnServer({
      address: options['turn-address'] ?? options.host,
      port: turnPort,
      username: options['turn-user'],
      credential: options['turn-credential'],
      secret,
      log: (line) => console.error(line),
    });
  } catch (error) {
    console.error(`[devservice] cannot start the TURN server: ${error.message}`);
    process.exit(1);
  }
  turn = { urls: turnServer.urls, secret };
}

// `--janus local` starts a media server of our own for each time it is given; a URL names one
// that runs elsewhere (its HTTP API, e.g. http://10.0.0.5:8088/janus).
const ownJanus = [];
const stopJanus = () => Promise.all(ownJanus.map((janus) => janus.stop()));
let mediaServers;
try {
  mediaServers = [];
  for (const value of options.janus) {
    if (value !== 'local') {
      mediaServers.push(value.replace(/\/+$/, ''));
      continue;
    }
    const janus = await startJanus({ address: options['media-address'], log: (line) => console.log(line) });
    ownJanus.push(janus);
    mediaServers.push(janus.url);
  }
} catch (error) {
  console.error(`[devservice] ${error.message}`);
  await stopJanus();
  await turnServer?.stop();
  process.exit(1);
}
const service = createService({
  dataDir: resolve(options.data),
  staticDir,
  musicDir,
  mediaAddress: options['media-address'],
  mediaServers,
  turn,
  limits: { hubConnectionsPerUser, roomGraceMs, voiceChannelSize },
});
const actualPort = await service.listen(port, options.host);
console.log(`[devservice] listening on http://${options.host}:${actualPort} (data ${resolve(options.data)}${staticDir ? `, pages ${staticDir}` : ', no pages'})`);

let closing = false;
const shutdown = async () => {
  if (closing) return;
  closing = true;
  await service.close();
  await stopJanus();
  await turnServer?.stop();
  process.exit(0);
};
process.on('SIGTERM', shutdown);
process.on('SIGINT', shutdown);
