import { describe, expect, it } from 'vitest';
import { capNames, menuPlacement, sliderFill } from './placement';

describe('menuPlacement', () => {
  const viewport = { width: 800, height: 600 };
  it.each([
    ['below with room', { left: 100, top: 100, bottom: 136, width: 120 }, { left: 100, width: 180, upward: false, maxHeight: 446, top: 142 }],
    ['upward near the bottom', { left: 100, top: 500, bottom: 536, width: 240 }, { left: 100, width: 240, upward: true, maxHeight: 482, bottom: 106 }],
    ['kept inside the right edge', { left: 700, top: 100, bottom: 136, width: 100 }, { left: 608, width: 180, upward: false }],
    ['at least 8 from the left', { left: -40, top: 100, bottom: 136, width: 100 }, { left: 8 }],
    ['never shorter than 120', { left: 10, top: 60, bottom: 520, width: 100 }, { upward: false, maxHeight: 120 }],
  ])('%s', (_name, button, want) => {
    expect(menuPlacement(button, viewport)).toMatchObject(want);
  });
});

describe('sliderFill and capNames', () => {
  it('fills by the value and stays empty for an empty range', () => {
    expect(sliderFill(50, 0, 100)).toBe(0.5);
    expect(sliderFill(3, 3, 3)).toBe(0);
    expect(sliderFill(120, 0, 100)).toBe(1);
  });
  it('names held keys both ways', () => {
    expect(capNames({ key: 'Alt' })).toEqual(['Alt', 'Option']);
    expect(capNames({ key: 'Meta' })).toEqual(['Win', 'Command']);
    expect(capNames({ key: 'k' })).toEqual(['K']);
  });
});
