import { describe, expect, it } from 'vitest';
import { anchorOn, arrowGeometry, highlightGeometry, ringRadius } from './geometry';

describe('arrow', () => {
  const box = { x: 100, y: 100, w: 40, h: 40 };
  it.each([
    // Equally far from the top (120, 94) and the left (94, 120) anchors.
    [{ x: 50, y: 50 }, { x: 120, y: 94 }],
    [{ x: 120, y: 400 }, { x: 120, y: 146 }],
    [{ x: 0, y: 120 }, { x: 94, y: 120 }],
    [{ x: 400, y: 121 }, { x: 146, y: 120 }],
  ])('from %o ends at %o', (from, anchor) => {
    expect(anchorOn(box, from)).toEqual(anchor);
  });

  it.each([
    // A shaft along a straight-ish path: length comes from the sampled curve.
    [500, 520, 480],
    [100, 300, 260],
  ])('a shaft near %i px draws in %i ms, the head from %i ms', (length, ms, headDelay) => {
    // Find a start whose sampled shaft has the wanted length.
    let lo = 0;
    let hi = 2000;
    let g = arrowGeometry({ x: 0, y: 0 }, box);
    for (let k = 0; k < 60; k++) {
      const mid = (lo + hi) / 2;
      g = arrowGeometry({ x: 120, y: 94 - mid }, box);
      if (g.length < length) lo = mid;
      else hi = mid;
    }
    expect(g.length).toBeCloseTo(length, 3);
    expect(g.shaftMs).toBeCloseTo(ms, 3);
    expect(g.headDelay).toBeCloseTo(headDelay, 3);
    expect(g.headMs).toBe(140);
  });
});

describe('highlight and rings', () => {
  it('a 4 × 4 box gives corner radius 2.5 and ring 14', () => {
    const box = { x: 200, y: 200, w: 4, h: 4 };
    expect(highlightGeometry(box, 1920, 1080).radius).toBe(2.5);
    expect(ringRadius(box)).toBe(14);
    expect(ringRadius({ x: 0, y: 0, w: 100, h: 10 })).toBe(34);
  });

  it('a box at the top-left corner starts at (0, 0) with its badge at 12', () => {
    const g = highlightGeometry({ x: 0, y: 0, w: 10, h: 6 }, 1920, 1080);
    expect(g.box).toMatchObject({ x: 0, y: 0 });
    expect(g.badge).toEqual({ x: 12, y: 12 });
  });

  it('keeps the grown box on the page', () => {
    const g = highlightGeometry({ x: 1900, y: 1070, w: 40, h: 40 }, 1920, 1080);
    expect(g.box).toEqual({ x: 1897, y: 1067, w: 23, h: 13 });
  });
});
