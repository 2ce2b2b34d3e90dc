#!/usr/bin/env node
// node devservice/server.js --port PORT --data DIR [--static DIR] [--host HOST]
import { existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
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
    },
  }));
} catch (error) {
  console.error(`${error.message}\nusage: node devservice/server.js --port PORT --data DIR [--static DIR] [--host HOST]`);
  process.exit(2);
}

const port = Number(options.port);
if (!options.data || !Number.isInteger(port) || port < 0 || port > 65535) {
  console.error('usage: node devservice/server.js --port PORT --data DIR [--static DIR] [--host HOST]');
  process.exit(2);
}

const staticDir = existsSync(options.static) ? options.static : null;
const service = createService({ dataDir: resolve(options.data), staticDir });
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
