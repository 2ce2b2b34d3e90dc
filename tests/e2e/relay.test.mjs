// Calls between users who cannot reach each other: the test makes a network namespace for the
// development service and its TURN server and one per user, routed so that each user reaches the
// service's address but the users never reach each other (the service's side forwards nothing).
// A Chromium user and the real host (under a private X server) meet in a voice channel and in a
// personal call; audio flows both ways and the transport's selected candidate pair is a relay pair.
// With the relay gone, a call fails visibly on both sides. Last, with the service's TURN server
// checking the build's static user, the host's configured pair carries the call on its own.
// Every address lies inside the namespaces the test makes; nothing leaves the machine.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { callAs, clickText } from './appSession.mjs';
import { freePort, processTree, repoRoot, startDevService, startXvfb, tempDir, waitFor } from './harness.mjs';
import { inIsolatedNetworks, reachFrom } from './netns.mjs';
import { joinVoice, openHostUser, openUser, roomStats, voiceServer, waitGrowth } from './voiceSession.mjs';

const self = fileURLToPath(import.meta.url);
const distDir = process.env.ZORVANE_DIST_DIR || join(repoRoot, 'dist');
// The build's TURN user (ZORVANE_TURN_USERNAME, ZORVANE_TURN_CREDENTIAL).
const BUILD_USER = 'zorvane';
const BUILD_CREDENTIAL = 'devturn2026';

/** Audio rising both ways, each side's transport on a pair with a relayed candidate. */
async function relayedAudioBothWays(...sides) {
  for (const side of sides) {
    await waitGrowth(side.page, 'audioPackets', 50, `inbound audio at ${side.name}`, 60000);
    await waitGrowth(side.page, 'outAudioPackets', 50, `outbound audio at ${side.name}`, 30000);
    const { pair } = await roomStats(side.page);
    assert.ok(pair && [pair.local, pair.remote].includes('relay'), `${side.name} talks over a relay pair: ${JSON.stringify(pair)}`);
  }
}

const footerState = (page) => page.$eval('[data-testid="footer-call-state"]', (el) => el.textContent).catch(() => null);

async function leaveCallView(page) {
  await page.click('.call-controls button[title="Отключиться"]');
  await waitFor(async () => (await roomStats(page)) === null, { what: 'room connection closed' });
}

/** Runs `step`; a failure carries the pages' last console lines and the service's log. */
async function reported(sides, svc, step) {
  try {
    return await step();
  } catch (error) {
    error.message += sides.map((side) => `\n--- ${side.name}:\n${side.consoleLines.slice(-30).join('\n')}`).join('');
    error.message += `\n--- service:\n${svc.log().split('\n').slice(-30).join('\n')}`;
    throw error;
  }
}

const topology = inIsolatedNetworks(self, 'ZORVANE_RELAY_NETNS', 'calls through the relay', ['a', 'b'], 600000);
if (topology) {
  const { serviceAddress, users } = topology;
  let svc;
  let turnPort;
  let dataDir;
  let x;
  let a;
  let b;
  let owner;
  let guest;
  let server;
  let voice;

  /** The service with its TURN server: time-limited credentials from a secret, or the build's static user. */
  const startService = (secret, port) =>
    startDevService({
      address: serviceAddress,
      port,
      dataDir,
      staticDir: distDir,
      env: secret ? { ZORVANE_TURN_SECRET: secret } : {},
      args: ['--turn-port', String(turnPort), '--room-grace-ms', '20000'],
    });

  /** The Chromium user rings the host user from their chat. */
  async function callGuest() {
    await a.page.click('.nav-rail [data-tab="chats"]');
    await a.page.waitForSelector(`[data-row="conversation-${guest.id}"]`);
    await a.page.click(`[data-row="conversation-${guest.id}"]`);
    await a.page.waitForSelector('[data-testid="chat"] button[title="Позвонить"]');
    await a.page.click('[data-testid="chat"] button[title="Позвонить"]');
  }

  /** The host user answers on the page's incoming-call card. */
  async function acceptOnHost() {
    const accept = '[data-testid="incoming-call"] .call-card-button.accept';
    // The card may be drawn anew while the page settles: press it once it holds still.
    await waitFor(() => b.page.$eval(accept, (button) => (button.click(), true)), { timeout: 30000, what: "the host's accept button" });
    await b.page.waitForSelector('[data-testid="incoming-call"]', { hidden: true, timeout: 15000 });
  }

  before(async () => {
    if (!existsSync(join(distDir, 'index.html'))) throw new Error(`built pages missing in ${distDir}: run npx vite build`);
    turnPort = await freePort();
    dataDir = tempDir('zorvane-relay-');
    svc = await startService(randomBytes(16).toString('hex'));
    // Each user reaches the service; the users cannot reach each other at all.
    assert.equal(await reachFrom(users.a.namespace, serviceAddress, svc.port), 'connected');
    assert.equal(await reachFrom(users.b.namespace, serviceAddress, svc.port), 'connected');
    assert.equal(await reachFrom(users.a.namespace, users.b.address, 9), 'ENETUNREACH');
    assert.equal(await reachFrom(users.b.namespace, users.a.address, 9), 'ENETUNREACH');
    ({ owner, guest, server, voice } = await voiceServer(svc, 'Anna', 'Hostuser'));
    await callAs(svc, owner, '/api/messages', { method: 'POST', body: { receiverId: guest.id, text: 'Слышно?' } });
    x = await startXvfb();
    // Pages served from the service's address are a secure context only when Chromium is told so.
    a = { name: 'Chromium user', ...(await openUser(svc.url, owner, { namespace: users.a.namespace, args: [`--unsafely-treat-insecure-origin-as-secure=${svc.url}`] })) };
    b = {
      name: 'host user',
      ...(await openHostUser(svc.url, guest, x.display, { ZORVANE_ICE_SERVERS: '', ZORVANE_LOG: 'debug' }, {
        namespace: users.b.namespace,
        debugAddress: users.b.address,
        args: ['--stun-url', 'none', '--turn-url', `turn:${serviceAddress}:${turnPort}`],
      })),
    };
  });

  after(async () => {
    await a?.browser.close();
    await b?.host.stop();
    await x?.stop();
    await svc?.stop();
    if (dataDir) rmSync(dataDir, { recursive: true, force: true });
  });

  describe('time-limited relay users from the service', () => {
    test("the host's page gets the configured list and never logs the credential", () => {
      return b.page.evaluate(() => window.__ZORVANE_CONFIG__.iceServers).then((list) => {
        assert.deepEqual(list, [{ urls: [`turn:${serviceAddress}:${turnPort}`], username: BUILD_USER, credential: BUILD_CREDENTIAL }]);
        assert.ok(!b.host.log().includes(BUILD_CREDENTIAL));
      });
    });

    test('voice channel: audio both ways over a relay pair', { timeout: 180000 }, () =>
      reported([a, b], svc, async () => {
        await joinVoice(a.page, server.id, voice.id);
        await joinVoice(b.page, server.id, voice.id);
        await relayedAudioBothWays(a, b);
        await leaveCallView(a.page);
        await leaveCallView(b.page);
      }),
    );

    test('personal call: audio both ways over a relay pair', { timeout: 180000 }, () =>
      reported([a, b], svc, async () => {
        await callGuest();
        await acceptOnHost();
        await relayedAudioBothWays(a, b);
        await clickText(a.page, 'Завершить', '[data-testid="call-panel"] button');
        for (const side of [a, b]) await waitFor(async () => (await roomStats(side.page)) === null, { what: `call over at ${side.name}` });
      }),
    );

    test('without the relay a call fails, and both sides say so', { timeout: 180000 }, () =>
      reported([a, b], svc, async () => {
        const relay = processTree(svc.proc.pid).find((pid) => readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === 'turnserver');
        assert.ok(relay, 'the service runs its TURN server as its child');
        process.kill(relay, 'SIGKILL');
        await waitFor(() => svc.log().includes('turnserver ended'), { what: 'the service noticing its relay gone' });
        await callGuest();
        await acceptOnHost();
        for (const side of [a, b]) {
          await waitFor(async () => (await footerState(side.page)) === 'Не удалось соединиться', { timeout: 90000, what: `the failure shown at ${side.name}` });
          assert.equal((await roomStats(side.page))?.audioPackets ?? 0, 0);
        }
        await clickText(a.page, 'Завершить', '[data-testid="call-panel"] button');
        for (const side of [a, b]) await waitFor(async () => (await roomStats(side.page)) === null, { what: `call over at ${side.name}` });
      }),
    );
  });

  describe("the host's configured pair as the fallback", () => {
    test("a service that hands out no relay users: the host's build pair carries the voice channel", { timeout: 240000 }, () =>
      reported([a, b], svc, async () => {
        const { port } = svc;
        await svc.stop();
        // The same address: the pages and the host keep theirs.
        svc = await startService(null, port);
        // Fresh pages: the Chromium user learns there is no offer and has no relay at all.
        for (const side of [a, b]) {
          side.consoleLines.length = 0;
          // A reload asked for over the debugging protocol is not always reported done by the host.
          await side.page.evaluate(() => setTimeout(() => location.reload(), 0));
          await waitFor(() => side.consoleLines.includes('[SignalR] Connected successfully'), { timeout: 90000, what: `hub at ${side.name}` });
        }
        const offer = await fetch(`${svc.url}/api/turn-credentials`, { headers: { Authorization: `Bearer ${owner.token}` } });
        assert.equal(offer.status, 404);
        await joinVoice(a.page, server.id, voice.id);
        await joinVoice(b.page, server.id, voice.id);
        await relayedAudioBothWays(a, b);
        // The relayed candidate is the host's own: the Chromium user has no relay.
        assert.equal((await roomStats(b.page)).pair.local, 'relay');
      }),
    );
  });
}
