// @vitest-environment node
// The General and Home pages of the dashboard, pixel for pixel against the
// references in src/testing/references, in both looks and both themes. Texts
// that change with the clock or by chance (greeting, tip) are hidden.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startHarness, type Harness } from '../testing/browser';
import { compareScreenshot } from '../testing/screenshots';

let harness: Harness;

beforeAll(async () => {
  harness = await startHarness();
}, 60_000);

afterAll(async () => {
  await harness?.close();
});

const STILL = `
  *, *::before, *::after { animation: none !important; transition: none !important; caret-color: transparent !important; }
  .kit-home-greeting, .kit-home-tip > span:nth-child(2) { visibility: hidden; }
`;

async function shoot(page: 'General' | 'Home', look: 'keycap' | 'classic', theme: 'light' | 'dark') {
  const p = await harness.open(`/index.html?ready=1&theme=${theme}&page=${page}`, { viewport: { width: 1200, height: 800 } });
  await p.page.evaluate((uiStyle) => {
    localStorage.setItem('zolt-ui-settings', JSON.stringify({ uiStyle, onboardingComplete: true, analyticsAsked: true }));
  }, look);
  await p.page.reload();
  await p.page.waitForSelector('.pages-heading h1');
  await p.page.addStyleTag({ content: STILL });
  await p.page.evaluate(async () => {
    await document.fonts.ready;
    await Promise.all(['400 14px "DM Sans Variable"', '800 36px "Bricolage Grotesque Variable"'].map((f) => document.fonts.load(f)));
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  });
  const png = await p.page.screenshot();
  await p.close();
  return png;
}

describe('dashboard screenshots', () => {
  const cases = [
    ['General', 'keycap', 'light'],
    ['General', 'keycap', 'dark'],
    ['General', 'classic', 'light'],
    ['General', 'classic', 'dark'],
    ['Home', 'keycap', 'light'],
    ['Home', 'keycap', 'dark'],
  ] as const;
  it.each(cases)('%s page, %s look, %s theme', async (page, look, theme) => {
    const png = await shoot(page, look, theme);
    expect(compareScreenshot(`dashboard-${page.toLowerCase()}-${look}-${theme}`, png)).toBeUndefined();
  }, 60_000);
});
