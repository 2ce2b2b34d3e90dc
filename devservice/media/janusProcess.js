// A Janus media server run as a child of the service, with a configuration generated into a
// folder of its own: only the VideoRoom plugin (a benchmark adds AudioBridge) and the HTTP
// transport are loaded, the HTTP API listens on the loopback at a free port, and its ICE gathers
// on `address` when given (else on every interface Janus takes by itself; it leaves the loopback
// out, so a test namespace gives it an ordinary interface). The child ends with the service, and
// by itself if the service dies (its standard input is a pipe the service holds).
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, symlinkSync, writeFileSync, mkdirSync, existsSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const LIBRARY_DIRS = ['/usr/lib/x86_64-linux-gnu/janus', '/usr/lib/aarch64-linux-gnu/janus', '/usr/lib/janus', '/usr/local/lib/janus'];
const PLUGINS = ['libjanus_videoroom.so'];
/** What benchmarks may load beside VideoRoom, by plugin name. */
export const EXTRA_PLUGINS = { 'janus.plugin.audiobridge': 'libjanus_audiobridge.so' };
const TRANSPORTS = ['libjanus_http.so'];
const START_TIMEOUT_MS = 15000;
const STOP_WAIT_MS = 3000;

/** A TCP port nobody listens on now. */
function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** A .jcfg text from a plain object of sections (strings quoted, numbers and booleans as they are). */
export function jcfg(sections) {
  const value = (v) => (typeof v === 'string' ? JSON.stringify(v) : String(v));
  return Object.entries(sections)
    .map(([name, entries]) => `${name}: {\n${Object.entries(entries).map(([k, v]) => `\t${k} = ${value(v)}`).join('\n')}\n}\n`)
    .join('');
}

/**
 * The nat section from the page's ICE server list form ({urls, username, credential}): the first
 * stun: and turn: entries are what Janus can use (one of each).
 */
export function natSettings(iceServers = [], address) {
  const nat = { nice_debug: false, ice_tcp: false, full_trickle: false };
  if (address) nat.ice_enforce_list = address;
  const urls = (server) => (Array.isArray(server.urls) ? server.urls : [server.urls]);
  for (const server of iceServers) {
    for (const url of urls(server)) {
      const match = /^(stun|turn):\[?([^\]?]+?)\]?(?::(\d+))?(?:\?transport=(udp|tcp))?$/.exec(url);
      if (!match) continue;
      const [, scheme, host, port = '3478', transport = 'udp'] = match;
      if (scheme === 'stun' && !nat.stun_server) Object.assign(nat, { stun_server: host, stun_port: Number(port) });
      if (scheme === 'turn' && !nat.turn_server && server.username) {
        Object.assign(nat, { turn_server: host, turn_port: Number(port), turn_type: transport, turn_user: server.username, turn_pwd: server.credential ?? '' });
      }
    }
  }
  return nat;
}

/** The folder holding Janus's plugins and transports, or null when Janus is not installed. */
export function janusLibraryDir() {
  return LIBRARY_DIRS.find((dir) => existsSync(join(dir, 'plugins', PLUGINS[0]))) ?? null;
}

/**
 * Starts Janus; resolves to { url, stop(), pid } once its HTTP API answers. Rejects with a clear
 * error when the program or its plugins are missing or it does not come up. `extraPlugins`: names
 * of EXTRA_PLUGINS to load as well.
 */
export async function startJanus({ binary = 'janus', address, iceServers, extraPlugins = [], log = () => {} } = {}) {
  const libraryDir = janusLibraryDir();
  if (spawnSync(binary, ['--version'], { stdio: 'ignore' }).error || !libraryDir) {
    throw new Error(`media server: "${binary}" with its VideoRoom plugin is not installed (Debian package janus)`);
  }
  const folder = mkdtempSync(join(tmpdir(), 'zorvane-janus-'));
  const port = await freePort();
  // Janus loads every library of its plugin and transport folders: give it folders with only ours.
  const plugins = [...PLUGINS, ...extraPlugins.map((name) => EXTRA_PLUGINS[name])];
  for (const [kind, names] of [['plugins', plugins], ['transports', TRANSPORTS]]) {
    mkdirSync(join(folder, kind));
    for (const name of names) symlinkSync(join(libraryDir, kind, name), join(folder, kind, name));
  }
  writeFileSync(
    join(folder, 'janus.jcfg'),
    jcfg({
      general: { configs_folder: folder, plugins_folder: join(folder, 'plugins'), transports_folder: join(folder, 'transports'), debug_level: 3, session_timeout: 60 },
      media: { rtp_port_range: '20000-40000' },
      nat: natSettings(iceServers, address),
    }),
  );
  writeFileSync(
    join(folder, 'janus.transport.http.jcfg'),
    jcfg({ general: { json: 'plain', base_path: '/janus', http: true, port, ip: '127.0.0.1', https: false }, admin: { admin_http: false } }),
  );
  writeFileSync(join(folder, 'janus.plugin.videoroom.jcfg'), jcfg({ general: { string_ids: false } }));

  const child = spawn(binary, ['-F', folder, '-o'], { stdio: ['pipe', 'pipe', 'pipe'] });
  const exited = new Promise((resolve) => child.once('close', resolve));
  let output = '';
  const keep = (chunk) => {
    output = (output + chunk).slice(-4000);
  };
  child.stdout.on('data', keep);
  child.stderr.on('data', keep);
  child.stdin.on('error', () => {});
  const url = `http://127.0.0.1:${port}/janus`;
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), STOP_WAIT_MS);
      await exited;
      clearTimeout(timer);
    }
    rmSync(folder, { recursive: true, force: true });
  };
  const deadline = Date.now() + START_TIMEOUT_MS;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) break;
    try {
      const info = await (await fetch(`${url}/info`)).json();
      if (['janus.plugin.videoroom', ...extraPlugins].every((name) => info.plugins?.[name])) {
        log(`[devservice] media server: Janus ${info.version_string} on ${url} (pid ${child.pid})`);
        return { url, stop, pid: child.pid };
      }
    } catch {
      // not listening yet
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  await stop();
  throw new Error(`media server: Janus did not start: ${output.trim().split('\n').slice(-5).join(' | ')}`);
}
