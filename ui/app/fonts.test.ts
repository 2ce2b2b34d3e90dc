// @vitest-environment jsdom
import { afterEach, expect, test } from 'vitest';
import { loadWebFonts } from './fonts';

afterEach(() => {
  document.head.innerHTML = '';
});

test('no font address: nothing is requested and the system fonts stay', () => {
  expect(loadWebFonts('')).toBeNull();
  expect(loadWebFonts(undefined)).toBeNull();
  expect(document.querySelectorAll('link')).toHaveLength(0);
});

test('with an address the style sheet is added once', () => {
  const link = loadWebFonts('https://fonts.example/css?family=Inter');
  expect(link?.rel).toBe('stylesheet');
  expect(loadWebFonts('https://fonts.example/css?family=Inter')).toBeNull();
  expect(document.querySelectorAll('link[rel="stylesheet"]')).toHaveLength(1);
});
