// A Chromium viewer of the native share, shared by the end-to-end test and the viewer benchmark:
// it answers the host's offer text as given and reports its inbound video statistics.
import { createServer } from 'node:http';
import { launchChromium } from '../../../tests/e2e/harness.mjs';

export const invoke = (page, command, args) =>
  page.evaluate(
    (c, a) => window.__ZORVANE_HOST__.invoke(c, a).then((v) => ({ ok: v }), (e) => ({ err: String(e) })),
    command,
    args,
  );

/** Headless Chromium with the loopback WebRTC switches (and `args`) and a page of its own origin. */
export async function startViewerBrowser({ args = [] } = {}) {
  // Chromium offers no loopback candidates from about:blank: serve the page from 127.0.0.1.
  const server = createServer((req, res) => {
    res.setHeader('content-type', 'text/html');
    res.end('<!doctype html><title>viewer</title>');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const browser = await launchChromium({
    args: [
      '--allow-loopback-in-peer-connection', '--disable-features=WebRtcHideLocalIpsWithMdns',
      '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream', ...args,
    ],
  });
  return {
    browser,
    url: `http://127.0.0.1:${server.address().port}/`,
    async close() {
      await browser.close();
      server.close();
    },
  };
}

/** Opens a viewer page, answers `offerText`; returns { page, answer, candidates }. */
export async function answerOffer(viewerBrowser, offerText) {
  const page = await viewerBrowser.browser.newPage();
  await page.goto(viewerBrowser.url);
  const { answer, candidates } = await page.evaluate(async (offer) => {
    // Like a viewer in a call, the page holds the microphone permission: without it Chromium
    // gathers on the default route only, and a loopback-only namespace has none.
    (await navigator.mediaDevices.getUserMedia({ audio: true })).getTracks().forEach((t) => t.stop());
    const pc = new RTCPeerConnection();
    window.viewerPc = pc;
    const candidates = [];
    const gathered = new Promise((resolve) => {
      pc.onicecandidate = (e) => (e.candidate ? candidates.push(e.candidate.toJSON()) : resolve());
    });
    await pc.setRemoteDescription(JSON.parse(offer));
    await pc.setLocalDescription(await pc.createAnswer());
    await gathered;
    // The browser's end of candidates, as a page relays it.
    candidates.push({ candidate: '', sdpMid: candidates[0]?.sdpMid ?? null, sdpMLineIndex: 0, usernameFragment: null });
    return { answer: JSON.stringify(pc.localDescription), candidates };
  }, offerText);
  return { page, answer, candidates };
}

/** The viewer's inbound video statistics, or null before the first packet. */
export function videoStats(page) {
  return page.evaluate(async () => {
    const report = await window.viewerPc.getStats();
    let inbound = null;
    const codecs = {};
    report.forEach((s) => {
      if (s.type === 'inbound-rtp' && s.kind === 'video') inbound = s;
      if (s.type === 'codec') codecs[s.id] = s;
    });
    if (!inbound) return null;
    const codec = codecs[inbound.codecId] || {};
    return {
      framesDecoded: inbound.framesDecoded || 0,
      frameWidth: inbound.frameWidth,
      frameHeight: inbound.frameHeight,
      packetsLost: inbound.packetsLost || 0,
      packetsReceived: inbound.packetsReceived || 0,
      bytesReceived: inbound.bytesReceived || 0,
      nackCount: inbound.nackCount || 0,
      pliCount: inbound.pliCount || 0,
      keyFramesDecoded: inbound.keyFramesDecoded || 0,
      mimeType: codec.mimeType,
      payloadType: codec.payloadType,
    };
  });
}
