// The overlay page's coordinate model: the display origin and scale from the
// page query, the conversion of native global points into page pixels, and the
// key that names this overlay on the stage channel.

export type Point = { x: number; y: number };
export type Rect = { x: number; y: number; w: number; h: number };

export type PageParams = {
  /** The display's origin in native global coordinates; NaN when not a number. */
  ox: number;
  oy: number;
  /** Native units per page pixel. */
  scale: number;
  /** The camera notch in page pixels, 0 without one. */
  nw: number;
  nh: number;
};

const number = (text: string | null): number => (text === null || text.trim() === '' ? NaN : Number(text));

/** Reads the page parameters; `dpr` stands in for a missing scale. */
export function readParams(query: URLSearchParams, dpr: number | undefined): PageParams {
  const origin = (key: string) => (query.has(key) ? number(query.get(key)) : 0);
  const size = (key: string) => {
    const v = number(query.get(key));
    return Number.isFinite(v) ? v : 0;
  };
  let scale: number;
  if (!query.has('scale')) scale = dpr && Number.isFinite(dpr) && dpr > 0 ? dpr : 1;
  else {
    const v = number(query.get('scale'));
    scale = Number.isFinite(v) && v !== 0 ? v : 1;
  }
  return { ox: origin('ox'), oy: origin('oy'), scale, nw: size('nw'), nh: size('nh') };
}

export const toLocal = (p: PageParams, x: number, y: number): Point => ({
  x: (x - p.ox) / p.scale,
  y: (y - p.oy) / p.scale,
});

export const rectToLocal = (p: PageParams, r: Rect): Rect => ({
  ...toLocal(p, r.x, r.y),
  w: r.w / p.scale,
  h: r.h / p.scale,
});

/** Inclusive on every edge; a point made of NaN is on no display. */
export const onDisplay = (pt: Point, width: number, height: number): boolean =>
  pt.x >= 0 && pt.x <= width && pt.y >= 0 && pt.y <= height;

export const stageKey = (p: PageParams): string => `${p.ox},${p.oy}`;
