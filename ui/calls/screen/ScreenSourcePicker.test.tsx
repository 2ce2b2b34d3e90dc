// @vitest-environment jsdom
// The picker against a fake host bridge: the list, the first screen chosen, thumbnails as they
// arrive (a failed one keeps its icon), tabs, and what confirming hands to the owner.
import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { mountRoot } from '../../test/dom';
import { ScreenSourcePicker } from './ScreenSourcePicker';
import { PICKER_CLOSE_MS } from './useScreenSourcePicker';

const SOURCES = [
  { id: 'window:9', name: 'Редактор', source_type: 'window', thumbnail: '' },
  { id: 'screen:1', name: 'Экран 1', source_type: 'screen', thumbnail: '' },
  { id: 'screen:2', name: 'Экран 2', source_type: 'screen', thumbnail: '' },
];

function fakeHost() {
  const thumbnails = new Map<string, (value: string) => void>();
  window.__ZORVANE_HOST__ = {
    invoke: vi.fn((command: string, args?: Record<string, unknown>) => {
      if (command === 'get_screen_sources') return Promise.resolve(SOURCES);
      if (args?.sourceId === 'screen:2') return Promise.reject(new Error('gone'));
      return new Promise((resolve) => thumbnails.set(String(args?.sourceId), resolve as (value: string) => void));
    }),
    Channel: class {} as never,
    listen: () => () => {},
  };
  return thumbnails;
}

async function open() {
  const owner = { onConfirm: vi.fn(), onCancel: vi.fn() };
  const mounted = mountRoot();
  await act(async () => mounted.root.render(<ScreenSourcePicker {...owner} />));
  const $ = (selector: string) => mounted.container.querySelector<HTMLElement>(selector);
  const click = (selector: string) => act(async () => $(selector)!.click());
  return { owner, ...mounted, $, click };
}

afterEach(() => {
  delete window.__ZORVANE_HOST__;
  document.body.innerHTML = '';
});

describe('screen-source picker inside the host', () => {
  it('lists the sources by tab, starts on the first screen, and confirms the selection after closing', async () => {
    const thumbnails = fakeHost();
    const { owner, $, click, container } = await open();
    expect([...container.querySelectorAll('.ssp-tabs button')].map((b) => b.textContent)).toEqual(['Экраны (2)', 'Окна (1)']);
    expect($('.ssp-card.selected')?.dataset.sourceId).toBe('screen:1');
    expect(container.querySelectorAll('.ssp-card img')).toHaveLength(0);
    await act(async () => thumbnails.get('screen:1')!('data:image/png;base64,AAAA'));
    expect($('[data-source-id="screen:1"] img')?.getAttribute('src')).toBe('data:image/png;base64,AAAA');
    expect($('[data-source-id="screen:2"] img')).toBeNull();

    // The selection survives switching tabs until another card is clicked.
    await click('[data-tab="window"]');
    expect($('.ssp-card.selected')).toBeNull();
    await click('[data-tab="screen"]');
    expect($('.ssp-card.selected')?.dataset.sourceId).toBe('screen:1');
    await click('[data-tab="window"]');
    await click('[data-source-id="window:9"]');
    await click('.ssp-audio input');
    await click('.ssp-button.primary');
    expect(owner.onConfirm).not.toHaveBeenCalled();
    await act(() => new Promise((resolve) => setTimeout(resolve, PICKER_CLOSE_MS + 20)));
    expect(owner.onConfirm).toHaveBeenCalledWith({ sourceId: 'window:9', audio: false });
  });
});

it('in a browser, confirms without a source and cancels from the overlay', async () => {
  const { owner, click, $ } = await open();
  expect($('.ssp-title')?.textContent).toBe('Демонстрация экрана');
  await click('.ssp-button.primary');
  await act(() => new Promise((resolve) => setTimeout(resolve, PICKER_CLOSE_MS + 20)));
  expect(owner.onConfirm).toHaveBeenCalledWith({ sourceId: null, audio: true });
  const second = await open();
  await second.click('.ssp-overlay');
  await act(() => new Promise((resolve) => setTimeout(resolve, PICKER_CLOSE_MS + 20)));
  expect(second.owner.onCancel).toHaveBeenCalled();
});
