// A voice channel with two users for screen-sharing tests and benchmarks: one inside the real host
// under a private X server that also shows an animated test window, the other in Debian's Chromium.
// Call it inside a private network namespace (the host uses no STUN/TURN server).
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { callAs, registerUser } from './appSession.mjs';
import { joinVoice, mediaFlags, openUser, roomStats, signIn } from './voiceSession.mjs';
import { hostBinary, repoRoot, startDevService, startHost, startXvfb, waitFor } from './harness.mjs';

const distDir = process.env.ZORVANE_DIST_DIR || join(repoRoot, 'dist');
const testWindowBinary = process.env.ZORVANE_SHARE_TEST_WINDOW || join(dirname(hostBinary), 'share_test_window');

/** Inbound video of the page's native screen viewer connection (null while it has none). */
export const viewerStats = (page) =>
  page.evaluate(async () => {
    const pc = window.__zorvaneTest?.screenViewer();
    if (!pc) return null;
    let out = { framesDecoded: 0 };
    const report = await pc.getStats();
    report.forEach((s) => {
      if (s.type === 'inbound-rtp' && s.kind === 'video') {
        out = { framesDecoded: s.framesDecoded ?? 0, width: s.frameWidth, height: s.frameHeight, mimeType: report.get(s.codecId)?.mimeType };
      }
    });
    return out;
  });

/**
 * Waits for the first decoded frame of the page's share viewer; resolves to its statistics. The
 * frame size can show up a report after the first decoded frame, so it is waited for too.
 */
export const firstViewerFrame = (page, what) =>
  waitFor(async () => {
    const stats = await viewerStats(page);
    return stats && stats.framesDecoded > 0 && stats.width ? stats : null;
  }, { timeout: 60000, what });

/** The animated test window of `width`×`height` on the display; resolves to its process and X window id. */
/**
 * Opens the picker's windows tab. The panel slides in when it opens, so a click aimed while it moves
 * can land beside the tab: click until the tab says it is selected.
 */
export const chooseWindowsTab = (page) =>
  waitFor(
    async () => {
      const tab = '.ssp-tabs [data-tab="window"]';
      await page.click(tab);
      return page.$eval(tab, (el) => el.getAttribute('aria-selected') === 'true');
    },
    { what: "the picker's windows tab" },
  );

export async function openTestWindow(display, width, height, name) {
  if (!existsSync(testWindowBinary)) throw new Error(`test window missing: ${testWindowBinary}`);
  const proc = spawn(testWindowBinary, [String(width), String(height), name], { env: { ...process.env, DISPLAY: display }, stdio: ['ignore', 'pipe', 'inherit'] });
  const windowId = await new Promise((resolve, reject) => {
    proc.stdout.once('data', (d) => resolve(String(d).trim()));
    proc.once('exit', () => reject(new Error('test window exited')));
  });
  return { proc, windowId };
}

/**
 * Starts everything and joins both users to one voice channel; resolves once both room connections
 * have a succeeded candidate pair. `hostFlags` replace the host engine's fake-media switches.
 */
export async function startShareCall({ width, height, screen = '1920x1080', hostFlags = mediaFlags } = {}) {
  for (const [what, file] of [['built pages', join(distDir, 'index.html')], ['host', hostBinary], ['test window', testWindowBinary]]) {
    if (!existsSync(file)) throw new Error(`${what} missing: ${file}`);
  }
  const parts = {};
  const stop = async () => {
    await parts.b?.browser.close();
    await parts.host?.stop();
    parts.sourceWindow?.kill('SIGKILL');
    await parts.x?.stop();
    await parts.svc?.stop();
  };
  try {
    const svc = (parts.svc = await startDevService({ staticDir: distDir }));
    const [owner, guest] = [await registerUser(svc, 'Vera'), await registerUser(svc, 'Ivan')];
    const created = await callAs(svc, owner, '/api/servers', { method: 'POST', body: { name: 'Экраны' } });
    const server = await callAs(svc, owner, `/api/servers/${created.id}`);
    await callAs(svc, guest, `/api/servers/join/${server.inviteCode}`, { method: 'POST' });
    const voice = server.channels.find((c) => c.type === 'voice');

    const [screenWidth, screenHeight] = screen.split('x').map(Number);
    const x = (parts.x = await startXvfb({ width: screenWidth, height: screenHeight }));
    const { proc: sourceWindow, windowId } = await openTestWindow(x.display, width, height, 'share-call-source');
    parts.sourceWindow = sourceWindow;
    const host = (parts.host = await startHost({
      display: x.display,
      serviceUrl: svc.url,
      env: { ZORVANE_ICE_SERVERS: 'none', ZORVANE_LOG: 'info', QTWEBENGINE_CHROMIUM_FLAGS: hostFlags.join(' ') },
    }));
    const page = await host.page();
    const a = { page, consoleLines: await signIn(page, owner) };
    const b = (parts.b = await openUser(svc.url, guest));

    await joinVoice(a.page, server.id, voice.id);
    await joinVoice(b.page, server.id, voice.id);
    for (const side of [a, b]) await waitFor(async () => (await roomStats(side.page))?.paired === true, { timeout: 60000, what: 'a succeeded candidate pair' });
    return { svc, x, host, a, b, windowId, owner, guest, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}
