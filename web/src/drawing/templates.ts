// The maths templates of a diagram: each turns its parameters into a title and
// a list of shapes on a 520 × 420 canvas, every shape tagged with the part it
// is revealed under.
import { parseExpression } from './expression';

export const DIAGRAM_W = 520;
export const DIAGRAM_H = 420;

export type Fill = 'tint' | 'clay' | 'ink';
type Shape<K extends string, F> = { part: string; kind: K } & F;
export type DiagramShape =
  | Shape<'line', { x1: number; y1: number; x2: number; y2: number; weight?: number; arrow?: boolean; dash?: boolean }>
  | Shape<'path', { d: string; weight?: number; arrow?: boolean; fill?: Fill }>
  | Shape<'rect', { x: number; y: number; w: number; h: number; fill?: Fill }>
  | Shape<'circle', { cx: number; cy: number; r: number; fill?: Fill }>
  | Shape<'text', { x: number; y: number; text: string; size: number; anchor?: 'start' | 'middle' | 'end'; strong?: boolean; rotate?: number }>;

export type Diagram = { title: string; shapes: DiagramShape[] };
export type Params = Record<string, unknown>;

/** A value rounded to two decimals: whole without decimals, else at most two. */
export function numberText(v: number): string {
  const r = Math.round(v * 100) / 100;
  if (Number.isInteger(r)) return String(r === 0 ? 0 : r);
  return r.toFixed(2).replace(/0$/, '');
}

/** A parameter as a finite number, or undefined; null and "" count as 0. */
function num(v: unknown): number | undefined {
  if (v === null || v === '') return 0;
  if (typeof v !== 'number' && typeof v !== 'string') return undefined;
  const n = Number(v);
  return Number.isFinite(n) ? n : undefined;
}
const param = (params: Params, key: string, fallback: number) => num(params[key]) ?? fallback;
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const labelText = (v: unknown): string => (typeof v === 'string' ? v.trim() : '');
const cut = (text: string, n: number) => Array.from(text).slice(0, n).join('');
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const d1 = (v: number) => (Math.round(v * 10) / 10).toString();

/** 1, 2, 5 or 10 times a power of ten, the smallest not below t. */
export function nice(t: number): number {
  const power = 10 ** Math.floor(Math.log10(Math.max(t, 1e-9)));
  const q = t / power;
  return (q <= 1 ? 1 : q <= 2 ? 2 : q <= 5 ? 5 : 10) * power;
}

function pythagoras(params: Params): Diagram {
  const a = Math.max(0.1, param(params, 'a', 3));
  const b = Math.max(0.1, param(params, 'b', 4));
  const c = Math.sqrt(a * a + b * b);
  const o = Math.min((DIAGRAM_W - 52) / (a + 2 * b), (DIAGRAM_H - 52) / (2 * a + b));
  const width = (a + 2 * b) * o;
  const height = (2 * a + b) * o;
  const F = { x: (DIAGRAM_W - width) / 2 + b * o, y: (DIAGRAM_H - height) / 2 + (a + b) * o };
  const G = { x: F.x + a * o, y: F.y };
  const X = { x: F.x, y: F.y - b * o };
  const S = { x: b * o, y: -a * o };
  const theta = (Math.atan2(G.y - X.y, G.x - X.x) * 180) / Math.PI;
  const M = { x: (X.x + G.x) / 2, y: (X.y + G.y) / 2 };
  const sl = Math.hypot(S.x, S.y);
  const N = { x: S.x / sl, y: S.y / sl };
  const z = Math.min(16, 0.6 * o);
  const P = clamp(0.9 * o, 18, 30);
  const D = Math.max(16, Math.min(P, 0.42 * Math.min(a, b) * o));
  const C = Number.isInteger(Math.round(c * 1000) / 1000) ? numberText(c) : `√${numberText(a * a + b * b)}`;
  const p = (q: { x: number; y: number }) => `${d1(q.x)} ${d1(q.y)}`;
  const square = (v: number) => `${numberText(v)}² = ${numberText(v * v)}`;
  return {
    title: 'Pythagoras',
    shapes: [
      { part: 'triangle', kind: 'path', d: `M${p(F)} L${p(G)} L${p(X)} Z`, weight: 3 },
      {
        part: 'right_angle',
        kind: 'path',
        d: `M${p({ x: F.x + z, y: F.y })} L${p({ x: F.x + z, y: F.y - z })} L${p({ x: F.x, y: F.y - z })}`,
      },
      { part: 'side_a', kind: 'text', x: (F.x + G.x) / 2, y: F.y - 10, text: numberText(a), size: D, anchor: 'middle', strong: true },
      { part: 'side_b', kind: 'text', x: F.x + 12, y: (F.y + X.y) / 2 + 8, text: numberText(b), size: D, anchor: 'start', strong: true },
      { part: 'side_c', kind: 'line', x1: X.x, y1: X.y, x2: G.x, y2: G.y, weight: 5 },
      { part: 'square_a', kind: 'rect', x: F.x, y: F.y, w: a * o, h: a * o, fill: 'tint' },
      { part: 'square_a', kind: 'text', x: F.x + (a * o) / 2, y: F.y + (a * o) / 2 + 8, text: square(a), size: 0.85 * P, anchor: 'middle' },
      { part: 'square_b', kind: 'rect', x: F.x - b * o, y: X.y, w: b * o, h: b * o, fill: 'tint' },
      { part: 'square_b', kind: 'text', x: F.x - (b * o) / 2, y: X.y + (b * o) / 2 + 8, text: square(b), size: 0.85 * P, anchor: 'middle' },
      {
        part: 'square_c',
        kind: 'path',
        d: `M${p(X)} L${p(G)} L${p({ x: G.x + S.x, y: G.y + S.y })} L${p({ x: X.x + S.x, y: X.y + S.y })} Z`,
        fill: 'tint',
      },
      {
        part: 'square_c',
        kind: 'text',
        x: M.x + N.x * 0.62 * c * o,
        y: M.y + N.y * 0.62 * c * o + 8,
        text: `${C}² = ${numberText(a * a + b * b)}`,
        size: 0.85 * P,
        anchor: 'middle',
        rotate: theta,
      },
      {
        part: 'equation',
        kind: 'text',
        x: M.x + N.x * 28,
        y: M.y + N.y * 28 + 8,
        text: `${numberText(a)}² + ${numberText(b)}² = ${C}²`,
        size: P,
        anchor: 'middle',
        rotate: theta,
        strong: true,
      },
    ],
  };
}

function numberLine(params: Params): Diagram {
  const min = param(params, 'min', 0);
  const max = Math.max(param(params, 'max', 10), min + 1);
  const n = max - min;
  let step = param(params, 'step', 0);
  if (!(step > 0) || n / step > 20) step = nice(n / 10);
  const u = (v: number) => 40 + ((v - min) / n) * 440;
  const shapes: DiagramShape[] = [{ part: 'line', kind: 'line', x1: 24, y1: 252, x2: 496, y2: 252, arrow: true, weight: 3 }];
  for (let v = Math.ceil(min / step) * step; v <= max + 1e-9; v += step) {
    shapes.push({ part: 'ticks', kind: 'line', x1: u(v), y1: 243, x2: u(v), y2: 261 });
    shapes.push({ part: 'ticks', kind: 'text', x: u(v), y: 286, text: numberText(v), size: 20, anchor: 'middle' });
  }
  for (const v of list(params.points).filter(finite).slice(0, 6)) {
    shapes.push({ part: 'points', kind: 'circle', cx: u(v), cy: 252, r: 7, fill: 'ink' });
    shapes.push({ part: 'points', kind: 'text', x: u(v), y: 232, text: numberText(v), size: 24, anchor: 'middle', strong: true });
  }
  for (const jump of list(params.jumps).slice(0, 5)) {
    if (!Array.isArray(jump) || jump.length < 2 || !finite(jump[0]) || !finite(jump[1])) continue;
    const [from, to] = jump as number[];
    const c = u(from);
    const e = u(to);
    const m = Math.min(110, 30 + 0.35 * Math.abs(e - c));
    shapes.push({ part: 'jumps', kind: 'path', d: `M${d1(c)} 246 Q${d1((c + e) / 2)} ${d1(252 - 2 * m)} ${d1(e)} 246`, arrow: true });
    shapes.push({
      part: 'jumps',
      kind: 'text',
      x: (c + e) / 2,
      y: 252 - m - 10,
      text: `${to >= from ? '+' : '\u2212'}${numberText(Math.abs(to - from))}`,
      size: 22,
      anchor: 'middle',
      strong: true,
    });
  }
  const label = labelText(params.label);
  if (label) shapes.push({ part: 'label', kind: 'text', x: 260, y: 44, text: cut(label, 40), size: 26, anchor: 'middle', strong: true });
  return { title: 'Number line', shapes };
}

function fractionBar(params: Params): Diagram {
  const shapes: DiagramShape[] = [];
  const bar = (numerator: number, denominator: number, y: number, compare: boolean) => {
    const u = clamp(Math.round(denominator), 1, 24);
    const p = clamp(Math.round(numerator), 0, u);
    const part = (name: string) => (compare ? 'compare' : name);
    const cell = 350 / u;
    shapes.push({ part: part('bar'), kind: 'rect', x: 50, y, w: 350, h: 70 });
    for (let k = 1; k < u; k++) shapes.push({ part: part('divisions'), kind: 'line', x1: 50 + k * cell, y1: y, x2: 50 + k * cell, y2: y + 70 });
    for (let k = 0; k < p; k++) shapes.push({ part: part('shaded'), kind: 'rect', x: 50 + k * cell + 3, y: y + 3, w: cell - 6, h: 64, fill: 'clay' });
    shapes.push({ part: part('label'), kind: 'text', x: 424, y: y + 47, text: `${p}/${u}`, size: 34, anchor: 'start', strong: true });
  };
  bar(param(params, 'numerator', 1), param(params, 'denominator', 2), 110, false);
  const compare = params.compare;
  if (compare && typeof compare === 'object' && !Array.isArray(compare)) {
    const c = compare as Params;
    bar(param(c, 'numerator', 1), param(c, 'denominator', 2), 250, true);
  }
  const label = labelText(params.label);
  if (label) shapes.push({ part: 'label', kind: 'text', x: 260, y: 60, text: cut(label, 40), size: 24, anchor: 'middle' });
  return { title: 'Fraction', shapes };
}

type Box = { x0: number; y0: number; x1: number; y1: number };
const overlaps = (a: Box, b: Box) => a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;

/** Label positions for the graph's points, placed in order around the occupied boxes and the curve. */
export function placeLabels(
  points: readonly { x: number; y: number; text: string }[],
  occupied: readonly Box[],
  curve: readonly { x: number; y: number }[],
): { x: number; y: number; far: boolean; box: Box }[] {
  const taken = [...occupied];
  const placed: { x: number; y: number; far: boolean; box: Box }[] = [];
  const h = 20;
  for (const p of points) {
    const a = p.text.length * 20 * 0.56;
    let best: { x: number; y: number; far: boolean; box: Box } | undefined;
    let bestScore = Infinity;
    let number = 0;
    for (const s of [12, 34, 60, 90]) {
      const candidates: [number, number][] = [
        [p.x - a / 2, p.y - s - 4],
        [p.x - a / 2, p.y + s + h],
        [p.x + s, p.y + h / 3],
        [p.x - s - a, p.y + h / 3],
        [p.x + 0.8 * s, p.y - 0.8 * s],
        [p.x - 0.8 * s - a, p.y - 0.8 * s],
        [p.x + 0.8 * s, p.y + 0.8 * s + h],
        [p.x - 0.8 * s - a, p.y + 0.8 * s + h],
      ];
      for (const [cx, cy] of candidates) {
        const box = { x0: cx - 3, y0: cy - 0.85 * h, x1: cx + a + 3, y1: cy + 0.3 * h };
        let score = number;
        if (box.x0 < 2 || box.x1 > 518 || box.y0 < 46 || box.y1 > 418) score += 1_000_000;
        for (const t of taken) if (overlaps(box, t)) score += 10_000;
        let inside = 0;
        for (const q of curve) {
          if (inside >= 20) break;
          if (q.x > box.x0 && q.x < box.x1 && q.y > box.y0 && q.y < box.y1) inside++;
        }
        score += 40 * inside;
        if (score < bestScore) {
          bestScore = score;
          best = { x: cx, y: cy, far: s > 12, box };
        }
        number++;
      }
    }
    placed.push(best!);
    taken.push(best!.box);
  }
  return placed;
}

function functionGraph(params: Params): Diagram {
  const expression = params.expression === undefined || params.expression === null ? 'x' : String(params.expression);
  const f = parseExpression(expression);
  let xmin = param(params, 'xmin', -5);
  let xmax = param(params, 'xmax', 5);
  if (!(xmax > xmin)) [xmin, xmax] = [-5, 5];
  const samples: { x: number; v: number }[] = [];
  if (f) {
    for (let k = 0; k <= 160; k++) {
      const x = xmin + ((xmax - xmin) * k) / 160;
      const v = f(x);
      if (Number.isFinite(v)) samples.push({ x, v });
    }
  }
  let lo = -5;
  let hi = 5;
  if (samples.length) {
    const sorted = samples.map((s) => s.v).sort((p, q) => p - q);
    lo = sorted[Math.floor(0.02 * sorted.length)];
    hi = sorted[Math.ceil(0.98 * sorted.length) - 1];
  }
  lo = Math.min(lo, 0);
  hi = Math.max(hi, 0);
  if (hi - lo < 1e-6) {
    lo -= 1;
    hi += 1;
  }
  const pad = 0.08 * (hi - lo);
  lo -= pad;
  hi += pad;
  const X = (x: number) => 50 + ((x - xmin) / (xmax - xmin)) * 446;
  const Y = (v: number) => 380 - ((v - lo) / (hi - lo)) * 330;
  const ax = X(clamp(0, xmin, xmax));
  const ay = Y(clamp(0, lo, hi));
  const shapes: DiagramShape[] = [
    { part: 'axes', kind: 'line', x1: 40, y1: ay, x2: 496, y2: ay, arrow: true, weight: 2.5 },
    { part: 'axes', kind: 'line', x1: ax, y1: 390, x2: ax, y2: 40, arrow: true, weight: 2.5 },
    { part: 'axes', kind: 'text', x: 492, y: ay + 26, text: 'x', size: 22, anchor: 'end' },
    { part: 'axes', kind: 'text', x: ax - 10, y: 50, text: 'y', size: 22, anchor: 'end' },
  ];
  const occupied: Box[] = [];
  const g = nice((xmax - xmin) / 8);
  for (let x = Math.ceil(xmin / g) * g; x <= xmax + 1e-9; x += g) {
    if (Math.abs(x) < 1e-9) continue;
    shapes.push({ part: 'grid', kind: 'line', x1: X(x), y1: 50, x2: X(x), y2: 380, weight: 1, dash: true });
    shapes.push({ part: 'grid', kind: 'text', x: X(x), y: ay + 22, text: numberText(x), size: 16, anchor: 'middle' });
    occupied.push({ x0: X(x) - 14, y0: ay + 22 - 16, x1: X(x) + 14, y1: ay + 22 + 4 });
  }
  const curve: { x: number; y: number }[] = [];
  let d = '';
  let pen = false;
  for (const s of samples) {
    if (s.v < lo || s.v > hi) {
      pen = false;
      continue;
    }
    const q = { x: X(s.x), y: Y(s.v) };
    curve.push(q);
    d += `${d ? ' ' : ''}${pen ? 'L' : 'M'}${d1(q.x)} ${d1(q.y)}`;
    pen = true;
  }
  if (d) shapes.push({ part: 'curve', kind: 'path', d, weight: 3.5 });
  const pts: { x: number; y: number; text: string }[] = [];
  for (const entry of list(params.points).slice(0, 5)) {
    if (!Array.isArray(entry) || entry.length < 2 || !finite(entry[0]) || !finite(entry[1])) continue;
    const q = { x: X(entry[0]), y: Y(entry[1]) };
    pts.push({ ...q, text: `(${numberText(entry[0])}, ${numberText(entry[1])})` });
    occupied.push({ x0: q.x - 9, y0: q.y - 9, x1: q.x + 9, y1: q.y + 9 });
  }
  const labels = placeLabels(pts, occupied, curve);
  pts.forEach((q, k) => {
    shapes.push({ part: 'points', kind: 'circle', cx: q.x, cy: q.y, r: 6, fill: 'ink' });
    const l = labels[k];
    shapes.push({ part: 'points', kind: 'text', x: l.x, y: l.y, text: q.text, size: 20, anchor: 'start' });
    if (l.far) {
      const nx = clamp(q.x, l.box.x0, l.box.x1);
      const ny = clamp(q.y, l.box.y0, l.box.y1);
      shapes.push({ part: 'points', kind: 'line', x1: q.x, y1: q.y, x2: nx, y2: ny, weight: 1 });
    }
  });
  const label = labelText(params.label) || `y = ${expression}`;
  shapes.push({ part: 'label', kind: 'text', x: 58, y: 34, text: cut(label, 40), size: 26, anchor: 'start', strong: true });
  return { title: 'Graph', shapes };
}

function unitCircle(params: Params): Diagram {
  const e = param(params, 'angle', 45);
  const r = (e * Math.PI) / 180;
  const P = { x: 240 + 150 * Math.cos(r), y: 220 - 150 * Math.sin(r) };
  const large = ((e % 360) + 360) % 360 > 180 ? 1 : 0;
  const cosRight = Math.cos(r) >= 0;
  return {
    title: 'Unit circle',
    shapes: [
      { part: 'circle', kind: 'circle', cx: 240, cy: 220, r: 150 },
      { part: 'axes', kind: 'line', x1: 66, y1: 220, x2: 414, y2: 220, arrow: true },
      { part: 'axes', kind: 'line', x1: 240, y1: 394, x2: 240, y2: 46, arrow: true },
      { part: 'radius', kind: 'line', x1: 240, y1: 220, x2: P.x, y2: P.y, weight: 3 },
      { part: 'radius', kind: 'circle', cx: P.x, cy: P.y, r: 6, fill: 'ink' },
      {
        part: 'radius',
        kind: 'text',
        x: (240 + P.x) / 2 - 14 * Math.sin(r),
        y: (220 + P.y) / 2 - 14 * Math.cos(r),
        text: '1',
        size: 22,
        anchor: 'middle',
      },
      {
        part: 'angle',
        kind: 'path',
        d: `M278 220 A38 38 0 ${large} 0 ${d1(240 + 38 * Math.cos(r))} ${d1(220 - 38 * Math.sin(r))}`,
      },
      {
        part: 'angle',
        kind: 'text',
        x: 240 + 60 * Math.cos(r / 2),
        y: 220 - 60 * Math.sin(r / 2) + 8,
        text: 'θ',
        size: 24,
        anchor: 'middle',
        strong: true,
      },
      { part: 'cos', kind: 'line', x1: 240, y1: 221, x2: P.x, y2: 221, weight: 4 },
      {
        part: 'cos',
        kind: 'text',
        x: (240 + P.x) / 2,
        y: Math.sin(r) >= 0 ? 250 : 206,
        text: `cos θ = ${numberText(Math.cos(r))}`,
        size: 20,
        anchor: 'middle',
      },
      { part: 'sin', kind: 'line', x1: P.x, y1: 220, x2: P.x, y2: P.y, weight: 4, dash: true },
      {
        part: 'sin',
        kind: 'text',
        x: cosRight ? P.x + 12 : P.x - 12,
        y: (220 + P.y) / 2 + 6,
        text: `sin θ = ${numberText(Math.sin(r))}`,
        size: 20,
        anchor: cosRight ? 'start' : 'end',
      },
      { part: 'label', kind: 'text', x: 24, y: 40, text: `θ = ${numberText(e)}°`, size: 28, anchor: 'start', strong: true },
    ],
  };
}

/**
 * Place-value parts, largest first, at most three; a factor with more non-zero
 * digits folds the rest into its last part so the parts still add up.
 */
export function splitPlaces(v: number): number[] {
  const w = Math.round(Math.abs(v));
  if (w < 10) return [w];
  const digits = String(w);
  const parts: number[] = [];
  for (let k = 0; k < digits.length; k++) {
    const part = Number(digits[k]) * 10 ** (digits.length - 1 - k);
    if (part !== 0) parts.push(part);
  }
  if (parts.length <= 3) return parts;
  return [parts[0], parts[1], parts.slice(2).reduce((s, p) => s + p, 0)];
}

function areaModel(params: Params): Diagram {
  const a = Math.max(1, Math.round(param(params, 'a', 23)));
  const b = Math.max(1, Math.round(param(params, 'b', 14)));
  const cols = splitPlaces(a);
  const rows = splitPlaces(b);
  const weights = (parts: number[], whole: number) => {
    const w = parts.map((p) => Math.max(0.22, p / whole));
    const sum = w.reduce((s, v) => s + v, 0);
    return w.map((v) => v / sum);
  };
  const colW = weights(cols, a).map((v) => v * 410);
  const rowH = weights(rows, b).map((v) => v * 250);
  const shapes: DiagramShape[] = [{ part: 'rect', kind: 'rect', x: 70, y: 70, w: 410, h: 250 }];
  const colX: number[] = [];
  let x = 70;
  cols.forEach((part, k) => {
    colX.push(x);
    if (k > 0) shapes.push({ part: 'split', kind: 'line', x1: x, y1: 70, x2: x, y2: 320 });
    shapes.push({ part: 'split', kind: 'text', x: x + colW[k] / 2, y: 56, text: numberText(part), size: 22, anchor: 'middle', strong: true });
    x += colW[k];
  });
  const rowY: number[] = [];
  let y = 70;
  rows.forEach((part, k) => {
    rowY.push(y);
    if (k > 0) shapes.push({ part: 'split', kind: 'line', x1: 70, y1: y, x2: 480, y2: y });
    shapes.push({ part: 'split', kind: 'text', x: 58, y: y + rowH[k] / 2 + 8, text: numberText(part), size: 22, anchor: 'end', strong: true });
    y += rowH[k];
  });
  const products: number[] = [];
  rows.forEach((rp, r) =>
    cols.forEach((cp, c) => {
      products.push(rp * cp);
      shapes.push({
        part: 'partials',
        kind: 'text',
        x: colX[c] + colW[c] / 2,
        y: rowY[r] + rowH[r] / 2 + 8,
        text: numberText(rp * cp),
        size: 22,
        anchor: 'middle',
      });
    }),
  );
  const sum = products.reduce((s, p) => s + p, 0);
  shapes.push({
    part: 'total',
    kind: 'text',
    x: 260,
    y: 370,
    text: `${a} × ${b} = ${products.map(numberText).join(' + ')} = ${numberText(sum)}`,
    size: 24,
    anchor: 'middle',
    strong: true,
  });
  return { title: 'Area model', shapes };
}

function working(params: Params): Diagram {
  const lines = list(params.lines)
    .slice(0, 6)
    .map((v) => cut(String(v ?? '').replace(/\^2/g, '²').replace(/\^3/g, '³'), 44));
  const r = Math.min(64, 360 / Math.max(1, lines.length));
  return {
    title: 'Working',
    shapes: lines.map((text, k) => ({
      part: `line${k + 1}`,
      kind: 'text',
      x: 36,
      y: 60 + k * r,
      text,
      size: Math.min(34, 0.62 * r),
      anchor: 'start',
      strong: k === lines.length - 1,
    })),
  };
}

const TEMPLATES: Readonly<Record<string, (params: Params) => Diagram>> = {
  pythagoras,
  number_line: numberLine,
  fraction_bar: fractionBar,
  function_graph: functionGraph,
  unit_circle: unitCircle,
  area_model: areaModel,
  working,
};

const memo = new Map<string, Diagram>();

/** A template's title and shapes, worked out once per template and parameters. */
export function templateShapes(template: string, params: Params | undefined): Diagram {
  const name = Object.prototype.hasOwnProperty.call(TEMPLATES, template) ? template : 'pythagoras';
  const p = params && typeof params === 'object' ? params : {};
  let key: string;
  try {
    key = `${name}\u0000${JSON.stringify(p)}`;
  } catch {
    return TEMPLATES[name](p);
  }
  let diagram = memo.get(key);
  if (!diagram) {
    diagram = TEMPLATES[name](p);
    if (memo.size > 64) memo.clear();
    memo.set(key, diagram);
  }
  return diagram;
}
