// @vitest-environment node
// The artwork and the faces as a page loads them: fixed paths from the public
// folder, imported images through the bundler, fonts from the packages.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startHarness, type Harness } from '../testing/browser';

let harness: Harness;

beforeAll(async () => {
  harness = await startHarness();
}, 60_000);

afterAll(async () => {
  await harness?.close();
});

describe('artwork and fonts in Chromium', () => {
  it('loads the fixed-path and imported images at their sizes', async () => {
    const p = await harness.open('/index.html?view=fixture');
    const sizes = await p.page.evaluate(async () => {
      const images = await window.__zoltImport!('/src/lib/images.ts');
      const size = (src: string) =>
        new Promise<string>((resolve) => {
          const img = new Image();
          img.onload = () => resolve(`${img.naturalWidth}x${img.naturalHeight}`);
          img.onerror = () => resolve('missing');
          img.src = src;
        });
      return Promise.all([
        size(images.BRAND.appIcon32),
        size(images.BRAND.appIconLarge),
        size(images.framePath('light', 'idle', 119)),
        size(images.framePath('light', 'idle', 120)),
        size(images.pointerPath('light')),
        size(images.mascotTrayUrl),
        size(images.mascotFullUrl),
        size(images.wordmarkCreamSmallUrl),
        size((document.querySelector('link[rel=icon]') as HTMLLinkElement).href),
      ]);
    });
    expect(sizes).toEqual(['32x32', '242x240', '192x160', 'missing', '64x64', '192x160', '919x820', '483x146', '32x32']);
    await p.close();
  }, 60_000);

  it('has the three faces', async () => {
    const p = await harness.open('/index.html?view=fixture');
    const loaded = await p.page.evaluate(async () =>
      Promise.all(
        ['400 16px "DM Sans"', '800 24px "Bricolage Grotesque"', '500 20px Caveat', '700 20px Caveat'].map(
          async (font) => (await document.fonts.load(font, 'Zolt')).length,
        ),
      ),
    );
    expect(loaded.every((n) => n > 0)).toBe(true);
    expect(p.outside).toEqual([]);
    await p.close();
  }, 60_000);
});
