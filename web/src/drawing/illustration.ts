// Illustrations: shapes in a 0 … 100 box, read defensively from the backend's
// description and turned into one SVG path each.

export type IllustrationShape = { kind?: unknown; id?: unknown; fill?: unknown; [key: string]: unknown };

export const clampCoord = (v: unknown, fallback: number): number =>
  typeof v === 'number' && Number.isFinite(v) ? Math.min(110, Math.max(-10, v)) : fallback;

type Pt = { x: number; y: number };

/** The shape's points, read in pairs, at most 60. */
export function readPoints(v: unknown): Pt[] {
  if (!Array.isArray(v)) return [];
  const out: Pt[] = [];
  for (let k = 0; k + 1 < v.length && out.length < 60; k += 2) out.push({ x: clampCoord(v[k], 0), y: clampCoord(v[k + 1], 0) });
  return out;
}

const n = (v: number) => String(Math.round(v * 100) / 100);
const joined = (points: Pt[]) => points.map((p, k) => `${k ? 'L' : 'M'}${n(p.x)} ${n(p.y)}`).join(' ');

function curve(points: Pt[]): string {
  let d = `M${n(points[0].x)} ${n(points[0].y)}`;
  for (let i = 0; i + 1 < points.length; i++) {
    const p0 = points[Math.max(0, i - 1)];
    const p1 = points[i];
    const p2 = points[i + 1];
    const p3 = points[Math.min(points.length - 1, i + 2)];
    const c1 = { x: p1.x + (p2.x - p0.x) / 6, y: p1.y + (p2.y - p0.y) / 6 };
    const c2 = { x: p2.x - (p3.x - p1.x) / 6, y: p2.y - (p3.y - p1.y) / 6 };
    d += ` C${c1.x.toFixed(2)} ${c1.y.toFixed(2)} ${c2.x.toFixed(2)} ${c2.y.toFixed(2)} ${n(p2.x)} ${n(p2.y)}`;
  }
  return d;
}

const ellipse = (cx: number, cy: number, rx: number, ry: number) =>
  `M${n(cx - rx)} ${n(cy)} A${n(rx)} ${n(ry)} 0 1 0 ${n(cx + rx)} ${n(cy)} A${n(rx)} ${n(ry)} 0 1 0 ${n(cx - rx)} ${n(cy)} Z`;

/** The shape's path, or undefined for texts, unknown kinds and too few points. */
export function shapePath(s: IllustrationShape): string | undefined {
  const c = (key: string, fallback: number) => clampCoord(s[key], fallback);
  switch (s.kind) {
    case 'line':
    case 'polyline': {
      const p = readPoints(s.points);
      return p.length >= 2 ? joined(p) : undefined;
    }
    case 'polygon': {
      const p = readPoints(s.points);
      return p.length >= 3 ? `${joined(p)} Z` : undefined;
    }
    case 'curve': {
      const p = readPoints(s.points);
      return p.length >= 2 ? curve(p) : undefined;
    }
    case 'circle':
      return ellipse(c('cx', 50), c('cy', 50), c('r', 10), c('r', 10));
    case 'ellipse':
      return ellipse(c('cx', 50), c('cy', 50), c('rx', 10), c('ry', 6));
    case 'rect': {
      const x = c('x', 0);
      const y = c('y', 0);
      const w = c('w', 10);
      const h = c('h', 10);
      return `M${n(x)} ${n(y)} L${n(x + w)} ${n(y)} L${n(x + w)} ${n(y + h)} L${n(x)} ${n(y + h)} Z`;
    }
    case 'arc': {
      const cx = c('cx', 50);
      const cy = c('cy', 50);
      const r = c('r', 10);
      const finite = (v: unknown, fallback: number) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);
      const start = finite(s.start, 0);
      const end = finite(s.end, 180);
      const rad = (deg: number) => (deg * Math.PI) / 180;
      const large = Math.abs(end - start) > 180 ? 1 : 0;
      return (
        `M${n(cx + r * Math.cos(rad(start)))} ${n(cy + r * Math.sin(rad(start)))} ` +
        `A${n(r)} ${n(r)} 0 ${large} 1 ${n(cx + r * Math.cos(rad(end)))} ${n(cy + r * Math.sin(rad(end)))}`
      );
    }
    default:
      return undefined;
  }
}

/** A text shape's position and its first 30 characters, or undefined for other kinds. */
export function shapeText(s: IllustrationShape): { x: number; y: number; text: string } | undefined {
  if (s.kind !== 'text') return undefined;
  const text = typeof s.text === 'string' ? s.text : s.text === undefined || s.text === null ? '' : String(s.text);
  return { x: clampCoord(s.x, 0), y: clampCoord(s.y, 0), text: Array.from(text).slice(0, 30).join('') };
}

/** The reveal name of a shape: its id, else its position in the list. */
export const shapeId = (s: IllustrationShape, index: number): string =>
  s.id === undefined || s.id === null ? String(index) : String(s.id);
