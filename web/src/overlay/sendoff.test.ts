import { describe, expect, it } from 'vitest';
import { arcPoint, exitPoint, flightKeys, startPoint, trailDots } from './sendoff';

describe('send-off path', () => {
  it('leaves the page 60 past its edge towards a target on another display', () => {
    const cases: [string, { x: number; y: number }, { x: number; y: number }, { x: number; y: number }][] = [
      ['right', { x: 100, y: 100 }, { x: 3000, y: 100 }, { x: 1500, y: 100 }],
      ['left', { x: 100, y: 100 }, { x: -500, y: 100 }, { x: -60, y: 100 }],
      ['below, the nearer edge', { x: 700, y: 800 }, { x: 1400, y: 1500 }, { x: 860, y: 960 }],
      ['up and left', { x: 200, y: 200 }, { x: -800, y: -300 }, { x: -60, y: 70 }],
    ];
    for (const [name, from, to, exit] of cases) {
      const p = exitPoint(from, to, 1440, 900);
      expect(p.x, name).toBeCloseTo(exit.x);
      expect(p.y, name).toBeCloseTo(exit.y);
    }
  });

  it('starts beside the mascot and follows a lifted arc to the target', () => {
    const w = startPoint({ x: 100, y: 500 });
    expect(w).toEqual({ x: 140, y: 466 });
    const target = { x: 1340, y: 860 };
    expect(arcPoint(w, target, 0)).toEqual(w);
    expect(arcPoint(w, target, 1)).toEqual(target);
    // The control point is lifted by min(220, 0.35 × distance) above the higher end.
    expect(arcPoint(w, target, 0.5).y).toBeCloseTo(0.25 * 466 + 0.5 * (466 - 220) + 0.25 * 860);
    const keys = flightKeys(w, target);
    expect(keys).toHaveLength(18);
    expect(keys.map((k) => k.offset)).toEqual([...keys.map((k) => k.offset)].sort((a, b) => a - b));
    expect(keys[0]).toMatchObject({ offset: 0, scale: 0.3, turn: -8, opacity: 0 });
    expect(keys[16]).toMatchObject({ at: target, scale: 0.28 });
    expect(keys[16].offset).toBeCloseTo(0.92);
    expect(keys[17]).toMatchObject({ offset: 1, at: target, scale: 0.12, opacity: 0 });
    expect(trailDots(w, target).map((d) => Math.round(d.delay))).toEqual([500, 610, 720, 830, 940, 1050, 1160, 1270]);
  });
});
