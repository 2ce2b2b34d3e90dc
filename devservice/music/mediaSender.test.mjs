// The channel-music media process through its line protocol and through the service's sender:
// bad input is answered and survived, a track plays to its end in real time, and the process never
// outlives the service. Delivery to a real browser is tests/e2e/musicSender.test.mjs.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEMO_TRACKS, demoTrackFile } from './demo.js';
import { processAlive } from '../test/helpers.mjs';
import { createMediaSender, DEFAULT_MEDIA_BINARY } from './mediaSender.js';

let dir;
let track;
beforeAll(() => {
  expect(existsSync(DEFAULT_MEDIA_BINARY), `${DEFAULT_MEDIA_BINARY} is built`).toBe(true);
  dir = mkdtempSync(join(tmpdir(), 'zorvane-media-test-'));
  track = join(dir, 'tune.wav');
  writeFileSync(track, demoTrackFile(DEMO_TRACKS[0], 1.5));
  writeFileSync(join(dir, 'notes.txt'), 'not music at all\n'.repeat(50));
});
afterAll(() => rmSync(dir, { recursive: true, force: true }));

// Real processes on a shared, loaded machine: more room than the default five seconds.
const SLOW = 30000;


async function waitFor(condition, what, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

/** The media process on raw lines: `send(line)` resolves to the next output line as JSON. */
function rawProcess() {
  const child = spawn(DEFAULT_MEDIA_BINARY, ['--ice-address', '127.0.0.1'], { stdio: ['pipe', 'pipe', 'ignore'] });
  const lines = [];
  const waiting = [];
  createInterface({ input: child.stdout }).on('line', (line) => (waiting.length ? waiting.shift()(line) : lines.push(line)));
  const next = () => new Promise((resolve) => (lines.length ? resolve(lines.shift()) : waiting.push(resolve)));
  return {
    child,
    async send(line) {
      child.stdin.write(Buffer.isBuffer(line) ? Buffer.concat([line, Buffer.from('\n')]) : `${line}\n`);
      return JSON.parse(await next());
    },
    next: async () => JSON.parse(await next()),
  };
}

describe('the line protocol', () => {
  it('answers every bad line with an error and keeps serving', async () => {
    const media = rawProcess();
    const file = (name) => join(dir, name);
    // Each row: the line sent, the reply's id (none when the line has no usable one), its error.
    const cases = [
      ['hello', undefined, 'not a JSON line'],
      [Buffer.from([0x7b, 0x22, 0xff, 0xfe, 0x22, 0x3a, 0x31, 0x7d]), undefined, 'not a JSON line'],
      ['[1, 2]', undefined, 'a command must be a JSON object'],
      ['{"cmd":"play","channel":"c"}', undefined, '"id" is missing'],
      ['{"cmd":"play","id":"7","channel":"c"}', undefined, '"id" must be an integer'],
      ['{"cmd":"dance","id":1,"channel":"c"}', 1, 'unknown command "dance"'],
      ['{"cmd":"play","id":2}', 2, '"channel" is missing'],
      ['{"cmd":"play","id":3,"channel":""}', 3, '"channel" must be 1-128 characters'],
      ['{"cmd":"play","id":4,"channel":"nowhere"}', 4, 'unknown channel'],
      [JSON.stringify({ cmd: 'load', id: 5, channel: 'c', file: 'tune.wav' }), 5, '"file" must be an absolute path'],
      [JSON.stringify({ cmd: 'load', id: 6, channel: 'c', file: track, bitrate: 1e9 }), 6, '"bitrate" must be 6000-510000'],
      [JSON.stringify({ cmd: 'load', id: 7, channel: 'c', file: track, channels: 6 }), 7, '"channels" must be 1 or 2'],
      [JSON.stringify({ cmd: 'load', id: 8, channel: 'c', file: file('missing.wav') }), 8, /^load: cannot open the file/],
      [JSON.stringify({ cmd: 'load', id: 9, channel: 'c', file: file('notes.txt') }), 9, /^load: cannot (open|decode) the file/],
      ['{"cmd":"seek","id":10,"channel":"c","positionMs":-5}', 10, '"positionMs" must not be negative'],
      ['{"cmd":"candidate","id":11,"channel":"c","listener":"k","candidate":"x","sdpMLineIndex":70000}', 11, '"sdpMLineIndex" must be 0-65535'],
    ];
    for (const [line, id, error] of cases) {
      const reply = await media.send(line);
      expect(reply.ok, String(line)).toBe(false);
      expect(reply.id, String(line)).toBe(id);
      if (error instanceof RegExp) expect(reply.error).toMatch(error);
      else expect(reply.error).toBe(error);
    }

    // Still serving: a real track loads, and commands for listeners it does not have are refused.
    expect(await media.send(JSON.stringify({ cmd: 'load', id: 20, channel: 'c', file: track, bitrate: 64000, channels: 1 })))
      .toEqual({ id: 20, ok: true, durationMs: 1500 });
    const forNobody = [
      [{ cmd: 'answer', sdp: 'v=0' }, 'answer: unknown listener'],
      [{ cmd: 'candidate', candidate: 'candidate:1 1 udp 1 127.0.0.1 9 typ host', sdpMLineIndex: 0 }, 'candidate: unknown listener'],
      [{ cmd: 'removeListener' }, 'removeListener: unknown listener'],
    ];
    for (const [fields, error] of forNobody) {
      expect(await media.send(JSON.stringify({ id: 21, channel: 'c', listener: 'nobody', ...fields }))).toEqual({ id: 21, ok: false, error });
    }
    // An offer takes a while: the commands after it are answered meanwhile. The pause comes right
    // after play and seek and holds: the 1.5 s track has not ended two seconds later.
    const commands = ['addListener', 'play', 'seek', 'pause'];
    media.child.stdin.write(commands.map((cmd, i) => `${JSON.stringify({ cmd, id: 30 + i, channel: 'c', listener: 'k', positionMs: 200 })}\n`).join(''));
    for (const id of [31, 32, 33]) expect(await media.next()).toEqual({ id, ok: true });
    const offered = await media.next();
    expect(offered).toMatchObject({ id: 30, ok: true });
    expect(offered.offer).toMatch(/^m=audio .*\r\na=sendonly\r\n/ms);
    expect(offered.offer).toMatch(/a=candidate:.* 127\.0\.0\.1 /);
    await new Promise((r) => setTimeout(r, 2000));
    expect(await media.send('{"cmd":"stop","id":22,"channel":"c"}')).toEqual({ id: 22, ok: true });
    expect(await media.send('{"cmd":"stop","id":23,"channel":"c"}')).toEqual({ id: 23, ok: false, error: 'stop: unknown channel' });

    media.child.stdin.end();
    expect(await new Promise((r) => media.child.once('exit', r))).toBe(0);
  }, SLOW);
});

describe('the sender', () => {
  it('refuses to start without the media process, with a clear error', async () => {
    await expect(createMediaSender({ binary: join(dir, 'no-such-binary') })).rejects.toThrow(/^media process not available: .*no-such-binary is missing/);
  });

  it('plays a track to its end in real time, and the process ends with its last channel', async () => {
    const first = await createMediaSender({ address: '127.0.0.1' });
    const second = await createMediaSender({ address: '127.0.0.1' });
    const pid = first.process.child.pid;
    expect(second.process.child.pid, 'one process serves every channel').toBe(pid);
    await expect(first.load(track, { quality: 'lossless' })).rejects.toThrow('unknown quality lossless');
    expect(await first.load(track, { quality: 'low' })).toEqual({ durationMs: 1500 });
    expect(await second.load(track, { quality: 'ultra', positionSec: 1 })).toEqual({ durationMs: 1500 });

    const ended = (sender) => new Promise((resolve) => sender.on('ended', () => resolve(Date.now())));
    const [firstEnded, secondEnded] = [ended(first), ended(second)];
    const started = Date.now();
    await Promise.all([first.play(), second.play()]);
    // Paced by the clock, not decoded as fast as possible: the whole track, then half a second.
    expect((await firstEnded) - started).toBeGreaterThanOrEqual(1300);
    expect((await secondEnded) - started).toBeGreaterThanOrEqual(300);

    await first.stop();
    expect(processAlive(pid), 'another channel still plays').toBe(true);
    await expect(first.play()).rejects.toThrow('media sender stopped');
    await second.stop();
    expect(processAlive(pid)).toBe(false);
  }, SLOW);

  it('names its stream in every listener offer, as a media server needs to take the packets', async () => {
    // The media server routes a publisher's packets by the SSRC the offer names and drops any
    // other; the offers are made together, as several listeners arriving at once ask for them.
    const sender = await createMediaSender({ address: '127.0.0.1' });
    try {
      await sender.load(track, { quality: 'low' });
      const offers = await Promise.all(Array.from({ length: 10 }, (_, i) => sender.addListener(`listener-${i}`)));
      const named = offers.map((offer) => /^a=ssrc:\d+ /m.test(offer.sdp));
      expect(named).toEqual(offers.map(() => true));
    } finally {
      await sender.stop();
    }
  }, SLOW);

  it('never outlives the service that started it', async () => {
    // A service that is killed outright: its media process must end by itself.
    const script = `
      const { createMediaSender } = await import(${JSON.stringify(new URL('./mediaSender.js', import.meta.url).href)});
      const sender = await createMediaSender({ address: '127.0.0.1' });
      await sender.load(${JSON.stringify(track)}, { quality: 'medium' });
      await sender.play();
      console.log(sender.process.child.pid);
      setInterval(() => {}, 1000);`;
    const service = spawn(process.execPath, ['--input-type=module', '-e', script], { stdio: ['ignore', 'pipe', 'inherit'] });
    const mediaPid = Number(await new Promise((resolve) => createInterface({ input: service.stdout }).once('line', resolve)));
    expect(processAlive(mediaPid)).toBe(true);
    service.kill('SIGKILL');
    await waitFor(() => !processAlive(mediaPid), 'the media process to end after its service');
  }, SLOW);
});
