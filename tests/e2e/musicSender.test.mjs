// The channel-music media process delivering to Chromium: a catalogue file plays to two listener
// pages (one there from the start, one joining while it plays) as Opus audio with energy; pause
// stops the packets and resume restarts them; a seek near the end brings the track's end. The
// process, Chromium and this test run in a private network namespace with only loopback up; the
// process gathers on 127.0.0.1 and nobody uses a STUN or TURN server.
import assert from 'node:assert/strict';
import { existsSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { DEMO_TRACKS, demoTrackFile } from '../../devservice/music/demo.js';
import { createMediaSender, DEFAULT_MEDIA_BINARY } from '../../devservice/music/mediaSender.js';
import { sleep, tempDir, waitFor } from './harness.mjs';
import { audioStats, listen, startListenerBrowser } from './musicListener.mjs';
import { runInPrivateNetwork } from './netns.mjs';

const self = fileURLToPath(import.meta.url);
const TRACK_SECONDS = 30;

if (process.env.ZORVANE_MUSIC_SENDER_NETNS !== '1') {
  test('channel-music media process (inside a private network namespace)', { timeout: 300000 }, () =>
    runInPrivateNetwork(self, 'ZORVANE_MUSIC_SENDER_NETNS'));
} else {
  describe('channel-music media process to Chromium', () => {
    let dir;
    let browser;
    let sender;

    before(async () => {
      assert.ok(existsSync(DEFAULT_MEDIA_BINARY), `media process missing: ${DEFAULT_MEDIA_BINARY}`);
      dir = tempDir('zorvane-music-sender-');
      writeFileSync(join(dir, 'tune.wav'), demoTrackFile(DEMO_TRACKS[1], TRACK_SECONDS));
      browser = await startListenerBrowser();
      sender = await createMediaSender({ address: '127.0.0.1' });
    });

    after(async () => {
      await sender?.stop();
      await browser?.close();
      if (dir) rmSync(dir, { recursive: true, force: true });
    });

    test('plays to every listener; pause, resume, seek and the end', async () => {
      const ended = new Promise((resolve) => sender.on('ended', resolve));
      const { durationMs } = await sender.load(join(dir, 'tune.wav'), { quality: 'high' });
      assert.equal(durationMs, TRACK_SECONDS * 1000);

      const first = await listen(browser, sender, 'first');
      await sender.play();
      const firstHears = await waitFor(async () => {
        const s = await audioStats(first);
        return s && s.packets > 50 && s.energy > 0 && s;
      }, { what: 'Opus audio with energy at the first listener' });
      assert.equal(firstHears.codec.toLowerCase(), 'audio/opus');
      assert.ok(firstHears.paired, 'a candidate pair succeeded');

      // Joining while the music plays.
      const second = await listen(browser, sender, 'second');
      await waitFor(async () => (await audioStats(second))?.energy > 0, { what: 'audio with energy at the joining listener' });

      // Pause: the packets stop (a quarter second for those already on their way), then stay stopped.
      await sender.pause();
      await sleep(250);
      const paused = await Promise.all([first, second].map(audioStats));
      await sleep(1500);
      const stillPaused = await Promise.all([first, second].map(audioStats));
      assert.deepEqual(stillPaused.map((s) => s.packets), paused.map((s) => s.packets), 'no packets while paused');

      await sender.play();
      for (const [i, page] of [first, second].entries()) {
        await waitFor(async () => (await audioStats(page)).packets > paused[i].packets + 25, { what: `packets again at listener ${i + 1}` });
      }

      // A listener who leaves gets nothing more; the other goes on.
      await sender.removeListener('second');
      await sleep(250);
      const left = (await audioStats(second)).packets;
      const before = (await audioStats(first)).packets;
      await sleep(1000);
      assert.equal((await audioStats(second)).packets, left, 'nothing for a listener who left');
      assert.ok((await audioStats(first)).packets > before + 25, 'the other listener still hears it');

      await sender.seek(TRACK_SECONDS - 1.5);
      await Promise.race([ended, sleep(15000).then(() => assert.fail('no end of track within 15 s of the seek'))]);
    });
  });
}
