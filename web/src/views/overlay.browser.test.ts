// @vitest-environment node
// The overlay pages as a user sees them in Chromium: the mascot handed between
// two displays through the shell's relay, the marks and panels, the saved
// image, and the dashboard's preferences reaching an open overlay.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Relay, startHarness, type Harness, type OpenPage, openOverlay } from '../testing/browser';

let harness: Harness;

beforeAll(async () => {
  harness = await startHarness();
}, 60_000);

afterAll(async () => {
  await harness?.close();
});

const SHELL = { get_ui_settings: { ok: {} } };
const VIEWPORT = { width: 1440, height: 900 };

const mascot = (p: OpenPage) =>
  p.page.evaluate(() => {
    const b = document.querySelector<HTMLElement>('.buddy');
    return b ? { visible: b.style.display !== 'none', clip: b.dataset.clip ?? '', transform: b.style.transform } : undefined;
  });

const overlayPage = (relay: Relay, ox: number): Promise<OpenPage> => openOverlay(harness, relay, ox, SHELL, VIEWPORT);

describe('two overlays side by side', () => {
  it('the pointer crossing displays while listening moves the mascot without popping out', async () => {
    const relay = new Relay();
    const [left, right] = [await overlayPage(relay, 0), await overlayPage(relay, 1440)];
    const all = (event: string, payload: unknown) => relay.pass(undefined, event, payload);
    await all('zolt://pulse', { x: 200, y: 200, level: 0 });
    await all('zolt://phase', { phase: 'listening', x: 200, y: 200 });
    expect(await mascot(left)).toMatchObject({ visible: true, clip: 'pop_out' });
    expect((await mascot(right))!.visible).toBe(false);
    await left.page.clock.runFor(1500);
    await right.page.clock.runFor(1500);
    expect((await mascot(left))!.clip).toBe('listening');

    await all('zolt://pulse', { x: 1600, y: 200, level: 0 });
    await left.page.clock.runFor(50);
    await right.page.clock.runFor(50);
    expect((await mascot(left))!.visible).toBe(false);
    expect(await mascot(right)).toMatchObject({ visible: true, clip: 'listening' });

    // A phase without x and y keeps the cursor: the right overlay still has the pointer.
    await all('zolt://phase', { phase: 'thinking' });
    expect(await mascot(right)).toMatchObject({ visible: true, clip: 'thinking' });
    expect((await mascot(left))!.visible).toBe(false);
    await left.close();
    await right.close();
  }, 60_000);
});

describe('marks and panels', () => {
  it('a mark that keeps its id keeps its element and does not animate again', async () => {
    const p = await harness.open('/index.html?view=fixture', { viewport: VIEWPORT });
    const result = await p.page.evaluate(async () => {
      const { mount } = await window.__zoltImport!('/src/testing/mount.tsx');
      const host = document.body;
      const tick = { kind: 'tick', id: 'a', at: { x: 100, y: 100 } };
      const arrow = { kind: 'arrow', id: 'b', from: { x: 400, y: 400 }, box: { x: 100, y: 100, w: 50, h: 20 }, ping: true };
      const draw = (marks: unknown[]) => mount('InkLayer', { marks, width: 1440, height: 900 });
      draw([tick]);
      const first = host.querySelector('[data-mark="a"] path')!;
      const before = first.getAnimations().length;
      draw([tick, arrow, { kind: 'spiral', id: 'c' }]);
      const kept = host.querySelector('[data-mark="a"] path')!;
      return {
        same: kept === first,
        before,
        after: kept.getAnimations().length,
        arrowAnimations: [...host.querySelectorAll('[data-mark="b"] path')].map((e) => e.getAnimations().length),
        unknown: host.querySelector('[data-mark="c"]')!.childElementCount,
      };
    });
    expect(result).toEqual({ same: true, before: 1, after: 1, arrowAnimations: [1, 1], unknown: 0 });
    await p.close();
  }, 60_000);

  it('a hostile title shows as text', async () => {
    const p = await harness.open('/index.html?view=fixture', { viewport: VIEWPORT });
    const hostile = '<img src=x onerror="window.__owned=1">Title';
    const result = await p.page.evaluate(async (title) => {
      const { mount } = await window.__zoltImport!('/src/testing/mount.tsx');
      const host = document.body;
      const shown = ['*'];
      mount('DiagramPanel', { title, template: 'pythagoras', params: {}, shown, position: { x: 0, y: 0 }, width: 400 }, 'd');
      mount(
        'IllustrationPanel',
        { title, shapes: [{ kind: 'text', text: title, x: 10, y: 10 }], shown, position: { x: 500, y: 0 }, width: 300 },
        'i',
      );
      await new Promise((r) => setTimeout(r, 50));
      return {
        titles: [...host.querySelectorAll('.drawing-title')].map((e) => e.textContent),
        images: host.querySelectorAll('img').length,
        owned: (window as { __owned?: number }).__owned ?? 0,
      };
    }, hostile);
    expect(result).toEqual({ titles: [hostile, hostile], images: 0, owned: 0 });
    await p.close();
  }, 60_000);

  it('renders saved drawings at their sizes', async () => {
    const p = await harness.open('/index.html?view=fixture');
    const sizes = await p.page.evaluate(async () => {
      const { renderDrawingPng } = await window.__zoltImport!('/src/drawing/saveImage.ts');
      const size = async (drawing: unknown) => {
        const base64: string = await renderDrawingPng(drawing);
        const img = new Image();
        img.src = `data:image/png;base64,${base64}`;
        await img.decode();
        return `${img.naturalWidth}x${img.naturalHeight}`;
      };
      return [
        await size({ kind: 'diagram', title: '', template: 'area_model', params: { a: 23, b: 14 } }),
        await size({ kind: 'illustration', title: 'Sun', shapes: [{ kind: 'circle', r: 20 }] }),
      ];
    });
    expect(sizes).toEqual(['1152x1080', '1152x1280']);
    await p.close();
  }, 60_000);
});

describe('preferences reach an open overlay', () => {
  it('size, reduced motion and pointers change what it draws, live', async () => {
    const p = await harness.open('/index.html?view=fixture', { clock: true, viewport: VIEWPORT });
    await p.page.evaluate(async () => {
      const { mount } = await window.__zoltImport!('/src/testing/mount.tsx');
      mount('Overlay', { marks: [{ kind: 'underline', id: 'u', box: { x: 300, y: 300, w: 80, h: 20 } }] });
    });
    const local = (event: string, payload: unknown) =>
      p.page.evaluate(
        async ([e, pl]) => (await window.__zoltImport!('/src/lib/bridge.ts')).emitLocal(e, pl),
        [event, payload] as const,
      );
    const look = () =>
      p.page.evaluate(() => ({
        marks: document.querySelectorAll('.ink [data-mark]').length,
        scale: Number(/scale\(([\d.]+)\)/.exec(document.querySelector<HTMLElement>('.buddy')!.style.transform)?.[1]),
        visible: document.querySelector<HTMLElement>('.buddy')!.style.display !== 'none',
      }));
    await p.page.clock.runFor(100);
    await local('zolt://pulse', { x: 200, y: 200, level: 0 });
    await local('zolt://phase', { phase: 'listening', x: 200, y: 200 });
    await p.page.clock.runFor(1500);
    expect(await look()).toMatchObject({ marks: 1, visible: true });
    expect((await look()).scale).toBeCloseTo(0.7, 3);

    await local('zolt://prefs', { buddySize: 'L', showPointers: false });
    await p.page.clock.runFor(50);
    expect(await look()).toMatchObject({ marks: 0 });
    expect((await look()).scale).toBeCloseTo(0.84, 3);

    // Reduced motion: the dismiss 900 ms after an idle phase hides the mascot at once.
    await local('zolt://prefs', { reduceMotion: true });
    await local('zolt://phase', { phase: 'idle' });
    await p.page.clock.runFor(950);
    expect((await look()).visible).toBe(false);
    await p.close();
  }, 60_000);

  it('without reduced motion the mascot is still popping in at that time', async () => {
    const p = await harness.open('/index.html?view=fixture', { clock: true, viewport: VIEWPORT });
    await p.page.evaluate(async () => {
      (await window.__zoltImport!('/src/testing/mount.tsx')).mount('Overlay', {});
    });
    const local = (event: string, payload: unknown) =>
      p.page.evaluate(
        async ([e, pl]) => (await window.__zoltImport!('/src/lib/bridge.ts')).emitLocal(e, pl),
        [event, payload] as const,
      );
    await p.page.clock.runFor(100);
    await local('zolt://pulse', { x: 200, y: 200, level: 0 });
    await local('zolt://phase', { phase: 'listening', x: 200, y: 200 });
    await p.page.clock.runFor(1500);
    await local('zolt://phase', { phase: 'idle' });
    await p.page.clock.runFor(950);
    const state = await p.page.evaluate(() => document.querySelector<HTMLElement>('.buddy')!.dataset.clip);
    expect(state).toBe('pop_in');
    await p.close();
  }, 60_000);
});
