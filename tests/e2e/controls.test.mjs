// Controls that start something, end to end in Chromium against the development service: calling
// from the contacts list and from the profile card rings the partner; a voice channel whose room
// the service refuses leaves the page with nothing joined, stored or open, and says why.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import * as signalR from '@microsoft/signalr';
import { clickText, pagesSuite, selectTab, waitText } from './appSession.mjs';
import { waitFor } from './harness.mjs';

const { serviceUrl, newUser, api, signedIn } = pagesSuite();
const T = { timeout: 15000, polling: 100 };
const shows = (page, selector) => page.evaluate((s) => document.querySelector(s) !== null, selector);

describe('calling from contacts', () => {
  // Each row: where the call starts, and the click that starts it.
  const entries = [
    ['a contact row', (page, partner) => page.click(`.contacts-row[data-contact="${partner.id}"] button[title="Позвонить"]`)],
    [
      'the profile card',
      async (page, partner) => {
        await page.click(`.contacts-row[data-contact="${partner.id}"] .contacts-row-name`);
        await waitText(page, '.profile-card-id', `ID: ${partner.id}`);
        await clickText(page, 'Позвонить', '.profile-card-box button');
      },
    ],
  ];
  for (const [where, startCall] of entries) {
    test(`"Позвонить" on ${where} rings the partner and opens the chat with him`, async () => {
      const [vera, oleg] = [await newUser('Vera'), await newUser('Oleg')];
      await api(vera, 'POST', '/api/contacts', { userId: oleg.id });
      const [a, b] = [await signedIn(vera), await signedIn(oleg)];
      try {
        await selectTab(a.page, 'contacts');
        await a.page.waitForSelector(`.contacts-row[data-contact="${oleg.id}"]`, T);
        await startCall(a.page, oleg);
        await waitText(b.page, '[data-testid="incoming-call"] .call-card-name', vera.nickname);
        await a.page.waitForSelector('[data-testid="outgoing-call"]', T);
        await waitText(a.page, '[data-testid="chat"] .kit-header-title', oleg.nickname);
        // Cancelled before the answer: the partner stops ringing.
        await a.page.click('[data-testid="outgoing-call"] button[title="Отменить"]');
        await b.page.waitForFunction(() => !document.querySelector('[data-testid="incoming-call"]'), T);
      } finally {
        await a.context.close();
        await b.context.close();
      }
    });
  }
});

/** A hub connection of `user` that holds a place in the voice channel, or the service's refusal text. */
async function occupy(user, channelId) {
  const connection = new signalR.HubConnectionBuilder()
    .withUrl(`${serviceUrl()}/hub`, { accessTokenFactory: () => user.token })
    .configureLogging(signalR.LogLevel.None)
    .build();
  await connection.start();
  try {
    // The room admits only the channel's participants: the place comes first.
    await connection.invoke('JoinVoiceChannel', channelId);
    await connection.invoke('JoinRoom', `rtc-voice-${channelId}`);
    return { connection };
  } catch (error) {
    await connection.stop();
    return { refusal: error.message };
  }
}

describe('a refused voice join', () => {
  test('a full room leaves nothing connected, stored or listening, says why, and is not rejoined after a reload', async () => {
    const owner = await newUser('Olga');
    const created = await api(owner, 'POST', '/api/servers', { name: 'Голоса' });
    const server = await api(owner, 'GET', `/api/servers/${created.id}`);
    const voice = server.channels.find((c) => c.type === 'voice');
    // Members take places until the service turns one away: the room is then full, whatever its size.
    const occupants = [];
    let refusal = null;
    while (refusal === null && occupants.length < 50) {
      const member = await newUser('Mila');
      await api(member, 'POST', `/api/servers/join/${server.inviteCode}`);
      const place = await occupy(member, voice.id);
      if (place.connection) occupants.push(place.connection);
      else refusal = place.refusal;
    }
    assert.ok(refusal, 'the room filled up');
    const guest = await newUser('Gleb');
    await api(guest, 'POST', `/api/servers/join/${server.inviteCode}`);
    const g = await signedIn(guest);
    try {
      await g.page.click(`[data-row="server-${server.id}"]`);
      await g.page.waitForSelector(`[data-channel-id="${voice.id}"]`, T);
      // Every microphone stream the page opens is recorded, to see that none stays live.
      await g.page.evaluate(() => {
        const open = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
        window.openedStreams = [];
        navigator.mediaDevices.getUserMedia = async (constraints) => {
          const stream = await open(constraints);
          window.openedStreams.push(stream);
          return stream;
        };
      });
      await g.page.click(`[data-channel-id="${voice.id}"]`);
      await waitText(g.page, '.toast-error .toast-message', refusal);
      const nothingJoined = async () => {
        assert.equal(await shows(g.page, '[data-testid="call-bar"]'), false, 'no call bar');
        assert.equal(await shows(g.page, '[data-testid="call-view"]'), false, 'no call view');
        const listed = await g.page.$$eval('.srv-participant', (els) => els.map((el) => el.textContent.trim()));
        assert.ok(!listed.includes(guest.nickname), `not listed in the channel: ${listed}`);
        assert.equal(await g.page.evaluate(() => localStorage.getItem('zorvane-voice')), null, 'nothing stored');
      };
      await nothingJoined();
      const liveTracks = () => g.page.evaluate(() => window.openedStreams.flatMap((s) => s.getTracks()).filter((t) => t.readyState === 'live').length);
      assert.ok(await g.page.evaluate(() => window.openedStreams.length > 0), 'the microphone was asked for');
      await waitFor(async () => (await liveTracks()) === 0, { what: 'the microphone released' });
      // The others still see only the members who have a place.
      const participants = (await api(owner, 'GET', `/api/servers/${server.id}`)).voiceParticipants?.[voice.id] ?? [];
      assert.ok(!participants.some((p) => p.userId === guest.id), 'the service lists no place of the guest');

      await g.page.reload();
      await waitFor(() => g.consoleLines.filter((l) => l === '[SignalR] Connected successfully').length >= 2, { what: 'the hub after the reload' });
      await g.page.click(`[data-row="server-${server.id}"]`);
      await g.page.waitForSelector(`[data-channel-id="${voice.id}"]`, T);
      assert.ok(!g.consoleLines.some((l) => l.includes('Rejoining voice channel')), 'nothing to rejoin');
      await nothingJoined();
    } finally {
      await g.context.close();
      await Promise.all(occupants.map((c) => c.stop()));
    }
  });
});
