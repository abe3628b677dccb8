import { describe, expect, it } from 'vitest';
import { onDisplay, readParams, rectToLocal, stageKey, toLocal } from './coords';

describe('page parameters', () => {
  it.each([
    ['ox=1440&oy=0&scale=1', 1, { ox: 1440, oy: 0, scale: 1 }],
    ['ox=0&oy=0', 2, { scale: 2 }],
    ['ox=0&oy=0', undefined, { scale: 1 }],
    ['scale=0', 2, { scale: 1 }],
    ['scale=abc', 2, { scale: 1 }],
    ['scale=0.5', 1, { scale: 0.5 }],
    ['', 1, { ox: 0, oy: 0, nw: 0, nh: 0 }],
    ['nw=abc&nh=32', 1, { nw: 0, nh: 32 }],
  ])('%s with ratio %s', (query, dpr, expected) => {
    expect(readParams(new URLSearchParams(query), dpr)).toMatchObject(expected);
  });

  it('halves native points on a 2× display without a scale', () => {
    const p = readParams(new URLSearchParams('ox=100&oy=50'), 2);
    expect(toLocal(p, 300, 250)).toEqual({ x: 100, y: 100 });
    expect(rectToLocal(p, { x: 100, y: 50, w: 40, h: 20 })).toEqual({ x: 0, y: 0, w: 20, h: 10 });
  });

  it('puts nothing on the display when the origin is no number', () => {
    const p = readParams(new URLSearchParams('ox=abc&oy=0&scale=1'), 1);
    for (const [x, y] of [[0, 0], [10, 10], [-1e9, 0]]) expect(onDisplay(toLocal(p, x, y), 1920, 1080)).toBe(false);
  });

  it.each([
    [0, 0, true],
    [1920, 1080, true],
    [1920.5, 0, false],
    [-0.1, 10, false],
    [10, 1081, false],
  ])('(%s, %s) on a 1920 × 1080 page: %s', (x, y, inside) => {
    expect(onDisplay({ x, y }, 1920, 1080)).toBe(inside);
  });

  it('names the overlay by its origin', () => {
    expect(stageKey(readParams(new URLSearchParams('ox=1440&oy=0&scale=1'), 1))).toBe('1440,0');
    expect(stageKey(readParams(new URLSearchParams('ox=-1920&oy=-0'), 1))).toBe('-1920,0');
  });
});
