// @vitest-environment node
// The kit's drop-down list and live key caps in headless Chromium, on the
// dashboard in a plain browser.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startHarness, type Harness, type OpenPage } from '../testing/browser';

let harness: Harness;

beforeAll(async () => {
  harness = await startHarness();
}, 60_000);

afterAll(async () => {
  await harness?.close();
});

const open = async (page: string): Promise<OpenPage> => {
  const p = await harness.open(`/index.html?ready=1&page=${page}`, { viewport: { width: 1200, height: 800 } });
  await p.page.waitForSelector('.pages-heading h1');
  return p;
};

describe('kit in Chromium', () => {
  it('Select: keys choose, Escape returns the focus, and near the bottom it opens upward', async () => {
    const p = await open('General');
    const button = p.page.getByRole('button', { name: 'Text size' });
    await button.focus();
    await p.page.keyboard.press('ArrowDown');
    expect(await p.page.getByRole('listbox').count()).toBe(1);
    expect(await p.page.evaluate(() => document.activeElement?.textContent)).toBe('Default');
    await p.page.keyboard.press('End');
    await p.page.keyboard.press('Enter');
    expect(await button.innerText()).toBe('Large');
    expect(await p.page.locator('.zolt-kit').getAttribute('class')).toContain('large-text');
    expect(await p.page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Text size');
    await button.click();
    await p.page.keyboard.press('Escape');
    await expect.poll(() => p.page.getByRole('listbox').count()).toBe(0);
    expect(await p.page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Text size');

    // Moved to the bottom edge: more room above, so upward, never under 120 px.
    await p.page.evaluate(() => {
      const el = document.querySelector('[aria-label="Text size"]') as HTMLElement;
      el.style.position = 'fixed';
      el.style.top = `${window.innerHeight - 50}px`;
    });
    await button.click();
    const list = p.page.locator('.kit-select-list');
    expect(await list.getAttribute('class')).toContain('upward');
    expect(await list.evaluate((el) => parseFloat(getComputedStyle(el).maxHeight))).toBeGreaterThanOrEqual(120);
    await p.page.locator('.pages-heading h1').click();
    await expect.poll(() => p.page.getByRole('listbox').count()).toBe(0);
    await p.close();
  });

  it('LiveKeys: caps follow held keys, clear on leaving the window, and all go down while listening', async () => {
    const p = await open('Home');
    const down = () => p.page.locator('.kit-home-keys .kit-key.down').allInnerTexts();
    await p.page.locator('body').click({ position: { x: 600, y: 700 } });
    await p.page.keyboard.down('Control');
    expect(await down()).toEqual(['Ctrl']);
    await p.page.keyboard.down('Alt');
    expect(await down()).toEqual(['Ctrl', 'Alt']);
    await p.page.evaluate(() => window.dispatchEvent(new Event('blur')));
    expect(await down()).toEqual([]);
    await p.page.keyboard.up('Alt');
    await p.page.keyboard.up('Control');
    await p.page.evaluate(async () => {
      const { emitLocal } = await window.__zoltImport!('/src/lib/bridge.ts');
      emitLocal('zolt://phase', { phase: 'listening' });
    });
    expect(await down()).toEqual(['Ctrl', 'Alt']);
    expect(await p.page.locator('.kit-home-keys .kit-live-keys').getAttribute('class')).toContain('listening');
    await p.close();
  });
});
