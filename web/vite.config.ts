import { defineConfig, type Plugin } from 'vite';
import preact from '@preact/preset-vite';
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

// Rendered by tools/assets (npm run gen): fixed-path files are served as the
// public folder, images the views import are reached as "@images/...".
const generated = (path: string) => fileURLToPath(new URL(`generated/${path}`, import.meta.url));

const FONT_PACKAGES = ['@fontsource-variable/dm-sans', '@fontsource-variable/bricolage-grotesque', '@fontsource/caveat'];

/** Ships the Open Font License of every bundled face beside the fonts. */
function fontLicences(): Plugin {
  const require = createRequire(import.meta.url);
  return {
    name: 'zolt-font-licences',
    apply: 'build',
    generateBundle() {
      for (const pkg of FONT_PACKAGES) {
        this.emitFile({
          type: 'asset',
          fileName: `licenses/fonts/${pkg.split('/')[1]}-OFL.txt`,
          source: readFileSync(require.resolve(`${pkg}/LICENSE`)),
        });
      }
    },
  };
}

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
  plugins: [preact(), fontLicences()],
  base: '/',
  publicDir: generated('public'),
  resolve: { alias: { '@images': generated('images') } },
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
    // Several files each start a server and a browser; the machine is shared.
    maxWorkers: 3,
    minWorkers: 1,
  },
});
