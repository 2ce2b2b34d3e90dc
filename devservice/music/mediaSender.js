// The channel-music sender: the service's side of the native media process (build/zorvane-media).
//
// One process serves every channel of the service: it is started with the first sender and ends
// when the last sender stops, and by itself when its standard input closes, so it never outlives
// the service. Each sender is one channel of that process:
//
//   const sender = await createMediaSender({ address: '127.0.0.1', log });
//   await sender.load(file, { quality: 'high', positionSec: 0 });   // → { durationMs }
//   const offer = await sender.addListener('7-1');                   // → { type: 'offer', sdp }
//   await sender.answer('7-1', { type: 'answer', sdp });
//   await sender.candidate('7-1', { candidate, sdpMid, sdpMLineIndex });
//   await sender.play(); await sender.pause(); await sender.seek(42.5); await sender.removeListener('7-1');
//   await sender.stop();
//   sender.on('ended', () => ...); sender.on('error', (error) => ...);
//
// The offer already holds all of the process's ICE candidates (gathering ends before it is
// answered), so a sender never emits candidates of its own. `address` is the only local address
// ICE gathers on (tests: '127.0.0.1'); without it, every interface that is up. No STUN or TURN.
//
// Line protocol (one JSON object per line; each command's reply echoes its id):
//   → {"cmd":"load","id":1,"channel":"c1","file":"/abs/path","bitrate":128000,"channels":2,"positionMs":0}
//   ← {"id":1,"ok":true,"durationMs":N}
//   → {"cmd":"addListener","id":2,"channel":"c1","listener":"k"}   ← {"id":2,"ok":true,"offer":"<sdp>"}
//   → {"cmd":"answer","id":3,"channel":"c1","listener":"k","sdp":"<sdp>"}
//   → {"cmd":"candidate","id":4,"channel":"c1","listener":"k","candidate":"candidate:…","sdpMid":"0","sdpMLineIndex":0}
//   → {"cmd":"removeListener","id":5,"channel":"c1","listener":"k"}
//   → {"cmd":"play"|"pause"|"stop","id":6,"channel":"c1"}        → {"cmd":"seek","id":7,"channel":"c1","positionMs":N}
//   ← {"id":N,"ok":true} / {"id":N,"ok":false,"error":"…"}; a line it cannot read: {"ok":false,"error":"…"}
//     Replies come by id, not in order: an offer is made on a thread of its own and answers when ready.
//   ← events {"event":"ended","channel":"c1"} and {"event":"error","channel":"c1","error":"…"}
import { spawn } from 'node:child_process';
import { EventEmitter } from 'node:events';
import { accessSync, constants } from 'node:fs';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

export const DEFAULT_MEDIA_BINARY = join(dirname(fileURLToPath(import.meta.url)), '../../build/zorvane-media');

/** Opus settings of each channel-music quality. */
export const QUALITY_SETTINGS = {
  low: { bitrate: 64000, channels: 1 },
  medium: { bitrate: 128000, channels: 2 },
  high: { bitrate: 256000, channels: 2 },
  ultra: { bitrate: 320000, channels: 2 },
};

const COMMAND_TIMEOUT_MS = 20000;
const EXIT_WAIT_MS = 3000;

/** Running processes by binary and address; a process leaves this map as soon as it starts closing. */
const processes = new Map();

class MediaProcess {
  constructor(binary, address, log) {
    this.log = log;
    this.pending = new Map();
    this.channels = new Map();
    this.nextId = 0;
    this.child = spawn(binary, address ? ['--ice-address', address] : [], { stdio: ['pipe', 'pipe', 'pipe'] });
    this.exited = new Promise((resolve) => this.child.once('close', resolve));
    // A process may report more than one error (failing to start, then to be killed): every one is heard.
    this.child.on('error', (error) => this.failAll(new Error(`media process: ${error.message}`)));
    this.child.once('close', (code, signal) => this.failAll(new Error(`media process ended (${signal ?? code})`)));
    // A process that died is reported by 'close'; its pipes' own errors add nothing.
    for (const pipe of [this.child.stdin, this.child.stdout, this.child.stderr]) pipe.on('error', () => {});
    createInterface({ input: this.child.stdout }).on('line', (line) => this.onLine(line));
    createInterface({ input: this.child.stderr }).on('line', (line) => log(`[devservice] media: ${line}`));
  }

  onLine(line) {
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      return this.log(`[devservice] media: unreadable line ${line.slice(0, 200)}`);
    }
    if (message.event) return this.channels.get(message.channel)?.onEvent(message);
    const waiting = this.pending.get(message.id);
    if (!waiting) return this.log(`[devservice] media: reply to no command ${line.slice(0, 200)}`);
    this.pending.delete(message.id);
    clearTimeout(waiting.timer);
    if (message.ok) waiting.resolve(message);
    else waiting.reject(new Error(message.error ?? 'media process refused'));
  }

  command(cmd, fields) {
    if (this.closed) return Promise.reject(this.closed);
    const id = ++this.nextId;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`media process: no answer to ${cmd}`));
      }, COMMAND_TIMEOUT_MS);
      this.pending.set(id, { resolve, reject, timer });
      this.child.stdin.write(`${JSON.stringify({ cmd, id, ...fields })}\n`);
    });
  }

  failAll(error) {
    if (this.closed) return;
    this.closed = error;
    if (processes.get(this.key) === this) processes.delete(this.key);
    for (const { reject, timer } of this.pending.values()) {
      clearTimeout(timer);
      reject(error);
    }
    this.pending.clear();
    for (const sender of this.channels.values()) sender.onEvent({ event: 'error', error: error.message });
    this.channels.clear();
  }

  /** Leaves the process to a sender that stops; the last one closes its input and waits for it to end. */
  async release(channel) {
    this.channels.delete(channel);
    if (this.channels.size > 0) return;
    let timer;
    if (!this.closed) {
      if (processes.get(this.key) === this) processes.delete(this.key);
      this.child.stdin.end();
      timer = setTimeout(() => this.child.kill('SIGKILL'), EXIT_WAIT_MS);
    }
    await this.exited;
    clearTimeout(timer);
  }
}

/**
 * One channel of the process. Its events come through `on`/`once`/`off` of an emitter it holds:
 * the sender is no emitter itself, whose own removeListener would clash with the listeners of music.
 */
class MediaSender {
  constructor(process, channel, log) {
    this.events = new EventEmitter();
    this.process = process;
    this.channel = channel;
    this.log = log;
  }

  on(event, handler) {
    this.events.on(event, handler);
    return this;
  }

  once(event, handler) {
    this.events.once(event, handler);
    return this;
  }

  off(event, handler) {
    this.events.off(event, handler);
    return this;
  }

  onEvent({ event, error }) {
    if (this.stopped) return;
    if (event === 'ended') this.events.emit('ended');
    else if (event === 'error') {
      if (this.events.listenerCount('error') > 0) this.events.emit('error', new Error(error));
      else this.log(`[devservice] media: channel source failed: ${error}`);
    }
  }

  send(cmd, fields = {}) {
    if (this.stopped) return Promise.reject(new Error('media sender stopped'));
    return this.process.command(cmd, { channel: this.channel, ...fields });
  }

  async load(file, { quality = 'high', positionSec = 0 } = {}) {
    const settings = QUALITY_SETTINGS[quality];
    if (!settings) throw new Error(`unknown quality ${quality}`);
    const { durationMs } = await this.send('load', { file, ...settings, positionMs: Math.round(positionSec * 1000) });
    return { durationMs };
  }

  async addListener(listener) {
    const { offer } = await this.send('addListener', { listener });
    return { type: 'offer', sdp: offer };
  }

  async answer(listener, { sdp }) {
    await this.send('answer', { listener, sdp });
  }

  async candidate(listener, { candidate, sdpMid, sdpMLineIndex }) {
    await this.send('candidate', { listener, candidate, sdpMid: sdpMid ?? null, sdpMLineIndex: sdpMLineIndex ?? null });
  }

  async removeListener(listener) {
    await this.send('removeListener', { listener });
  }

  async play() {
    await this.send('play');
  }

  async pause() {
    await this.send('pause');
  }

  async seek(seconds) {
    await this.send('seek', { positionMs: Math.max(0, Math.round(seconds * 1000)) });
  }

  /** Ends the channel's source and its listeners' connections; the process ends with its last channel. */
  async stop() {
    if (this.stopped) return;
    // A channel that never loaded is unknown to the process: nothing to stop there.
    await this.send('stop').catch(() => {});
    this.stopped = true;
    await this.process.release(this.channel);
  }
}

let channelCounter = 0;

/**
 * A sender for one channel. Rejects with a clear error when the media process is not built or
 * cannot start. options: address (the only ICE address), log, binary (default build/zorvane-media).
 */
export async function createMediaSender({ address, log = () => {}, binary = DEFAULT_MEDIA_BINARY } = {}) {
  try {
    accessSync(binary, constants.X_OK);
  } catch {
    throw new Error(`media process not available: ${binary} is missing or not executable (build it with scripts/build.sh)`);
  }
  const key = `${binary}\n${address ?? ''}`;
  let process = processes.get(key);
  if (!process) {
    process = new MediaProcess(binary, address, log);
    process.key = key;
    processes.set(key, process);
    await new Promise((resolve, reject) => {
      process.child.once('spawn', resolve);
      process.child.once('error', reject);
    }).catch((error) => {
      throw new Error(`media process not available: ${error.message}`);
    });
  }
  const channel = `c${++channelCounter}`;
  const sender = new MediaSender(process, channel, log);
  process.channels.set(channel, sender);
  return sender;
}
