import { defineConfig } from 'vite';
import preact from '@preact/preset-vite';

// The program embeds the build and serves it under its own scheme, so every
// script must be a file (no inline script: the page's policy forbids them).
export default defineConfig({
  plugins: [preact()],
  base: '/',
  build: {
    outDir: process.env.ZOLT_WEB_OUT ?? 'dist',
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    target: 'safari16',
  },
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    testTimeout: 20_000,
  },
});
