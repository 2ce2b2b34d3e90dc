import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import react from '@vitejs/plugin-react';
import { defineConfig, type Plugin } from 'vite';

// The overlay page is one self-contained file: it is copied as it is, next to index.html.
function overlayPage(): Plugin {
  const source = resolve(import.meta.dirname, 'ui/overlay/overlay.html');
  return {
    name: 'zorvane-overlay-page',
    buildStart() {
      this.addWatchFile(source);
    },
    generateBundle() {
      this.emitFile({ type: 'asset', fileName: 'overlay.html', source: readFileSync(source, 'utf8') });
    },
  };
}

export default defineConfig({
  root: 'ui',
  base: './',
  plugins: [react(), overlayPage()],
  build: {
    outDir: resolve(import.meta.dirname, 'dist'),
    emptyOutDir: true,
    // The host's engine is Chromium 102.
    target: 'chrome102',
    // The host's page scheme cannot answer fetch(); module preloading needs no polyfill there.
    modulePreload: { polyfill: false },
    sourcemap: false,
  },
  server: { port: 5173, strictPort: true },
  test: {
    root: '.',
    include: ['ui/**/*.test.{ts,tsx}', 'devservice/**/*.test.{ts,js,mjs}'],
    environment: 'node',
  },
} as never);
