// The shapes of the ink marks, as pure functions of the mark and the page: a
// curved arrow to a control, a pen loop around it, a highlight with a badge,
// an underline and a tick. The layer only draws what these return.
import type { Point, Rect } from '../overlay/coords';

export type InkMark =
  | { kind: 'arrow'; id: string; from: Point; box: Rect; ping?: boolean }
  | { kind: 'circle'; id: string; box: Rect }
  | { kind: 'highlight'; id: string; box: Rect; n?: number }
  | { kind: 'underline'; id: string; box: Rect }
  | { kind: 'tick'; id: string; at: Point };

const d1 = (v: number) => {
  const text = v.toFixed(1);
  return text === '-0.0' ? '0.0' : text;
};
const pt = (p: Point) => `${d1(p.x)} ${d1(p.y)}`;
const polyline = (points: readonly Point[]) => points.map((p, k) => `${k ? 'L' : 'M'}${pt(p)}`).join(' ');

/** The point 6 px outside the middle of the box's side nearest to `from`; top wins a tie, then bottom, left, right. */
export function anchorOn(box: Rect, from: Point): Point {
  const cx = box.x + box.w / 2;
  const cy = box.y + box.h / 2;
  const candidates: Point[] = [
    { x: cx, y: box.y - 6 },
    { x: cx, y: box.y + box.h + 6 },
    { x: box.x - 6, y: cy },
    { x: box.x + box.w + 6, y: cy },
  ];
  let best = candidates[0];
  let bestDist = Infinity;
  for (const c of candidates) {
    const d = Math.hypot(c.x - from.x, c.y - from.y);
    if (d < bestDist) {
      best = c;
      bestDist = d;
    }
  }
  return best;
}

export type ArrowGeometry = {
  shaft: string;
  head: string;
  /** Length of the sampled shaft in page pixels. */
  length: number;
  shaftMs: number;
  headDelay: number;
  headMs: number;
  centre: Point;
  ring: number;
};

export function arrowGeometry(from: Point, box: Rect): ArrowGeometry {
  const to = anchorOn(box, from);
  const ctrl = {
    x: (from.x + to.x) / 2 + 0.22 * (to.y - from.y),
    y: (from.y + to.y) / 2 - 0.22 * (to.x - from.x),
  };
  const samples: Point[] = [];
  for (let k = 0; k <= 24; k++) {
    const t = k / 24;
    const v = 1 - t;
    samples.push({
      x: v * v * from.x + 2 * v * t * ctrl.x + t * t * to.x,
      y: v * v * from.y + 2 * v * t * ctrl.y + t * t * to.y,
    });
  }
  let length = 0;
  for (let k = 1; k < samples.length; k++)
    length += Math.hypot(samples[k].x - samples[k - 1].x, samples[k].y - samples[k - 1].y);
  const tip = samples[samples.length - 1];
  const back = samples[Math.max(0, samples.length - 4)];
  const angle = Math.atan2(tip.y - back.y, tip.x - back.x);
  const barb = (a: number): Point => ({ x: tip.x + 13 * Math.cos(a), y: tip.y + 13 * Math.sin(a) });
  const shaftMs = Math.min(520, 220 + 0.8 * length);
  return {
    shaft: polyline(samples),
    head: polyline([barb(angle + 0.82 * Math.PI), tip, barb(angle - 0.82 * Math.PI)]),
    length,
    shaftMs,
    headDelay: shaftMs - 40,
    headMs: 140,
    centre: { x: box.x + box.w / 2, y: box.y + box.h / 2 },
    ring: ringRadius(box),
  };
}

export const ringRadius = (box: Rect): number => Math.max(14, Math.min(34, 0.6 * Math.max(box.w, box.h)));

/** A loop a little larger than the box, a full turn and 7 % more so its ends overlap. */
export function circlePath(box: Rect): string {
  const c = { x: box.x + box.w / 2, y: box.y + box.h / 2 };
  const rx = box.w / 2 + Math.max(8, 0.35 * box.h);
  const ry = box.h / 2 + Math.max(7, 0.3 * box.h);
  const points: Point[] = [];
  for (let m = 0; m <= 40; m++) {
    const k = -0.62 * Math.PI + (2 * Math.PI * 1.07 * m) / 40;
    const f = 1 + 0.025 * Math.sin(3 * k + 0.8) + 0.015 * Math.sin(7 * k);
    points.push({ x: c.x + rx * f * Math.cos(k), y: c.y + ry * f * Math.sin(k) });
  }
  return polyline(points);
}

export type HighlightGeometry = { box: Rect; radius: number; outline: string; badge: Point };

export function highlightGeometry(box: Rect, pageWidth: number, pageHeight: number): HighlightGeometry {
  const x = Math.max(0, box.x - 3);
  const y = Math.max(0, box.y - 3);
  const right = Math.min(pageWidth, box.x + box.w + 3);
  const bottom = Math.min(pageHeight, box.y + box.h + 3);
  const g = { x, y, w: right - x, h: bottom - y };
  const r = Math.min(10, 0.25 * Math.min(g.w, g.h));
  const outline =
    `M${pt({ x: x + r, y })} L${pt({ x: right - r, y })} Q${pt({ x: right, y })} ${pt({ x: right, y: y + r })} ` +
    `L${pt({ x: right, y: bottom - r })} Q${pt({ x: right, y: bottom })} ${pt({ x: right - r, y: bottom })} ` +
    `L${pt({ x: x + r, y: bottom })} Q${pt({ x, y: bottom })} ${pt({ x, y: bottom - r })} ` +
    `L${pt({ x, y: y + r })} Q${pt({ x, y })} ${pt({ x: x + r, y })} Z`;
  return { box: g, radius: r, outline, badge: { x: Math.max(12, g.x - 2), y: Math.max(12, g.y + g.h / 2) } };
}

export function underlinePath(box: Rect): string {
  const y = box.y + box.h + 4;
  const right = box.x + box.w;
  return `M${pt({ x: box.x, y })} Q${pt({ x: (box.x + right) / 2, y: y + 3 })} ${pt({ x: right, y: y - 1 })}`;
}

export const tickPath = (at: Point): string =>
  polyline([
    { x: at.x - 9, y: at.y },
    { x: at.x - 2, y: at.y + 8 },
    { x: at.x + 12, y: at.y - 9 },
  ]);

/** Stroke durations in milliseconds. */
export const INK_MS = { circle: 560, highlight: 520, underline: 380, tick: 260 } as const;
