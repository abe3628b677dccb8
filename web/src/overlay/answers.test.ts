import { describe, expect, it } from 'vitest';
import {
  Answers,
  beatsUnion,
  captionPlace,
  dockedPlace,
  inkViewStep,
  panelPlace,
  perchSpot,
  unitPlace,
  type AnswersDeps,
  type TurnUnit,
} from './answers';
import type { PageParams, Point } from './coords';

const PAGE: PageParams = { ox: 1440, oy: 0, scale: 1, nw: 0, nh: 0 };
const SIZE = { width: 1440, height: 900 };

describe('where a unit shows', () => {
  const cases: [string, Partial<TurnUnit>, string][] = [
    ['its monitor within 2 points', { monitor: { x: 1441.5, y: -1, w: 1440, h: 900 } }, 'here'],
    ['its monitor 2 points away', { monitor: { x: 1442, y: 0 } }, 'elsewhere'],
    ['the monitor wins over the rect', { monitor: { x: 0, y: 0 }, rect: { x: 1500, y: 10, w: 10, h: 10 } }, 'elsewhere'],
    ['the rect centre on this display', { rect: { x: 1400, y: 10, w: 100, h: 10 } }, 'here'],
    ['the rect centre on the left display', { rect: { x: 1300, y: 10, w: 100, h: 10 } }, 'elsewhere'],
    ['the first mark with a rect', { marks: [{ kind: 'circle' }, { kind: 'circle', rect: { x: 1500, y: 5, w: 4, h: 4 } }] }, 'here'],
    ['no place at all', { marks: [{ kind: 'circle' }] }, 'none'],
  ];
  it.each(cases)('%s', (_, unit, place) => {
    expect(unitPlace({ i: 0, ...unit }, PAGE, SIZE)).toBe(place);
  });

  it('a scaled display compares its rect in local pixels', () => {
    const retina = { ...PAGE, ox: 0, scale: 2 };
    expect(unitPlace({ i: 0, rect: { x: 2800, y: 100, w: 20, h: 20 } }, retina, SIZE)).toBe('here');
    expect(unitPlace({ i: 0, rect: { x: 2900, y: 100, w: 20, h: 20 } }, retina, SIZE)).toBe('elsewhere');
  });
});

describe('perch spot', () => {
  const W = 1000;
  const H = 800;
  const cases: [string, { x: number; y: number; w: number; h: number }, Point][] = [
    ['right-below', { x: 100, y: 100, w: 50, h: 20 }, { x: 150 + 0.72 * 118, y: 120 + 0.62 * 118 }],
    ['right-above near the bottom', { x: 100, y: 700, w: 50, h: 20 }, { x: 150 + 0.72 * 118, y: 700 - 59 }],
    ['left-below near the right edge', { x: 880, y: 100, w: 50, h: 20 }, { x: 880 - 0.9 * 118, y: 120 + 0.62 * 118 }],
    ['left-above in the bottom right corner', { x: 880, y: 700, w: 50, h: 20 }, { x: 880 - 0.9 * 118, y: 700 - 59 }],
    ['below for a box as wide as the page', { x: 0, y: 100, w: 1000, h: 20 }, { x: 500, y: 120 + 118 }],
    ['the fallback for a box covering the page', { x: 0, y: 0, w: 1000, h: 800 }, { x: 540, y: 440 }],
    ['the fallback is kept inside the page', { x: 0, y: 700, w: 1000, h: 100 }, { x: 540, y: 720 }],
  ];
  it.each(cases)('%s', (_, r, spot) => {
    const p = perchSpot(r, W, H);
    expect(p.x).toBeCloseTo(spot.x, 6);
    expect(p.y).toBeCloseTo(spot.y, 6);
  });
});

describe('panel placement', () => {
  it.each([
    ['right of the anchor', 'diagram', { x: 100, y: 400 }, 1440, 170, 400 - 0.4 * ((560 * 420) / 520 + 36)],
    ['left of an anchor near the right edge', 'diagram', { x: 1300, y: 400 }, 1440, 1300 - 70 - 560, 400 - 0.4 * ((560 * 420) / 520 + 36)],
    ['neither side fits', 'illustration', { x: 500, y: 900 }, 1000, 1000 - 420 - 24, 900 - 456 - 24],
    ['never above 24', 'illustration', { x: 100, y: 10 }, 1440, 170, 24],
  ] as const)('%s', (_, kind, anchor, W, x, y) => {
    const p = panelPlace(kind, anchor, W, 900);
    expect(p.x).toBeCloseTo(x, 6);
    expect(p.y).toBeCloseTo(y, 6);
    expect(p.w).toBeCloseTo(Math.min(560, 0.42 * W), 6);
    expect(p.h).toBeCloseTo(kind === 'diagram' ? (p.w * 420) / 520 + 36 : p.w + 36, 6);
    expect(p.perch.x).toBeCloseTo(x - 18, 6);
    expect(p.perch.y).toBeCloseTo(Math.min(900 - 90, y + 0.55 * p.h), 6);
  });

  it('where neither side fits on a narrow page it sits at 24', () => {
    const p = panelPlace('diagram', { x: 30, y: 300 }, 60, 900);
    expect(p.x).toBe(24);
  });
});

describe('caption placement', () => {
  it.each([
    ['right of the point', { x: 100, y: 200 }, { x: 158, y: 192, flipped: false }],
    ['flips at W − 12', { x: 1100, y: 200 }, { x: 1100 - 22 - 300, y: 192, flipped: true }],
    ['the last x that does not flip', { x: 1440 - 12 - 300 - 58, y: 200 }, { x: 1440 - 12 - 300, y: 192, flipped: false }],
    ['kept 12 from the top', { x: 100, y: 5 }, { x: 158, y: 12, flipped: false }],
    ['kept above the bottom', { x: 100, y: 899 }, { x: 158, y: 900 - 60 - 12, flipped: false }],
  ])('%s', (_, p, place) => {
    expect(captionPlace(p, 300, 60, 1440, 900)).toEqual(place);
  });

  it('docks below the panel, or above it without room below', () => {
    expect(dockedPlace({ x: 1300, y: 100, w: 400, h: 300 }, 1440, 900)).toEqual({ x: 1100, y: 410 });
    expect(dockedPlace({ x: 0, y: 500, w: 400, h: 330 }, 1440, 900)).toEqual({ x: 12, y: 422 });
    expect(dockedPlace({ x: 50, y: 20, w: 400, h: 820 }, 1440, 900)).toEqual({ x: 50, y: 12 });
  });
});

describe('beats union', () => {
  const diagram = (i: number, parts: string[]): [number, TurnUnit] => [i, { i, kind: 'diagram', parts }];
  const units = new Map([diagram(0, ['triangle']), diagram(1, ['square_a', 'square_b'])]);
  const beats = [['triangle'], ['square_a', 'square_b']];
  it('unit 1 shows every part so far, unit 0 after it only its own', () => {
    expect([...beatsUnion(beats, units, 1, 'diagram')].sort()).toEqual(['square_a', 'square_b', 'triangle']);
    expect([...beatsUnion(beats, units, 0, 'diagram')]).toEqual(['triangle']);
  });
  it('counts only units of the same kind', () => {
    const mixed = new Map<number, TurnUnit>([[0, { i: 0, kind: 'point' }], diagram(1, ['triangle'])]);
    expect([...beatsUnion([['triangle']], mixed, 1, 'diagram')]).toEqual(['triangle']);
  });
});

describe('ink view', () => {
  const start = { visible: true, dx: 0, dy: 0, pass: 0 };
  it.each([
    ['hidden 1.2 s keeps the pass', 1200, 0],
    ['hidden 2 s draws again', 2000, 1],
  ])('%s', (_, hidden, pass) => {
    const off = inkViewStep(start, 0, { visible: false, dx: 10, dy: 20 }, 5000, 2);
    expect(off).toEqual({ view: { visible: false, dx: 5, dy: 10, pass: 0 }, hiddenAt: 5000 });
    const again = inkViewStep(off.view, off.hiddenAt, { visible: false, dx: 0, dy: 0 }, 5500, 2);
    expect(again.hiddenAt).toBe(5000);
    const on = inkViewStep(again.view, again.hiddenAt, { visible: true, dx: 0, dy: 0 }, 5000 + hidden, 2);
    expect(on).toEqual({ view: { visible: true, dx: 0, dy: 0, pass }, hiddenAt: 0 });
  });
});

// The page state with a stand-in mascot whose flights land when the test says.
function page(params: PageParams = PAGE, render: AnswersDeps['render'] = async (d) => `png:${d.kind}`) {
  const calls: { name: string; args: Record<string, unknown> }[] = [];
  const landings: (() => void)[] = [];
  let visible = false;
  let at: Point = { x: 0, y: 0 };
  const stage = {
    cursor: { x: 300, y: 300 } as Point | undefined,
    phase: 'speaking',
    fly: (to: Point) =>
      new Promise<void>((done) => {
        visible = true;
        landings.push(() => {
          at = to;
          done();
        });
      }),
    scheduleDismiss: () => undefined,
  };
  const deps: AnswersDeps = {
    buddy: {
      position: () => at,
      isVisible: () => visible,
      isParked: () => false,
      play: () => undefined,
      nudge: () => undefined,
      goHome: async () => undefined,
    },
    stage,
    params,
    size: () => SIZE,
    invoke: async (name, args) => {
      calls.push({ name, args });
      return null;
    },
    render,
  };
  const answers = new Answers(deps);
  const land = async () => {
    for (let round = 0; round < 10; round++) {
      while (landings.length) landings.shift()!();
      for (let k = 0; k < 5; k++) await Promise.resolve();
    }
  };
  return { answers, calls, land, stage };
}

describe('the turn on one page', () => {
  const show = (marks: unknown[]): TurnUnit => ({ i: 0, kind: 'show', marks });
  it('a show unit draws its marks with rects, ids by position, and marks the turn once', async () => {
    const { answers, calls, land } = page();
    const r = { x: 1500, y: 100, w: 40, h: 20 };
    answers.prepare({ turn: 3, unit: show([{ kind: 'highlight', rect: r, n: 1 }, { kind: 'circle' }, { kind: 'underline', rect: r }]) });
    answers.prepare({ turn: 3, unit: { i: 1, kind: 'point', rect: r } });
    answers.reveal({ turn: 3, unit: 0 });
    answers.reveal({ turn: 3, unit: 1 });
    await land();
    expect(answers.marks.map((m) => `${m.kind}:${m.id}`)).toEqual(['highlight:3-0-0', 'underline:3-0-2', 'arrow:3-1']);
    expect(calls.filter((c) => c.name === 'mark_shown')).toEqual([{ name: 'mark_shown', args: { turn: 3 } }]);
  });

  it('a reveal of an older turn or an unknown unit does nothing', async () => {
    const { answers, calls, land } = page();
    answers.prepare({ turn: 4, unit: { i: 0, kind: 'point', rect: { x: 1500, y: 100, w: 4, h: 4 } } });
    answers.reveal({ turn: 3, unit: 0 });
    answers.reveal({ turn: 4, unit: 7 });
    await land();
    expect(answers.marks).toEqual([]);
    expect(calls.filter((c) => c.name === 'mark_shown')).toEqual([]);
  });

  it('the drawing panel opens at the first drawing unit and reports itself in global points, rounded', () => {
    const { answers, calls } = page({ ...PAGE, scale: 2, ox: 1440 });
    answers.prepare({ turn: 2, unit: { i: 0, kind: 'diagram', monitor: { x: 1440, y: 0 }, title: 'Sides', parts: ['triangle'] } });
    answers.prepare({ turn: 2, unit: { i: 1, kind: 'diagram', monitor: { x: 1440, y: 0 }, parts: ['square_a'] } });
    const shown = calls.filter((c) => c.name === 'drawing_shown');
    expect(shown).toHaveLength(1);
    const r = answers.panel!.rect;
    expect(shown[0].args).toEqual({
      title: 'Sides',
      x: Math.round(1440 + r.x * 2),
      y: Math.round(r.y * 2),
      w: Math.round(r.w * 2),
      h: Math.round(r.h * 2),
    });
    expect(Number.isInteger(shown[0].args.w)).toBe(true);
  });

  it('save-drawing renders the current drawing; a failure shows the error caption', async () => {
    const { answers, calls } = page();
    await answers.saveDrawing();
    expect(calls).toEqual([]);
    answers.prepare({ turn: 2, unit: { i: 0, kind: 'illustration', monitor: { x: 1440, y: 0 }, title: 'A sun', shapes: [] } });
    await answers.saveDrawing();
    const save = calls.find((c) => c.name === 'save_drawing')!;
    expect(save.args).toMatchObject({ png: 'png:illustration', title: 'A sun', drawing: { kind: 'illustration', title: 'A sun', shapes: [] } });
    expect(save.args.name).toMatch(/^A sun \d{4}-\d\d-\d\d \d\d\.\d\d\.png$/);

    const failing = page(PAGE, async () => {
      throw new Error('no canvas');
    });
    failing.answers.prepare({ turn: 2, unit: { i: 0, kind: 'illustration', monitor: { x: 1440, y: 0 }, shapes: [] } });
    await failing.answers.saveDrawing();
    expect(failing.answers.caption).toMatchObject({ text: "Couldn't save that drawing.", kind: 'error' });
  });

  it('a reopen unit shows the whole saved drawing at once and saves it as stored', async () => {
    const { answers, calls } = page();
    const drawing = { kind: 'diagram', title: 'Area', template: 'area_model', params: { a: 23, b: 14 }, extra: 1 };
    answers.prepare({ turn: 5, unit: { i: 0, kind: 'reopen', monitor: { x: 1440, y: 0 }, drawing } });
    expect(answers.panel).toMatchObject({ kind: 'diagram', title: 'Area', template: 'area_model', shown: new Set(['*']) });
    expect(calls.filter((c) => c.name === 'drawing_shown')).toHaveLength(1);
    await answers.saveDrawing();
    expect(calls.find((c) => c.name === 'save_drawing')!.args.drawing).toEqual(drawing);
  });

  it("a drawing prepared for another display forgets this page's older one", async () => {
    const { answers, calls } = page();
    answers.prepare({ turn: 2, unit: { i: 0, kind: 'diagram', monitor: { x: 1440, y: 0 } } });
    answers.clear({});
    // The panel went; a spoken "save that drawing" still saves it.
    await answers.saveDrawing();
    expect(calls.filter((c) => c.name === 'save_drawing')).toHaveLength(1);
    answers.prepare({ turn: 3, unit: { i: 0, kind: 'illustration', monitor: { x: 0, y: 0 } } });
    await answers.saveDrawing();
    expect(calls.filter((c) => c.name === 'save_drawing')).toHaveLength(1);
  });

  it('a caption with the pointer on another display waits for the mascot', () => {
    const { answers, stage } = page();
    stage.cursor = undefined;
    answers.pulse({ x: 100, y: 100 });
    answers.captionEvent({ text: 'Over there', kind: 'notice' });
    expect(answers.caption).toBeUndefined();
    stage.cursor = { x: 200, y: 200 };
    answers.seams().arrived!();
    expect(answers.caption).toMatchObject({ text: 'Over there', kind: 'notice', docked: false });
  });
});
