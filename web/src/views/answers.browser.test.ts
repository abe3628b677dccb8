// @vitest-environment node
// Answers on screen as a user sees them in Chromium: the developer scenes
// played on Playwright's clock, edge cases driven by hand through zoltEmit,
// and two overlay pages on the shell's relay.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Relay, startHarness, type Harness, type OpenPage, openOverlay } from '../testing/browser';

let harness: Harness;

beforeAll(async () => {
  harness = await startHarness();
}, 60_000);

afterAll(async () => {
  await harness?.close();
});

const SHELL = {
  get_ui_settings: { ok: {} },
  mark_shown: { ok: null },
  drawing_shown: { ok: null },
  save_drawing: { ok: null },
};
const VIEWPORT = { width: 1280, height: 800 };

async function demo(scene: string, shell: Record<string, { ok?: unknown; error?: string }> = SHELL): Promise<OpenPage> {
  const p = await harness.open(`/index.html?view=demo&scene=${scene}`, { shell, clock: true, viewport: VIEWPORT });
  await p.page.waitForSelector('.buddy', { state: 'attached' });
  return p;
}

const run = (p: OpenPage, ms: number) => p.page.clock.runFor(ms);

const emit = (p: OpenPage, name: string, payload?: unknown) =>
  p.page.evaluate(([n, pl]) => window.zoltEmit!(n as string, pl), [name, payload] as const);

const markIds = (p: OpenPage) =>
  p.page.evaluate(() => [...document.querySelectorAll('.answer-ink [data-mark]')].map((e) => e.getAttribute('data-mark')));

const calls = async (p: OpenPage, name: string) => (await p.calls()).filter((c) => c.name === name).map((c) => c.args);

const captionOf = (p: OpenPage) =>
  p.page.evaluate(() => {
    const c = document.querySelector<HTMLElement>('.caption:not(.guide-note)');
    return c ? { text: c.querySelector('.caption-text')!.textContent, classes: c.className } : undefined;
  });

const mascotAt = (p: OpenPage) =>
  p.page.evaluate(() => {
    const m = /translate\(([-\d.]+)px, ([-\d.]+)px\)/.exec(document.querySelector<HTMLElement>('.buddy')!.style.transform);
    return m ? { x: Number(m[1]) + 16, y: Number(m[2]) + 14 } : undefined;
  });

/** Moves the clock in small steps until the scene's log shows a line (the clock also runs on its own while pages load). */
async function untilLog(p: OpenPage, line: string): Promise<void> {
  for (let k = 0; k < 400; k++) {
    const log = await p.page.locator('.demo-log li').allTextContents();
    if (log.some((l) => l.includes(line))) return;
    await run(p, 25);
  }
  throw new Error(`the scene never logged ${line}`);
}

const revealed = (unit: number) => `zolt://reveal {"turn":2,"unit":${unit}}`;

const shapes = (p: OpenPage) => p.page.evaluate(() => document.querySelectorAll('.drawing-art > :not(defs)').length);

describe('the developer scenes', () => {
  it('math: the panel opens at once and grows part by part; mark_shown goes once', async () => {
    const p = await demo('math');
    await untilLog(p, revealed(0));
    expect(await p.page.locator('.drawing-panel').count()).toBe(1);
    expect(await calls(p, 'drawing_shown')).toHaveLength(1);
    const counts: number[] = [];
    for (let k = 0; k < 4; k++) {
      await untilLog(p, revealed(k));
      await run(p, 1600);
      counts.push(await shapes(p));
      expect(await captionOf(p)).toMatchObject({ classes: expect.stringContaining('caption-docked') });
    }
    expect(counts[0]).toBeGreaterThan(0);
    for (let k = 1; k < 4; k++) expect(counts[k]).toBeGreaterThan(counts[k - 1]);
    expect(await calls(p, 'mark_shown')).toEqual([{ turn: 2 }]);
    await p.close();
  }, 60_000);

  it('point: the arrow is drawn only once the mascot has landed after the reveal', async () => {
    const p = await demo('point');
    await untilLog(p, revealed(0));
    expect(await captionOf(p)).toMatchObject({ text: "Export's up here, top right." });
    expect(await markIds(p)).toEqual([]);
    await run(p, 1500);
    expect(await markIds(p)).toEqual(['2-0']);
    expect(await calls(p, 'mark_shown')).toEqual([{ turn: 2 }]);
    await p.close();
  }, 60_000);

  it('walk: nothing moves on until the mock item is clicked', async () => {
    const p = await demo('walk');
    await run(p, 2900 + 1300 + 10_000);
    expect(await p.page.locator('.demo-menu').isHidden()).toBe(true);
    expect(await captionOf(p)).toMatchObject({ text: 'Click View.' });
    await p.page.click('[data-demo="View"]');
    await run(p, 2000);
    expect(await p.page.locator('.demo-menu').isVisible()).toBe(true);
    expect(await captionOf(p)).toMatchObject({ text: 'Click Show.' });
    await run(p, 10_000);
    expect(await p.page.locator('.demo-submenu').isHidden()).toBe(true);
    await p.page.click('[data-demo="Show"]');
    await run(p, 1500);
    expect(await captionOf(p)).toMatchObject({ text: 'Click File name extensions.' });
    await p.page.click('[data-demo="File name extensions"]');
    await run(p, 200);
    expect(await p.page.textContent('[data-demo="File name extensions"]')).toContain('☑');
    expect(await markIds(p)).toContain('5-0');
    await p.close();
  }, 60_000);

  it('code: each show replaces the marks before it', async () => {
    const p = await demo('code');
    const seen: unknown[] = [];
    for (let k = 0; k < 3; k++) {
      await untilLog(p, revealed(k));
      await run(p, 1600);
      seen.push(await markIds(p));
    }
    expect(seen).toEqual([['2-0-0'], ['2-1-0'], ['2-2-0']]);
    await p.close();
  }, 60_000);

  it('release pops the mascot out and back in; tap shows a notice', async () => {
    const p = await demo('release');
    await untilLog(p, 'zolt://phase {"phase":"listening"}');
    expect(await p.page.evaluate(() => document.querySelector<HTMLElement>('.buddy')!.dataset.clip)).toBe('pop_out');
    await run(p, 1500 + 3000);
    expect(await p.page.evaluate(() => document.querySelector<HTMLElement>('.buddy')!.style.display)).toBe('none');
    await p.close();

    const t = await demo('tap');
    await untilLog(t, 'tap:');
    expect(await captionOf(t)).toEqual({ text: 'Done. Click to open.', classes: expect.stringContaining('caption-notice') });
    await t.close();
  }, 60_000);

  it('runs once per page load and again after a reload', async () => {
    const p = await demo('tap');
    await p.page.evaluate(async () => {
      const { mount } = await window.__zoltImport!('/src/testing/mount.tsx');
      mount('Demo', {}, 'second');
    });
    await run(p, 1400);
    // The caption, the scene's own line and the idle phase.
    expect(await p.page.locator('.demo-log li').allTextContents()).toEqual([
      'zolt://caption {"text":"Done. Click to open.","kind":"notice"}',
      'tap: a notice caption beside the pointer for five seconds.',
      'zolt://phase {"phase":"idle"}',
    ]);
    await p.page.reload();
    await p.page.waitForSelector('.buddy', { state: 'attached' });
    await run(p, 1400);
    expect(await p.page.locator('.demo-log li').count()).toBe(3);
    await p.close();
  }, 60_000);
});

/** A demo page whose scene is over: the overlay waits for zoltEmit. */
async function quiet(): Promise<OpenPage> {
  const p = await demo('release');
  await run(p, 3000);
  await emit(p, 'zolt://phase', { phase: 'speaking' });
  await run(p, 500);
  return p;
}

const point = (i: number, x: number, y: number) => ({ i, kind: 'point', rect: { x, y, w: 60, h: 24 } });

describe('by hand through zoltEmit', () => {
  it('two points back to back: each arrow waits for its own flight and its own reveal', async () => {
    const p = await quiet();
    await emit(p, 'zolt://prepare', { turn: 7, unit: point(0, 200, 200) });
    await emit(p, 'zolt://prepare', { turn: 7, unit: point(1, 900, 500) });
    await emit(p, 'zolt://reveal', { turn: 7, unit: 0 });
    await run(p, 100);
    expect(await markIds(p)).toEqual([]);
    await run(p, 4000);
    expect(await markIds(p)).toEqual(['7-0']);
    await emit(p, 'zolt://reveal', { turn: 7, unit: 1 });
    await run(p, 50);
    expect(await markIds(p)).toEqual(['7-0', '7-1']);
    const at = (await mascotAt(p))!;
    expect(at.x).toBeGreaterThan(900);
    expect(at.y).toBeGreaterThan(500);
    await p.close();
  }, 60_000);

  it('a reveal whose flight lands after a clear draws nothing; with keepMarks it draws', async () => {
    for (const [clear, drawn] of [
      [{}, []],
      [{ keepMarks: true }, ['8-0']],
    ] as const) {
      const p = await quiet();
      await emit(p, 'zolt://prepare', { turn: 8, unit: point(0, 1000, 600) });
      await emit(p, 'zolt://reveal', { turn: 8, unit: 0 });
      await run(p, 100);
      await emit(p, 'zolt://clear', clear);
      await run(p, 3000);
      expect(await markIds(p)).toEqual(drawn);
      await p.close();
    }
  }, 60_000);

  it('a show with the middle mark lacking a rect draws -0 and -2 and marks the turn once', async () => {
    const p = await quiet();
    const r = { x: 300, y: 300, w: 80, h: 20 };
    const marks = [{ kind: 'highlight', rect: r, n: 1 }, { kind: 'circle' }, { kind: 'underline', rect: { ...r, y: 340 } }];
    await emit(p, 'zolt://prepare', { turn: 9, unit: { i: 0, kind: 'show', marks } });
    await emit(p, 'zolt://reveal', { turn: 9, unit: 0 });
    await run(p, 3000);
    expect(await markIds(p)).toEqual(['9-0-0', '9-0-2']);
    expect(await calls(p, 'mark_shown')).toEqual([{ turn: 9 }]);
    await p.close();
  }, 60_000);

  it('marks hidden 1.2 s stay still; hidden 2 s they draw themselves again', async () => {
    const p = await quiet();
    await emit(p, 'zolt://prepare', { turn: 10, unit: point(0, 300, 300) });
    await emit(p, 'zolt://reveal', { turn: 10, unit: 0 });
    await run(p, 3000);
    const tag = () =>
      p.page.evaluate(() => {
        const g = document.querySelector('.answer-ink [data-mark="10-0"]') as (Element & { tagged?: boolean }) | null;
        const kept = g?.tagged === true;
        if (g) g.tagged = true;
        return kept;
      });
    await tag();
    for (const [hidden, kept] of [
      [1200, true],
      [2000, false],
    ] as const) {
      await emit(p, 'zolt://ink-view', { visible: false, dx: 0, dy: -40 });
      expect(await p.page.evaluate(() => document.querySelector('.answer-ink')!.className)).toContain('answer-ink-hidden');
      await run(p, hidden);
      await emit(p, 'zolt://ink-view', { visible: true, dx: 0, dy: 0 });
      await run(p, 20);
      expect(await tag()).toBe(kept);
    }
    await p.close();
  }, 60_000);

  it('the guide: another display is ignored, home leaves the mascot, the end sends it home', async () => {
    const p = await quiet();
    await emit(p, 'zolt://guide', { rect: { x: 3000, y: 300, w: 200, h: 300 }, kind: 'microphone' });
    await run(p, 2000);
    expect(await p.page.locator('.guide-note').count()).toBe(0);
    await emit(p, 'zolt://guide', { rect: { x: 300, y: 200, w: 200, h: 300 }, kind: 'microphone' });
    await run(p, 2000);
    expect(await p.page.textContent('.guide-note')).toBe('Find me in this list and flip my switch.');
    expect(await p.page.locator('.guide-layer [data-mark^="guide-"]').count()).toBe(1);
    const perched = await mascotAt(p);
    await emit(p, 'zolt://home');
    await run(p, 2000);
    expect(await mascotAt(p)).toEqual(perched);
    await emit(p, 'zolt://guide', { rect: null });
    await run(p, 2000);
    expect(await p.page.locator('.guide-note').count()).toBe(0);
    expect(await mascotAt(p)).not.toEqual(perched);
    await p.close();
  }, 60_000);

  it('save-drawing sends the rendered PNG under the drawing file name', async () => {
    const p = await quiet();
    await emit(p, 'zolt://prepare', {
      turn: 11,
      unit: { i: 0, kind: 'diagram', monitor: { x: 0, y: 0 }, title: 'Sides', template: 'pythagoras', params: { a: 3, b: 4 } },
    });
    await emit(p, 'zolt://save-drawing');
    await p.page.waitForFunction(() => window.__fakeShell!.calls.some((c) => c.name === 'save_drawing'));
    const [save] = (await calls(p, 'save_drawing')) as { png: string; name: string; title: string; drawing: unknown }[];
    expect(Buffer.from(save.png, 'base64').subarray(0, 8)).toEqual(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]));
    expect(save.name).toBe(await p.call('/src/drawing/names.ts', 'drawingFileName', 'Sides'));
    expect(save).toMatchObject({ title: 'Sides', drawing: { kind: 'diagram', title: 'Sides', template: 'pythagoras', params: { a: 3, b: 4 } } });
    await p.close();
  }, 60_000);

  it('a failed save shows the error caption', async () => {
    const p = await demo('release', { ...SHELL, save_drawing: { error: 'disk full' } });
    await run(p, 3000);
    await emit(p, 'zolt://prepare', { turn: 12, unit: { i: 0, kind: 'illustration', monitor: { x: 0, y: 0 }, title: 'Sun', shapes: [] } });
    await emit(p, 'zolt://save-drawing');
    await p.page.waitForFunction(() => !!document.querySelector('.caption-error'));
    expect(await captionOf(p)).toMatchObject({ text: "Couldn't save that drawing." });
    await p.close();
  }, 60_000);
});

const overlayPage = (relay: Relay, ox: number): Promise<OpenPage> => openOverlay(harness, relay, ox, SHELL, VIEWPORT);

describe('two displays on the relay', () => {
  it('a caption waits on the display without the mascot and shows there when it arrives', async () => {
    const relay = new Relay();
    const [left, right] = [await overlayPage(relay, 0), await overlayPage(relay, 1280)];
    const all = async (event: string, payload?: unknown) => {
      await relay.pass(undefined, event, payload);
      await left.page.clock.runFor(30);
      await right.page.clock.runFor(30);
    };
    await all('zolt://pulse', { x: 200, y: 200, level: 0 });
    await all('zolt://phase', { phase: 'speaking', x: 200, y: 200 });
    await all('zolt://caption', { text: 'Still working on it', kind: 'notice' });
    expect(await captionOf(left)).toMatchObject({ text: 'Still working on it' });
    expect(await captionOf(right)).toBeUndefined();
    await all('zolt://pulse', { x: 1500, y: 200, level: 0 });
    expect(await captionOf(left)).toBeUndefined();
    expect(await captionOf(right)).toMatchObject({ text: 'Still working on it' });
    await left.close();
    await right.close();
  }, 60_000);

  it("a drawing placed on the other display keeps one save from writing this page's old one", async () => {
    const relay = new Relay();
    const [left, right] = [await overlayPage(relay, 0), await overlayPage(relay, 1280)];
    const all = (event: string, payload?: unknown) => relay.pass(undefined, event, payload);
    await all('zolt://prepare', { turn: 1, unit: { i: 0, kind: 'diagram', monitor: { x: 0, y: 0 }, title: 'Old' } });
    await all('zolt://clear', {});
    await all('zolt://prepare', { turn: 2, unit: { i: 0, kind: 'illustration', monitor: { x: 1280, y: 0 }, title: 'New', shapes: [] } });
    await all('zolt://save-drawing');
    await right.page.waitForFunction(() => window.__fakeShell!.calls.some((c) => c.name === 'save_drawing'));
    await left.page.clock.runFor(500);
    expect(await calls(left, 'save_drawing')).toEqual([]);
    expect(await calls(right, 'save_drawing')).toMatchObject([{ title: 'New' }]);
    await left.close();
    await right.close();
  }, 60_000);
});

describe('hostile backend text', () => {
  const HOSTILE = [
    '<img src=x onerror="window.__owned=1">',
    '<script>window.__owned=2</script>',
    '&lt;b&gt; &amp; &#60;i&#62;',
  ];
  // Each place a backend text shows on the overlay: how to send it and where it appears.
  const PLACES: [string, (text: string, turn: number) => [string, unknown][], string][] = [
    ['a notice caption', (text) => [['zolt://caption', { text, kind: 'notice' }]], '.caption-text'],
    [
      "a unit's caption",
      (text, turn) => [
        ['zolt://prepare', { turn, unit: { i: 0, kind: 'explain', caption: text } }],
        ['zolt://reveal', { turn, unit: 0 }],
      ],
      '.caption-text',
    ],
    [
      'a diagram title',
      (text, turn) => [['zolt://prepare', { turn, unit: { i: 0, kind: 'diagram', monitor: { x: 0, y: 0 }, title: text } }]],
      '.drawing-title',
    ],
    [
      'an illustration title',
      (text, turn) => [['zolt://prepare', { turn, unit: { i: 0, kind: 'illustration', monitor: { x: 0, y: 0 }, title: text } }]],
      '.drawing-title',
    ],
    [
      'illustration text',
      (text, turn) => [
        [
          'zolt://prepare',
          { turn, unit: { i: 0, kind: 'illustration', monitor: { x: 0, y: 0 }, shapes: [{ kind: 'text', id: 't', x: 10, y: 20, text }], show: ['t'] } },
        ],
        ['zolt://reveal', { turn, unit: 0 }],
      ],
      '.drawing-art text',
    ],
    ['a celebration', (text) => [['zolt://celebrate', { text }]], '.caption-text'],
  ];

  it.each(PLACES)('%s shows literally, creates no element and runs nothing', async (_, events, selector) => {
    const p = await quiet();
    for (const [k, text] of HOSTILE.entries()) {
      for (const [name, payload] of events(text, 20 + k)) await emit(p, name, payload);
      await run(p, 2500);
      const seen = await p.page.evaluate(
        (sel) => ({
          text: document.querySelector(sel)?.textContent,
          elements: document.querySelectorAll(
            ['.answer-layers', '.caption-layer'].flatMap((layer) => ['img', 'script', 'b', 'i'].map((tag) => `${layer} ${tag}`)).join(', '),
          ).length,
          owned: (window as { __owned?: number }).__owned ?? 0,
        }),
        selector,
      );
      // Illustration text keeps its first 30 characters.
      const shown = selector === '.drawing-art text' ? Array.from(text).slice(0, 30).join('') : text;
      expect(seen).toEqual({ text: shown, elements: 0, owned: 0 });
      await emit(p, 'zolt://clear', {});
      await run(p, 300);
    }
    await p.close();
  }, 60_000);
});
