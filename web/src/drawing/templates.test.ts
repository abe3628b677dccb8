import { describe, expect, it } from 'vitest';
import { clampCoord, shapePath, shapeText } from './illustration';
import { drawingFileName, drawingTitle } from './names';
import { nice, numberText, placeLabels, splitPlaces, templateShapes, type DiagramShape } from './templates';

const texts = (shapes: DiagramShape[], part?: string) =>
  shapes.filter((s) => s.kind === 'text' && (!part || s.part === part)).map((s) => (s as { text: string }).text);
const count = (shapes: DiagramShape[], part: string, kind: string) => shapes.filter((s) => s.part === part && s.kind === kind).length;

describe('number text', () => {
  it.each([
    [2.5, '2.5'],
    [0.333, '0.33'],
    [-3, '-3'],
    [1.005, '1'],
    [-0.001, '0'],
  ])('%s → %s', (v, text) => expect(numberText(v)).toBe(text));

  it.each([
    [0.7, 1],
    [1.5, 2],
    [3, 5],
    [7, 10],
    [10, 10],
    [0.03, 0.05],
  ])('nice(%s) = %s', (t, v) => expect(nice(t)).toBeCloseTo(v, 12));
});

describe('templates', () => {
  it('Pythagoras 1, 1 writes the root', () => {
    const d = templateShapes('pythagoras', { a: 1, b: 1 });
    expect(texts(d.shapes, 'equation')).toEqual(['1² + 1² = √2²']);
    expect(texts(d.shapes, 'square_c')).toEqual(['√2² = 2']);
  });

  it('Pythagoras defaults, unknown names and bad parameters', () => {
    for (const d of [templateShapes('pythagoras', {}), templateShapes('nope', { a: 'x', b: 'abc' })]) {
      expect(d.title).toBe('Pythagoras');
      expect(texts(d.shapes, 'equation')).toEqual(['3² + 4² = 5²']);
      expect(texts(d.shapes, 'square_a')).toEqual(['3² = 9']);
    }
  });

  it('memoises per template and parameters', () => {
    expect(templateShapes('area_model', { a: 5, b: 6 })).toBe(templateShapes('area_model', { a: 5, b: 6 }));
    expect(templateShapes('area_model', { a: 5, b: 6 })).not.toBe(templateShapes('area_model', { a: 5, b: 7 }));
  });

  it.each([
    [{ min: 0, max: 100, step: 1 }, 11, '100'],
    [{ min: 0, max: 10, step: 0 }, 11, '10'],
    [{ min: 5, max: 2 }, 11, '6'],
    [{ min: 0, max: 10, step: 2.5 }, 5, '10'],
  ])('number line %o draws %i ticks up to %s', (params, ticks, last) => {
    const d = templateShapes('number_line', params);
    expect(count(d.shapes, 'ticks', 'line')).toBe(ticks);
    expect(texts(d.shapes, 'ticks').at(-1)).toBe(last);
  });

  it('number line jumps are signed with a real minus', () => {
    const d = templateShapes('number_line', { jumps: [[2, 5], [5, 3], ['a', 1]], points: [1, 'x', 2] });
    expect(texts(d.shapes, 'jumps')).toEqual(['+3', '\u22122']);
    expect(texts(d.shapes, 'points')).toEqual(['1', '2']);
  });

  it.each([
    [{ numerator: 5, denominator: 4 }, 4, 4, '4/4'],
    [{ numerator: 1, denominator: 30 }, 24, 1, '1/24'],
    [{ numerator: 3, denominator: 0 }, 1, 1, '1/1'],
  ])('fraction bar %o: %i cells, %i shaded, %s', (params, cells, shaded, label) => {
    const d = templateShapes('fraction_bar', params);
    expect(count(d.shapes, 'divisions', 'line') + 1).toBe(cells);
    expect(count(d.shapes, 'shaded', 'rect')).toBe(shaded);
    expect(texts(d.shapes, 'label')).toEqual([label]);
  });

  it('fraction bar compare draws a second bar under its own part', () => {
    const d = templateShapes('fraction_bar', { numerator: 1, denominator: 2, compare: { numerator: 2, denominator: 4 } });
    expect(texts(d.shapes, 'compare')).toEqual(['2/4']);
  });

  it('graph of y = x² on the default range', () => {
    const d = templateShapes('function_graph', { expression: 'y = x²' });
    expect(count(d.shapes, 'curve', 'path')).toBe(1);
    expect(texts(d.shapes, 'label')).toEqual(['y = y = x²']);
  });

  it('graph of 1/x drops the sample at 0 and breaks the line', () => {
    const d = templateShapes('function_graph', { expression: '1/x' });
    const curve = d.shapes.find((s) => s.part === 'curve') as { d: string };
    expect(curve.d.match(/M/g)!.length).toBeGreaterThanOrEqual(2);
  });

  it('graph with xmin = xmax uses −5 … 5; one that does not parse draws no curve', () => {
    const same = templateShapes('function_graph', { expression: 'x', xmin: 3, xmax: 3 });
    expect(texts(same.shapes, 'grid')).toEqual(['-4', '-2', '2', '4']);
    const bad = templateShapes('function_graph', { expression: 'sinx', points: [[1, 2]] });
    expect(count(bad.shapes, 'curve', 'path')).toBe(0);
    expect(count(bad.shapes, 'axes', 'line')).toBe(2);
    expect(texts(bad.shapes, 'points')).toEqual(['(1, 2)']);
  });

  it('unit circle at 270°: large arc, cos text above the axis', () => {
    const d = templateShapes('unit_circle', { angle: 270 });
    const arc = d.shapes.find((s) => s.part === 'angle' && s.kind === 'path') as { d: string };
    expect(arc.d).toMatch(/^M278 220 A38 38 0 1 0 /);
    const cos = d.shapes.find((s) => s.part === 'cos' && s.kind === 'text') as { y: number; text: string };
    expect(cos).toMatchObject({ y: 206, text: 'cos θ = 0' });
    expect(texts(d.shapes, 'label')).toEqual(['θ = 270°']);
  });

  it.each([
    [7, 8, '7 × 8 = 56 = 56'],
    [23, 14, '23 × 14 = 200 + 30 + 80 + 12 = 322'],
    [1234, 1, '1234 × 1 = 1000 + 200 + 34 = 1234'],
  ])('area model %i × %i', (a, b, total) => {
    expect(texts(templateShapes('area_model', { a, b }).shapes, 'total')).toEqual([total]);
  });

  it.each([
    [7, [7]],
    [23, [20, 3]],
    [105, [100, 5]],
    [1234, [1000, 200, 34]],
  ])('splits %i into %o', (v, parts) => expect(splitPlaces(v)).toEqual(parts));

  it('working keeps six lines, writes powers and makes the last strong', () => {
    const lines = ['x^2 + 1', 'a^3', '3', '4', '5', '6', '7'];
    const d = templateShapes('working', { lines });
    expect(texts(d.shapes)).toEqual(['x² + 1', 'a³', '3', '4', '5', '6']);
    expect(d.shapes.at(-1)).toMatchObject({ part: 'line6', strong: true });
  });
});

describe('label placement', () => {
  it('takes the first free candidate above the point', () => {
    const [l] = placeLabels([{ x: 260, y: 200, text: '(1, 2)' }], [], []);
    expect(l.far).toBe(false);
    expect(l.y).toBe(200 - 12 - 4);
  });

  it('a label that fits nowhere takes the fewest overlaps and curve points', () => {
    // Everything inside the area is occupied except nothing: every candidate overlaps once.
    const occupied = [{ x0: 0, y0: 0, x1: 520, y1: 420 }];
    const curve = Array.from({ length: 40 }, (_, k) => ({ x: 200 + k, y: 180 }));
    const [l] = placeLabels([{ x: 260, y: 200, text: '(0, 0)' }], occupied, curve);
    // Above (12) would cover the curve; below at 12 does not.
    expect(l.y).toBe(200 + 12 + 20);
    expect(l.box.x0).toBeGreaterThanOrEqual(2);
  });

  it('falls back to out-of-area candidates only when all are out', () => {
    const [l] = placeLabels([{ x: 1, y: 1, text: '(0, 0)' }], [], []);
    expect(l.box.x0).toBeGreaterThanOrEqual(2);
    expect(l.box.y0).toBeGreaterThanOrEqual(46);
  });
});

describe('illustration shapes', () => {
  it('clamps coordinates and takes defaults', () => {
    expect(clampCoord(500, 10)).toBe(110);
    expect(clampCoord('5', 10)).toBe(10);
    expect(shapePath({ kind: 'circle', r: 500 })).toContain('A110 110');
    expect(shapePath({ kind: 'rect' })).toBe('M0 0 L10 0 L10 10 L0 10 Z');
  });

  it.each([
    [{ kind: 'line', points: [0, 0] }, undefined],
    [{ kind: 'polygon', points: [0, 0, 10, 0] }, undefined],
    [{ kind: 'polygon', points: [0, 0, 10, 0, 0, 10] }, 'M0 0 L10 0 L0 10 Z'],
    [{ kind: 'star' }, undefined],
    [{ kind: 'arc', cx: 50, cy: 50, r: 10, start: 0, end: 270 }, 'M60 50 A10 10 0 1 1 50 40'],
  ])('%o → %s', (shape, path) => expect(shapePath(shape)).toBe(path));

  it('shows the first 30 characters of a text', () => {
    expect(shapeText({ kind: 'text', text: 'x'.repeat(40) })!.text).toHaveLength(30);
  });
});

describe('titles and file names', () => {
  it.each([
    [{ kind: 'diagram', title: '  Area  ', template: 'area_model' }, 'Area'],
    [{ kind: 'diagram', title: '', template: 'unit_circle' }, 'Unit circle'],
    [{ kind: 'illustration', title: ' ', shapes: [] }, 'Drawing'],
  ] as const)('%o is titled %s', (drawing, title) => expect(drawingTitle(drawing)).toBe(title));

  const at = new Date(2026, 3, 3, 9, 5);
  it.each([
    ['Area: 23 × 14', 'Area 23 × 14 2026-04-03 09.05.png'],
    ['\\/:*? "<>|', 'Zolt drawing 2026-04-03 09.05.png'],
    ['a'.repeat(70), `${'a'.repeat(60)} 2026-04-03 09.05.png`],
    ['  two   spaces\tand tab ', 'two spaces and tab 2026-04-03 09.05.png'],
  ])('%s saves as %s', (title, name) => expect(drawingFileName(title, at)).toBe(name));
});
