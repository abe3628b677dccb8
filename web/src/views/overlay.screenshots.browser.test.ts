// @vitest-environment node
// What the overlay draws, pixel for pixel against the references in
// src/testing/references: the mascot at a pulse point, the five marks at rest,
// the two drawing panels and both saved images.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startHarness, type Harness, type OpenPage } from '../testing/browser';
import { compareScreenshot } from '../testing/screenshots';

let harness: Harness;

beforeAll(async () => {
  harness = await startHarness();
}, 60_000);

afterAll(async () => {
  await harness?.close();
});

/** A blank white page to draw on (the fixture view's own text hidden). */
async function open(): Promise<OpenPage> {
  const p = await harness.open('/index.html?view=fixture', { viewport: { width: 1200, height: 800 } });
  await p.page.addStyleTag({ content: '#root { display: none } body { background: #ffffff; margin: 0 }' });
  return p;
}

/** Fonts loaded, every animation at its end. */
async function atRest(p: OpenPage) {
  await p.page.evaluate(async () => {
    await Promise.all(
      ['500 20px Caveat', '700 20px Caveat', '600 15px "Bricolage Grotesque"', '400 15px "DM Sans"'].map((f) => document.fonts.load(f)),
    );
    await new Promise((r) => requestAnimationFrame(() => r(undefined)));
    document.getAnimations().forEach((a) => a.finish());
  });
}

describe('overlay screenshots', () => {
  it('the mascot and its pointer glyph at a pulse point', async () => {
    const p = await open();
    await p.page.evaluate(async () => {
      const { Buddy } = await window.__zoltImport!('/src/overlay/buddy.ts');
      await window.__zoltImport!('/src/overlay/overlay.css');
      const root = document.body.appendChild(document.createElement('div'));
      root.className = 'overlay-root';
      // Reduced motion holds frame 0, so the picture does not depend on timing.
      const buddy = new Buddy(root, 'light', { reduced: true });
      buddy.follow({ x: 100, y: 100 });
      buddy.arrive('listening');
      await new Promise((r) => setTimeout(r, 1500));
      (window as { __anchor?: unknown }).__anchor = buddy.position();
    });
    await p.page.waitForTimeout(100);
    const png = await p.page.screenshot({ clip: { x: 80, y: 80, width: 120, height: 100 } });
    // The glyph's tip sits on the anchor: the home point, 15 and 14 past the pointer.
    expect(await p.page.evaluate(() => (window as { __anchor?: unknown }).__anchor)).toEqual({ x: 115, y: 114 });
    expect(compareScreenshot('mascot-at-pulse', png)).toBeUndefined();
    await p.close();
  }, 60_000);

  it('the five marks at rest', async () => {
    const p = await open();
    await p.page.evaluate(async () => {
      const { mount } = await window.__zoltImport!('/src/testing/mount.tsx');
      mount('InkLayer', {
        width: 600,
        height: 400,
        marks: [
          { kind: 'arrow', id: 'a', from: { x: 40, y: 360 }, box: { x: 200, y: 60, w: 120, h: 40 }, ping: false },
          { kind: 'circle', id: 'c', box: { x: 420, y: 60, w: 100, h: 40 } },
          { kind: 'highlight', id: 'h', box: { x: 60, y: 180, w: 140, h: 40 }, n: 2 },
          { kind: 'underline', id: 'u', box: { x: 300, y: 200, w: 160, h: 24 } },
          { kind: 'tick', id: 't', at: { x: 520, y: 320 } },
        ],
      });
    });
    await atRest(p);
    const png = await p.page.screenshot({ clip: { x: 0, y: 0, width: 600, height: 400 } });
    expect(compareScreenshot('ink-marks', png)).toBeUndefined();
    await p.close();
  }, 60_000);

  it('a full Pythagoras panel and an illustration panel', async () => {
    const p = await open();
    await p.page.evaluate(async () => {
      const { mount } = await window.__zoltImport!('/src/testing/mount.tsx');
      mount('DiagramPanel', { title: '', template: 'pythagoras', params: { a: 3, b: 4 }, shown: ['*'], position: { x: 10, y: 10 }, width: 520 }, 'd');
      mount(
        'IllustrationPanel',
        {
          title: 'A house',
          shapes: [
            { kind: 'rect', x: 20, y: 45, w: 60, h: 45, fill: true },
            { kind: 'polygon', points: [15, 48, 50, 15, 85, 48] },
            { kind: 'circle', cx: 80, cy: 15, r: 8 },
            { kind: 'curve', points: [0, 95, 30, 90, 60, 97, 100, 92] },
            { kind: 'text', x: 30, y: 75, text: 'home' },
          ],
          shown: ['*'],
          position: { x: 560, y: 10 },
          width: 400,
        },
        'i',
      );
    });
    await atRest(p);
    const png = await p.page.screenshot({ clip: { x: 0, y: 0, width: 980, height: 480 } });
    expect(compareScreenshot('drawing-panels', png)).toBeUndefined();
    await p.close();
  }, 60_000);

  it('saved images of both kinds', async () => {
    const p = await open();
    const images = await p.page.evaluate(async () => {
      const { renderDrawingPng } = await window.__zoltImport!('/src/drawing/saveImage.ts');
      return [
        await renderDrawingPng({ kind: 'diagram', title: 'Area: 23 × 14', template: 'area_model', params: { a: 23, b: 14 } }),
        await renderDrawingPng({
          kind: 'illustration',
          title: 'A sun',
          shapes: [{ kind: 'circle', r: 20, fill: true }, { kind: 'arc', r: 30, start: 200, end: 340 }, { kind: 'text', x: 40, y: 90, text: 'sun' }],
        }),
      ];
    });
    expect(compareScreenshot('saved-diagram', Buffer.from(images[0], 'base64'))).toBeUndefined();
    expect(compareScreenshot('saved-illustration', Buffer.from(images[1], 'base64'))).toBeUndefined();
    await p.close();
  }, 60_000);

  it('caption bubbles: an answer, an error, a flipped tail and a working notice', async () => {
    const p = await open();
    await p.page.evaluate(async () => {
      const { mount } = await window.__zoltImport!('/src/testing/mount.tsx');
      const bubble = (host: string, caption: Record<string, unknown>) =>
        mount('CaptionBubble', { caption: { docked: false, flipped: false, leaving: false, working: false, key: 1, ...caption } }, host);
      bubble('a', { text: "Export's up here, top right.", kind: 'answer', x: 40, y: 20 });
      bubble('e', { text: "Couldn't save that drawing.", kind: 'error', x: 40, y: 120 });
      bubble('f', { text: 'Flipped to the left of the mascot, with a longer text that wraps onto a second line.', kind: 'answer', x: 400, y: 20, flipped: true });
      bubble('w', { text: 'Looking at your screen…', kind: 'notice', x: 400, y: 160, working: true });
    });
    // The working bar sweeps for ever: held still for the picture.
    await p.page.evaluate(() => document.querySelectorAll<HTMLElement>('.caption-working').forEach((e) => (e.style.animation = 'none')));
    await atRest(p);
    const png = await p.page.screenshot({ clip: { x: 0, y: 0, width: 760, height: 240 } });
    expect(compareScreenshot('caption-bubbles', png)).toBeUndefined();
    await p.close();
  }, 60_000);

  it('a caption docked under its drawing panel, and the lasso', async () => {
    const p = await open();
    await p.page.evaluate(async () => {
      const { mount } = await window.__zoltImport!('/src/testing/mount.tsx');
      const { dockedPlace } = await window.__zoltImport!('/src/overlay/answers.ts');
      const panel = { x: 20, y: 20, w: 420, h: (420 * 420) / 520 + 36 };
      mount('DiagramPanel', { title: '', template: 'pythagoras', params: { a: 3, b: 4 }, shown: ['*'], position: panel, width: panel.w }, 'd');
      const at = dockedPlace(panel, 1200, 800);
      mount(
        'CaptionBubble',
        { caption: { text: 'Square them and you get 9 and 16.', kind: 'answer', ...at, docked: true, flipped: false, leaving: false, working: false, key: 1 } },
        'c',
      );
      mount('Lasso', { rect: { x: 520, y: 60, w: 180, h: 90 } }, 'l');
    });
    await p.page.evaluate(() => document.querySelectorAll<SVGElement>('.lasso rect').forEach((e) => (e.style.animation = 'none')));
    await atRest(p);
    const png = await p.page.screenshot({ clip: { x: 0, y: 0, width: 760, height: 480 } });
    expect(compareScreenshot('caption-docked', png)).toBeUndefined();
    await p.close();
  }, 60_000);
});
