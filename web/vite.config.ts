import { defineConfig } from 'vite';
import preact from '@preact/preset-vite';

// The development policy the program uses while it loads the pages from this
// server (the shell sends the production policy with the embedded build).
const developmentPolicy = [
  "default-src 'self'",
  "connect-src 'self' ipc: http://ipc.localhost http: https: ws: wss:",
  "img-src 'self' data: asset: blob:",
  "style-src 'self' 'unsafe-inline'",
  "font-src 'self' data:",
].join('; ');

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
  server: {
    host: '127.0.0.1',
    port: 1420,
    strictPort: true,
    headers: { 'Content-Security-Policy': developmentPolicy },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    testTimeout: 20_000,
  },
});
