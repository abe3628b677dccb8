import { describe, expect, it } from 'vitest';
import { effectiveHotkeyFor, keyLabelFor, sortModifiersFor, wordsFor } from './platform';

describe('platform words', () => {
  it('names the keys and the machine per platform', () => {
    expect(wordsFor(true)).toEqual({ holdKeysText: 'Option + Command', thisMachineText: 'this Mac', osName: 'macOS' });
    expect(wordsFor(false)).toEqual({ holdKeysText: 'Ctrl + Alt', thisMachineText: 'this computer', osName: 'Windows' });
    expect(['Ctrl', 'RightCtrl', 'Alt', 'Win', 'Shift', 'K'].map((k) => keyLabelFor(true, k))).toEqual([
      'Control', 'Control', 'Option', 'Command', 'Shift', 'K',
    ]);
    expect(keyLabelFor(false, 'Win')).toBe('Win');
  });

  it('orders modifiers on macOS only', () => {
    expect(sortModifiersFor(true, ['Win', 'Shift', 'Alt'])).toEqual(['Alt', 'Shift', 'Win']);
    expect(sortModifiersFor(true, ['K', 'Win', 'J', 'Ctrl'])).toEqual(['Ctrl', 'Win', 'K', 'J']);
    expect(sortModifiersFor(false, ['Win', 'Shift', 'Alt'])).toEqual(['Win', 'Shift', 'Alt']);
  });

  it('gives the hotkey in force', () => {
    const cases: [boolean, string, string][] = [
      [true, '', 'Alt+Win'],
      [true, ' Ctrl + ALT ', 'Alt+Win'],
      [true, 'Ctrl+Shift', 'Ctrl+Shift'],
      [false, '', 'Ctrl+Alt'],
      [false, 'Ctrl+Alt', 'Ctrl+Alt'],
      [false, 'Alt+Win', 'Alt+Win'],
    ];
    for (const [mac, stored, expected] of cases) expect(effectiveHotkeyFor(mac, stored)).toBe(expected);
  });
});
