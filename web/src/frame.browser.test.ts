// @vitest-environment node
// The frame in headless Chromium, served by Vite: the router, the page
// preparation and the plain-browser bridge.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createServer, type ViteDevServer } from 'vite';
import { chromium, type Browser } from 'playwright-core';
import { fileURLToPath } from 'node:url';

let server: ViteDevServer;
let browser: Browser;
let base = '';

beforeAll(async () => {
  server = await createServer({
    root: fileURLToPath(new URL('..', import.meta.url)),
    server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false },
    logLevel: 'silent',
  });
  await server.listen();
  const address = server.httpServer!.address();
  base = `http://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}`;
  // Playwright gives every launch a new empty profile of its own.
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
}, 60_000);

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

async function open(query: string) {
  const page = await browser.newPage();
  const logs: string[] = [];
  page.on('console', (m) => logs.push(m.text()));
  await page.goto(`${base}/index.html${query}`);
  return { page, logs };
}

describe('frame in Chromium', () => {
  it('runs the fixture view with the plain-browser bridge under the development policy', async () => {
    const { page } = await open('?view=fixture');
    const response = await page.request.get(`${base}/index.html`);
    expect(response.headers()['content-security-policy']).toContain("default-src 'self'");
    await page.waitForFunction(() => !!window.zoltFixture);
    const result = await page.evaluate(async () => {
      const f = window.zoltFixture!;
      f.listen('zolt://ping');
      f.emit('zolt://ping', { n: 1 });
      return {
        inShell: f.inShell,
        invoked: await f.invoke('get_ui_settings'),
        received: f.received,
        inline: f.inlineScriptRan(),
      };
    });
    expect(result).toEqual({
      inShell: false,
      invoked: { ok: null },
      received: [{ event: 'zolt://ping', id: 0, payload: { n: 1 } }],
      inline: false,
    });
    await page.close();
  }, 60_000);
});
