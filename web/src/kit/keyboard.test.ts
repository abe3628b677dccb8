import { describe, expect, it } from 'vitest';
import { barFactor, boardRows, chosenKeys } from './keyboard';

describe('on-screen keyboard', () => {
  it.each([
    ['Ctrl + Alt', ['ctrlL', 'ctrlR', 'altL', 'altR']],
    ['command+k', ['metaL', 'metaR', 'K']],
    ['Shift+Space+7', ['shiftL', 'shiftR', 'space', '7']],
    ['Option + F4', ['altL', 'altR']],
  ])('%s chooses %j', (chord, ids) => expect([...chosenKeys(chord)]).toEqual(ids));

  it('has five rows with the platform bottom row', () => {
    expect(boardRows(false)[4]!.map((k) => k.label)).toEqual(['Ctrl', 'Win', 'Alt', '', 'Alt', 'Ctrl']);
    expect(boardRows(true)[4]!.map((k) => k.width)).toEqual([1, 1.3, 1.3, 1.6, 5.2, 1.6, 1.3]);
  });
});

describe('mini pill bars', () => {
  it('rest at 0.2 when not live and never pass 1', () => {
    expect(barFactor(1, false, 0, 0)).toBe(0.2);
    expect(barFactor(0, true, 0, 0)).toBeCloseTo(0.18);
    expect(barFactor(5, true, 0, 0)).toBeLessThanOrEqual(1);
  });
});
