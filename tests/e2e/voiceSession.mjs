// Helpers for voice-channel sessions between real peers: users in their own Chromium process or in
// the real host, each with a fake microphone and camera and the page's test hook on, media
// statistics of the page's room connection, and joining a voice channel by clicking it. Used by the
// voice e2e test and the rooms benchmark; both run their peers in a private network namespace.
import { callAs, registerUser } from './appSession.mjs';
import { launchChromium, sleep, startHost, waitFor } from './harness.mjs';

const loopbackFlags = ['--allow-loopback-in-peer-connection', '--disable-features=WebRtcHideLocalIpsWithMdns'];

export const mediaFlags = [...loopbackFlags, '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream', '--autoplay-policy=no-user-gesture-required'];

/**
 * The host's engine in tests: fake devices and loopback candidates only. The host grants media to
 * its own pages itself and already allows autoplay, so it needs no fake permission prompt.
 */
export const hostMediaFlags = [...loopbackFlags, '--use-fake-device-for-media-stream'];

/** Media statistics of the page's room connection (null while it has none). */
export const roomStats = (page) =>
  page.evaluate(async () => {
    const pc = window.__zorvaneTest?.roomPeer();
    if (!pc) return null;
    const out = { audioPackets: 0, audioEnergy: 0, framesDecoded: 0, paired: false, outAudioPackets: 0, pair: null };
    const stats = await pc.getStats();
    stats.forEach((s) => {
      if (s.type === 'inbound-rtp' && s.kind === 'audio') {
        out.audioPackets += s.packetsReceived ?? 0;
        out.audioEnergy += s.totalAudioEnergy ?? 0;
      }
      if (s.type === 'inbound-rtp' && s.kind === 'video') out.framesDecoded += s.framesDecoded ?? 0;
      if (s.type === 'outbound-rtp' && s.kind === 'audio') out.outAudioPackets += s.packetsSent ?? 0;
      if (s.type === 'candidate-pair' && s.state === 'succeeded') out.paired = true;
    });
    // The pair the transport uses: the kinds of its two candidates ("relay", "host", ...).
    stats.forEach((s) => {
      const pair = s.type === 'transport' && s.selectedCandidatePairId ? stats.get(s.selectedCandidatePairId) : null;
      if (pair) out.pair = { local: stats.get(pair.localCandidateId)?.candidateType, remote: stats.get(pair.remoteCandidateId)?.candidateType };
    });
    return out;
  });

/** Waits until `key` of the page's room statistics has grown by `by` (from its value now). */
export async function waitGrowth(page, key, by, what, timeout = 30000) {
  const start = (await roomStats(page))?.[key] ?? 0;
  await waitFor(async () => ((await roomStats(page))?.[key] ?? 0) >= start + by, { timeout, what });
}

/** Audio energy the page hears over `ms`. */
export async function energyOver(page, ms) {
  const before = (await roomStats(page)).audioEnergy;
  await sleep(ms);
  return (await roomStats(page)).audioEnergy - before;
}

/** Signs the page in as `user` with the test hook on; resolves to its collected console lines. */
export async function signIn(page, user) {
  const consoleLines = [];
  page.on('console', (message) => consoleLines.push(message.text()));
  page.on('pageerror', (error) => consoleLines.push(`pageerror: ${error.message}`));
  // The page reloads itself once its first document is in: a reload asked for over the debugging
  // protocol while the host's first load is still under way is sometimes never reported done. The
  // hub connection of the signed-in page is what counts (generous: loads are slow on a busy machine).
  await page.waitForFunction(() => document.readyState === 'complete', { timeout: 60000 });
  await page.evaluate((token) => {
    localStorage.setItem('token', token);
    localStorage.setItem('zorvane-test-hooks', '1');
    setTimeout(() => location.reload(), 0);
  }, user.token);
  await waitFor(() => consoleLines.includes('[SignalR] Connected successfully'), { timeout: 90000, what: 'hub connection' });
  return consoleLines;
}

/**
 * The app signed in as `user`, in its own Chromium process; `namespace` runs it in a network
 * namespace the test made, `args` adds switches.
 */
export async function openUser(url, user, { namespace, args = [] } = {}) {
  const browser = await launchChromium({ args: [...mediaFlags, ...args], namespace });
  const [page] = await browser.pages();
  await page.setViewport({ width: 1400, height: 860 });
  await page.goto(url);
  return { browser, page, consoleLines: await signIn(page, user), pid: browser.process().pid };
}

/**
 * The real host on the X display, using the service at `url`, signed in as `user`; `env` adds to its
 * environment, `options` to startHost's (a namespace, its debugging address, options).
 */
export async function openHostUser(url, user, display, env = {}, options = {}) {
  const host = await startHost({ ...options, display, serviceUrl: url, env: { ...env, QTWEBENGINE_CHROMIUM_FLAGS: hostMediaFlags.join(' ') } });
  try {
    const page = await host.page();
    return { host, page, consoleLines: await signIn(page, user), pid: host.proc.pid };
  } catch (error) {
    await host.stop();
    throw error;
  }
}

/** A server of `owner` that `guest` joined, and its voice channel. */
export async function voiceServer(svc, ownerName, guestName) {
  const [owner, guest] = [await registerUser(svc, ownerName), await registerUser(svc, guestName)];
  const created = await callAs(svc, owner, '/api/servers', { method: 'POST', body: { name: 'Голоса' } });
  const server = await callAs(svc, owner, `/api/servers/${created.id}`);
  await callAs(svc, guest, `/api/servers/join/${server.inviteCode}`, { method: 'POST' });
  return { owner, guest, server, voice: server.channels.find((c) => c.type === 'voice') };
}

/** Opens the server and clicks its voice channel. */
export async function joinVoice(page, serverId, channelId, { timeout = 30000 } = {}) {
  await page.waitForSelector(`[data-row="server-${serverId}"]`, { timeout });
  await page.click(`[data-row="server-${serverId}"]`);
  await page.waitForSelector(`[data-channel-id="${channelId}"]`, { timeout });
  await page.click(`[data-channel-id="${channelId}"]`);
  await page.waitForSelector('[data-testid="call-view"]', { timeout });
}

/**
 * Clicks the voice channel in the page and waits there for the first inbound audio packet of the
 * room connection; milliseconds between the two, measured in the page.
 */
export const joinToFirstPacketMs = (page, channelId) =>
  page.evaluate(
    (id) =>
      new Promise((resolve, reject) => {
        const start = performance.now();
        document.querySelector(`[data-channel-id="${id}"]`).click();
        const poll = async () => {
          const pc = window.__zorvaneTest.roomPeer();
          let packets = 0;
          if (pc) (await pc.getStats()).forEach((s) => s.type === 'inbound-rtp' && s.kind === 'audio' && (packets += s.packetsReceived ?? 0));
          if (packets > 0) resolve(performance.now() - start);
          else if (performance.now() - start > 60000) reject(new Error('no audio packet within 60 s'));
          else setTimeout(poll, 5);
        };
        void poll();
      }),
    channelId,
  );

/** Records from now on, per participant of the call view, whether its speaking ring was seen on and seen off. */
export const recordRings = (page) =>
  page.evaluate(() => {
    window.__rings = {};
    const look = () =>
      document.querySelectorAll('[data-testid="call-participants"] [data-user-id]').forEach((el) => {
        const seen = (window.__rings[el.dataset.userId] ??= { on: false, off: false });
        if (el.querySelector('.call-avatar').classList.contains('speaking')) seen.on = true;
        else seen.off = true;
      });
    look();
    new MutationObserver(look).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });
  });

/** Waits until the rings of `userIds` recorded by recordRings were each seen on and off. */
export const waitRingsComeAndGo = (page, userIds, timeout = 20000) =>
  waitFor(async () => {
    const rings = await page.evaluate(() => window.__rings);
    return userIds.every((id) => rings[id]?.on && rings[id]?.off);
  }, { timeout, what: `speaking rings of ${userIds.join(', ')} on and off` });
