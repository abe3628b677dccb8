// @vitest-environment node
// The fixture view's mock screens in Chromium: the elements a screen names,
// their boxes on the page and on the body, and the saved drawing it renders.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startHarness, type Harness } from '../testing/browser';

let harness: Harness;

beforeAll(async () => {
  harness = await startHarness();
}, 60_000);

afterAll(async () => {
  await harness?.close();
});

type Found = { role: string; name: string; box: [number, number, number, number] };

async function elements(screen: string): Promise<{ found: Found[]; boxes: Found[]; driver: boolean }> {
  const p = await harness.open(`/index.html?view=fixture&screen=${screen}`, { viewport: { width: 1280, height: 800 } });
  await p.page.waitForFunction(() => !!window.readElements && !!document.body.dataset.boxes);
  // Fonts that finish loading move the boxes; the view stores them again then.
  const result = await p.page.evaluate(async () => {
    await document.fonts.ready;
    return {
      found: window.readElements!(),
      boxes: JSON.parse(document.body.dataset.boxes!),
      driver: !!window.zoltFixture,
    };
  });
  await p.close();
  return result;
}

describe('fixture screens', () => {
  it.each([
    ['explorer', 'list item', ['Invoice March', 'Lease agreement', 'Boarding pass', 'Tax return 2025', 'Recipe book']],
    ['explorer-done', 'list item', ['Invoice March.pdf', 'Lease agreement.pdf', 'Boarding pass.pdf', 'Tax return 2025.pdf', 'Recipe book.pdf']],
    ['explorer-show', 'checkbox', ['Item check boxes', 'File name extensions', 'Hidden items']],
    ['editor-file', 'menu item', ['File', 'Edit', 'Clip', 'Sequence', 'Window', 'Help', 'New Project', 'Open Project...', 'Save', 'Save As...', 'Import...', 'Export Media...']],
    ['error', 'button', ['Save As...', 'Cancel']],
    ['notes', 'button', ['New note', 'Open', 'Save', 'Print', 'Bold', 'Italic']],
    ['blank', 'button', []],
    ['no-such-screen', 'button', []],
  ])('%s names its %s elements', async (screen, role, names) => {
    const { found, boxes, driver } = await elements(screen);
    expect(found.filter((e) => e.role === role).map((e) => e.name)).toEqual(names);
    expect(boxes).toEqual(found);
    expect(driver).toBe(true);
    for (const e of found) {
      expect(e.box.every(Number.isInteger)).toBe(true);
      expect(e.box[2]).toBeGreaterThanOrEqual(e.box[0]);
    }
  }, 60_000);

  it('the editor names Export with its box on the page', async () => {
    const { found } = await elements('editor');
    const exp = found.find((e) => e.role === 'button' && e.name === 'Export')!;
    expect(exp.box[0]).toBeGreaterThan(600);
    expect(exp.box[3] - exp.box[1]).toBeGreaterThan(10);
  }, 60_000);

  it('saved-drawing shows the rendered Pythagoras PNG 760 px high at (40, 20)', async () => {
    const p = await harness.open('/index.html?view=fixture&screen=saved-drawing', { viewport: { width: 1280, height: 800 } });
    await p.page.waitForFunction(() => (document.querySelector('img.fx-saved') as HTMLImageElement | null)?.complete === true);
    const img = await p.page.evaluate(() => {
      const el = document.querySelector('img.fx-saved') as HTMLImageElement;
      const r = el.getBoundingClientRect();
      return { x: r.x, y: r.y, h: r.height, natural: el.naturalWidth > 0, png: el.src.startsWith('data:image/png;base64,') };
    });
    expect(img).toEqual({ x: 40, y: 20, h: 760, natural: true, png: true });
    await p.close();
  }, 60_000);
});
