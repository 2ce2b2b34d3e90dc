// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installActivitySignal } from './activity';
import { fakeHub } from '../test/fakes';
import type { HubHandle } from './hub';

let focused = true;
let visibility: DocumentVisibilityState = 'visible';
vi.spyOn(document, 'hasFocus').mockImplementation(() => focused);
Object.defineProperty(document, 'visibilityState', { get: () => visibility, configurable: true });
const setVisibility = (value: DocumentVisibilityState) => {
  visibility = value;
  document.dispatchEvent(new Event('visibilitychange'));
};

afterEach(() => {
  focused = true;
  visibility = 'visible';
});

describe('activity signal', () => {
  it('reports the state on connection, then each change once', () => {
    const { hub, sent } = fakeHub();
    const uninstall = installActivitySignal(hub as unknown as HubHandle);
    window.dispatchEvent(new Event('blur'));
    expect(sent).toEqual([]); // not connected: nothing

    hub.setConnected(true);
    expect(sent).toEqual(['SetActive']);
    window.dispatchEvent(new Event('blur'));
    setVisibility('hidden'); // minimising after the blur is still one idle report
    expect(sent).toEqual(['SetActive', 'SetIdle']);
    setVisibility('visible');
    window.dispatchEvent(new Event('focus'));
    expect(sent).toEqual(['SetActive', 'SetIdle', 'SetActive']);

    // Listeners go with the connection and come back with the next one.
    hub.setConnected(false);
    window.dispatchEvent(new Event('blur'));
    expect(sent).toHaveLength(3);
    focused = false;
    hub.setConnected(true);
    expect(sent.slice(3)).toEqual(['SetIdle']);
    window.dispatchEvent(new Event('focus'));
    expect(sent.slice(3)).toEqual(['SetIdle', 'SetActive']);

    uninstall();
    window.dispatchEvent(new Event('blur'));
    expect(sent).toHaveLength(5);
  });

  it('a hidden document connects as idle', () => {
    const { hub, sent } = fakeHub();
    visibility = 'hidden';
    hub.isConnected = true;
    const uninstall = installActivitySignal(hub as unknown as HubHandle);
    expect(sent).toEqual(['SetIdle']);
    uninstall();
  });
});
