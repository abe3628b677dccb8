// What the Chromium benchmarks share: the front end served by Vite on a free
// loopback port and one headless page on the fixture view, whose modules the
// page can import by path through window.__zoltImport.
import { createServer } from 'vite';
import { chromium } from 'playwright-core';
import { fileURLToPath } from 'node:url';

/** Runs `measure(page, browser)` on a fresh fixture page; the server and browser go afterwards. */
export async function withFixturePage(viewport, measure) {
  const server = await createServer({
    root: fileURLToPath(new URL('..', import.meta.url)),
    server: { host: '127.0.0.1', port: 0, hmr: false },
    logLevel: 'silent',
  });
  await server.listen();
  const { port } = server.httpServer.address();
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--no-first-run'],
  });
  try {
    const context = await browser.newContext(viewport ? { viewport } : {});
    await context.addInitScript({ content: 'window.__zoltImport = (path) => import(path);' });
    const page = await context.newPage();
    await page.goto(`http://127.0.0.1:${port}/index.html?view=fixture`);
    return await measure(page, browser);
  } finally {
    await browser.close();
    await server.close();
  }
}
