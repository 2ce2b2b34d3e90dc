// A Chromium listener of the channel-music media process, shared by its end-to-end test and its
// benchmark: a page answers the process's offer as the pages do and reports its inbound audio.
import assert from 'node:assert/strict';
import { startViewerBrowser } from '../../src/screen_share/bench/viewer.mjs';

/** Headless Chromium for listener pages: a page that plays what it receives needs no click first. */
export const startListenerBrowser = () => startViewerBrowser({ args: ['--autoplay-policy=no-user-gesture-required'] });

/**
 * A listener page as the pages do it: takes the process's offer, plays the track it brings in an
 * audio element, answers, and hands its candidates back through the sender.
 */
export async function listen(listenerBrowser, sender, key) {
  const offer = await sender.addListener(key);
  assert.equal(offer.type, 'offer');
  assert.match(offer.sdp, /a=candidate:.* 127\.0\.0\.1 /, 'the offer carries loopback candidates');
  assert.doesNotMatch(offer.sdp, /a=candidate:(?!.* 127\.0\.0\.1 )/, 'and no other address');
  const page = await listenerBrowser.browser.newPage();
  await page.goto(listenerBrowser.url);
  const { answer, candidates } = await page.evaluate(async (description) => {
    // Chromium gathers loopback candidates only for a page that holds the microphone permission.
    (await navigator.mediaDevices.getUserMedia({ audio: true })).getTracks().forEach((t) => t.stop());
    const pc = new RTCPeerConnection();
    window.listenerPc = pc;
    pc.ontrack = (event) => {
      const audio = new Audio();
      audio.srcObject = event.streams[0] ?? new MediaStream([event.track]);
      document.body.append(audio);
      void audio.play();
    };
    const candidates = [];
    const gathered = new Promise((resolve) => {
      pc.onicecandidate = (e) => (e.candidate ? candidates.push(e.candidate.toJSON()) : resolve());
    });
    await pc.setRemoteDescription(description);
    await pc.setLocalDescription(await pc.createAnswer());
    await gathered;
    return { answer: { type: pc.localDescription.type, sdp: pc.localDescription.sdp }, candidates };
  }, offer);
  await sender.answer(key, answer);
  for (const candidate of candidates) await sender.candidate(key, candidate);
  return page;
}

/** Inbound audio of a listener page: packets, energy, codec, whether a candidate pair succeeded. */
export const audioStats = (page) =>
  page.evaluate(async () => {
    const stats = await window.listenerPc.getStats();
    const out = { packets: 0, energy: 0, codec: '', paired: false };
    stats.forEach((s) => {
      if (s.type === 'inbound-rtp' && s.kind === 'audio') {
        out.packets += s.packetsReceived ?? 0;
        out.energy += s.totalAudioEnergy ?? 0;
        out.codec = stats.get(s.codecId)?.mimeType ?? '';
      }
      if (s.type === 'candidate-pair' && s.state === 'succeeded') out.paired = true;
    });
    return out;
  });
