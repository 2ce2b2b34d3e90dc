// Personal calls end to end: the development service and two users, each in its own Chromium process
// with a fake microphone. The caller rings from the partner's chat, the callee answers on its card;
// media is proven with getStats through the page's test hook (inbound audio packets rising on both
// sides). Covered: audio both ways, a reload of one side rejoining the call, hang-up from either side
// ending it for both, and a cancel before the answer stopping the callee's ringing. Then the callee
// runs inside the real host under a private X server with a window manager and another application's
// window on top: the host's overlay shows the call card above it, a real click on its accept button
// answers, audio flows both ways, and hang-up on either side or a cancel before the answer ends it
// (the cancel also takes the overlay's card down). Last, the host user shares that other window
// through the call panel's picker and the host's own sender: the caller decodes H.264 at the window's
// size, and stopping closes the caller's viewer while the call goes on.
// Everything runs in a private network namespace with only loopback up and no ICE servers.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { callAs, clickText, registerUser, waitText } from './appSession.mjs';
import { execX, hostBinary, repoRoot, startDevService, startWindowManager, startXvfb, waitFor } from './harness.mjs';
import { inPrivateNetwork } from './netns.mjs';
import { chooseWindowsTab, firstViewerFrame, openTestWindow, viewerStats } from './shareCall.mjs';
import { openHostUser, openUser, roomStats, waitGrowth } from './voiceSession.mjs';

const self = fileURLToPath(import.meta.url);
// The other application's window: large enough to lie under the overlay's centred call card.
const OTHER_WIDTH = 1280;
const OTHER_HEIGHT = 800;
const distDir = process.env.ZORVANE_DIST_DIR || join(repoRoot, 'dist');

export async function openChatWith(page, partner) {
  await page.waitForSelector(`[data-row="conversation-${partner.id}"]`);
  await page.click(`[data-row="conversation-${partner.id}"]`);
  await page.waitForSelector('[data-testid="chat"] button[title="Позвонить"]');
}

/** Waits for inbound audio rising on both sides over a succeeded candidate pair. */
export async function audioBothWays(...sides) {
  for (const side of sides) {
    await waitFor(async () => (await roomStats(side.page))?.paired === true, { timeout: 30000, what: 'a succeeded candidate pair' });
    await waitGrowth(side.page, 'audioPackets', 50, 'inbound audio packets');
  }
}

/** Runs `step`; on failure its error carries the last console lines of the sides. */
async function logged(sides, step) {
  try {
    return await step();
  } catch (error) {
    error.message += sides.map((side) => `\n--- ${side.user.nickname}:\n${side.consoleLines.slice(-40).join('\n')}`).join('');
    throw error;
  }
}

const shows = (page, selector) => page.evaluate((s) => document.querySelector(s) !== null, selector);
const bodyHas = (page, text) => page.waitForFunction((t) => document.body.innerText.includes(t), { timeout: 15000, polling: 100 }, text);
const clickInPanel = (page, label) => clickText(page, label, '[data-testid="call-panel"] button');
const endInPanel = (page) => clickInPanel(page, 'Завершить');
const activeCall = (svc, user) => callAs(svc, user, '/api/call/active');

/** Waits until neither side has a call: no room connection, no panel, none at the service. */
async function callOver(svc, ...sides) {
  for (const side of sides) {
    await waitFor(async () => (await roomStats(side.page)) === null && !(await shows(side.page, '[data-testid="call-panel"]')), { what: 'call ended on the page' });
    assert.deepEqual(await activeCall(svc, side.user), { active: false });
  }
}

if (inPrivateNetwork(self, 'ZORVANE_CALLS_NETNS', 'personal calls', 600000)) {
  let svc;
  before(async () => {
    if (!existsSync(join(distDir, 'index.html'))) throw new Error(`built pages missing in ${distDir}: run npx vite build`);
    // A reload on this busy machine can outlast the usual grace period of a dropped connection.
    svc = await startDevService({ staticDir: distDir, args: ['--room-grace-ms', '20000'] });
  });
  after(() => svc?.stop());

  describe('personal call between two Chromium processes', () => {
    let a;
    let b;

    before(async () => {
      const [anna, boris] = [await registerUser(svc, 'Anna'), await registerUser(svc, 'Boris')];
      await callAs(svc, anna, '/api/messages', { method: 'POST', body: { receiverId: boris.id, text: 'Созвонимся?' } });
      a = { ...(await openUser(svc.url, anna)), user: anna };
      b = { ...(await openUser(svc.url, boris)), user: boris };
      await openChatWith(a.page, boris);
    });

    after(async () => {
      await a?.browser.close();
      await b?.browser.close();
    });

    test('audio both ways; a reload rejoins; hang-up on the callee ends it for both', { timeout: 180000 }, async () => {
      await a.page.click('button[title="Позвонить"]');
      await a.page.waitForSelector('[data-testid="outgoing-call"]');
      await b.page.waitForSelector('[data-testid="incoming-call"]');
      assert.match(await b.page.$eval('[data-testid="incoming-call"]', (el) => el.textContent), /Anna.*Входящий звонок/);
      await b.page.click('[data-testid="incoming-call"] .call-card-button.accept');
      await audioBothWays(a, b);
      // Both show the call in the partner's chat.
      await a.page.waitForSelector('[data-testid="call-panel"]');
      await b.page.waitForSelector('[data-testid="chat"] [data-testid="call-panel"]');
      assert.equal((await activeCall(svc, a.user)).active, true);

      await b.page.reload();
      await logged([b], () => waitFor(() => b.consoleLines.some((l) => l.startsWith('[APP] Rejoining active call session:')), { what: 'rejoin log' }));
      await b.page.waitForSelector('[data-testid="call-view"]');
      await audioBothWays(a, b);

      await b.page.click('.call-controls button[title="Отключиться"]');
      await bodyHas(a.page, 'Звонок завершён');
      await callOver(svc, a, b);
    });

    test("hang-up in the caller's panel ends it for both", { timeout: 120000 }, async () => {
      await openChatWith(a.page, b.user);
      await a.page.click('button[title="Позвонить"]');
      await b.page.waitForSelector('[data-testid="incoming-call"]');
      await b.page.click('[data-testid="incoming-call"] .call-card-button.accept');
      await audioBothWays(a, b);
      await endInPanel(a.page);
      await bodyHas(b.page, 'Звонок завершён');
      await callOver(svc, a, b);
    });

    test("a cancel before the answer stops the callee's ringing", { timeout: 60000 }, async () => {
      await openChatWith(a.page, b.user);
      await a.page.click('button[title="Позвонить"]');
      await b.page.waitForSelector('[data-testid="incoming-call"]');
      await a.page.click('[data-testid="outgoing-call"] button[title="Отменить"]');
      await b.page.waitForSelector('[data-testid="incoming-call"]', { hidden: true, timeout: 10000 });
      assert.equal(await shows(a.page, '[data-testid="outgoing-call"]'), false);
      await callOver(svc, a, b);
      const errors = [...a.consoleLines, ...b.consoleLines].filter((l) => l.startsWith('pageerror'));
      assert.deepEqual(errors, []);
    });
  });
  // The callee in the real host on a private X server run by a window manager, with another
  // application's window active over the main window; the overlay is driven by real X clicks.
  describe('personal call answered on the overlay of the real host', { skip: !existsSync(hostBinary) && 'host not built' }, () => {
    let x;
    let wm;
    let other;
    let a;
    let b;
    let overlay;

    const xdo = async (...args) => {
      const r = await execX(x.display, 'xdotool', args);
      if (r.code !== 0) throw new Error(`xdotool ${args.join(' ')}: ${r.stderr}`);
      return r.stdout.trim();
    };
    const cardShown = () => overlay.evaluate(() => getComputedStyle(document.getElementById('call-overlay')).opacity === '1');
    const cardHidden = () => overlay.evaluate(() => !document.getElementById('call-overlay').classList.contains('visible'));
    /** A real click on a button of the overlay page (the overlay covers the screen from its corner). */
    async function clickOverlay(selector) {
      const [px, py] = await overlay.$eval(selector, (el) => {
        const r = el.getBoundingClientRect();
        return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)].map(String);
      });
      // As a user does: the pointer comes from elsewhere onto the button, then presses.
      await xdo('mousemove', '5', '5');
      await xdo('mousemove', px, py);
      await xdo('click', '1');
    }
    /** Runs a test's steps; on failure its error carries both pages' and the host's last lines and the overlay's state. */
    async function reported(step) {
      try {
        await logged([a, b], step);
      } catch (error) {
        const card = await overlay
          ?.evaluate(() => {
            const el = document.getElementById('call-overlay');
            return { visible: el.classList.contains('visible'), opacity: getComputedStyle(el).opacity, presses: window.__presses };
          })
          .catch((e) => String(e));
        const actions = await b.page.evaluate(() => window.__overlayActions).catch((e) => String(e));
        const pointer = await execX(x.display, 'xdotool', ['getmouselocation', '--shell']);
        error.message += `\n--- overlay card: ${JSON.stringify(card)}; actions at the main page: ${JSON.stringify(actions)}; pointer: ${pointer.stdout.replace(/\n/g, ' ')}\n--- host log:\n${b.host.log().split('\n').slice(-40).join('\n')}`;
        throw error;
      }
    }
    /** A calls B; resolves once B rings in its page and on the overlay card, above the other window. */
    async function ring() {
      // The other application is active and above the host's main window when the call comes.
      await xdo('windowactivate', other.windowId);
      await openChatWith(a.page, b.user);
      const overlayTarget = overlay ? null : b.host.browser.waitForTarget((t) => t.url().includes('overlay.html'), { timeout: 60000 });
      await a.page.click('button[title="Позвонить"]');
      await b.page.waitForSelector('[data-testid="incoming-call"]', { timeout: 30000 });
      overlay ??= await (await overlayTarget).page();
      // What the overlay page was pressed with and what reached the main page, for the reports.
      await overlay.evaluate(() => {
        if (window.__presses !== undefined) return;
        window.__presses = 0;
        window.addEventListener('mousedown', () => window.__presses++, true);
      });
      await b.page.evaluate(() => {
        if (window.__overlayActions) return;
        window.__overlayActions = [];
        window.addEventListener('overlay-call-action', (e) => window.__overlayActions.push(e.detail));
      });
      await waitFor(cardShown, { what: 'the overlay call card' });
      assert.deepEqual(await overlay.$eval('#call-name', (el) => el.textContent), a.user.nickname);
    }
    async function answerOnOverlay() {
      await ring();
      await clickOverlay('#call-accept');
      await audioBothWays(a, b);
      await b.page.waitForSelector('[data-testid="chat"] [data-testid="call-panel"]');
      assert.equal(await shows(b.page, '[data-testid="incoming-call"]'), false);
      assert.equal(await cardHidden(), true);
    }

    before(async () => {
      const [caller, callee] = [await registerUser(svc, 'Galina'), await registerUser(svc, 'Hostuser')];
      await callAs(svc, caller, '/api/messages', { method: 'POST', body: { receiverId: callee.id, text: 'Ты дома?' } });
      x = await startXvfb();
      wm = await startWindowManager(x.display);
      other = await openTestWindow(x.display, OTHER_WIDTH, OTHER_HEIGHT, 'other-application');
      b = { ...(await openHostUser(svc.url, callee, x.display, { ZORVANE_ICE_SERVERS: 'none', ZORVANE_LOG: 'info' })), user: callee };
      a = { ...(await openUser(svc.url, caller)), user: caller };
    });

    after(async () => {
      await a?.browser.close();
      await b?.host.stop();
      other?.proc.kill('SIGKILL');
      wm?.kill();
      await x?.stop();
    });

    test("a cancel before the answer stops the host's ringing and its overlay card", { timeout: 120000 }, () =>
      reported(async () => {
        await ring();
        await a.page.click('[data-testid="outgoing-call"] button[title="Отменить"]');
        await b.page.waitForSelector('[data-testid="incoming-call"]', { hidden: true, timeout: 15000 });
        // Well before the card's own 30-second time-out.
        await waitFor(cardHidden, { timeout: 10000, what: 'the overlay card hidden after the cancel' });
        await callOver(svc, a, b);
      }),
    );

    test('accept on the overlay: audio both ways; hang-up in the host ends it for both', { timeout: 180000 }, () =>
      reported(async () => {
        await answerOnOverlay();
        await endInPanel(b.page);
        await bodyHas(a.page, 'Звонок завершён');
        await callOver(svc, a, b);
      }),
    );

    test("accept on the overlay; hang-up in the caller's panel ends it in the host", { timeout: 180000 }, () =>
      reported(async () => {
        await answerOnOverlay();
        await endInPanel(a.page);
        await bodyHas(b.page, 'Звонок завершён');
        await callOver(svc, a, b);
      }),
    );

    test("the host user shares the other window natively into the call; the caller decodes H.264; stopping closes the viewer", { timeout: 240000 }, () =>
      reported(async () => {
        await answerOnOverlay();
        await clickInPanel(b.page, 'Демонстрация экрана');
        await b.page.waitForSelector('[data-testid="screen-source-picker"] .ssp-tabs');
        await chooseWindowsTab(b.page);
        const card = `.ssp-card[data-source-id="window:${other.windowId}"]`;
        await b.page.waitForSelector(card, { timeout: 15000 });
        await b.page.click(card);
        await clickText(b.page, 'Начать трансляцию');
        const first = await firstViewerFrame(a.page, "the caller's first decoded frame of the share");
        assert.deepEqual([first.mimeType, first.width, first.height], ['video/H264', OTHER_WIDTH, OTHER_HEIGHT]);
        await waitFor(async () => (await viewerStats(a.page))?.framesDecoded > first.framesDecoded + 30, { timeout: 30000, what: 'shared frames keep coming' });
        await clickInPanel(b.page, 'Остановить демонстрацию');
        await waitFor(async () => (await viewerStats(a.page)) === null, { timeout: 15000, what: "the caller's viewer closed" });
        // The call itself goes on: the panel offers the share again and audio keeps arriving.
        await waitText(b.page, '[data-testid="call-panel"] button', 'Демонстрация экрана');
        await audioBothWays(a, b);
        await endInPanel(a.page);
        await bodyHas(b.page, 'Звонок завершён');
        await callOver(svc, a, b);
        const errors = [...a.consoleLines, ...b.consoleLines].filter((l) => l.startsWith('pageerror'));
        assert.deepEqual(errors, []);
      }),
    );
  });
}
