import { describe, expect, it, vi } from 'vitest';
import {
  canonicalHotkey,
  hotkeyLabelFor,
  saveStateText,
  scopeFromLabel,
  scopeLabel,
  sizeFromLabel,
  sizeLabel,
  sizePx,
  stopTracks,
  themeFromLabel,
  themeLabel,
  validateHotkeyFor,
} from './prefs';

describe('canonicalHotkey', () => {
  it.each([
    ['cmd + shift + K', 'Shift+Win+K'],
    ['alt+ctrl', 'Ctrl+Alt'],
    ['Option+Control+Space', 'Ctrl+Alt+Space'],
    ['META+os+Command', 'Win'],
    ['K + Shift + J', 'Shift+K+J'],
    [' + +Alt++ ', 'Alt'],
    ['', ''],
    ['F5', 'F5'],
  ])('%j -> %j', (text, canonical) => {
    expect(canonicalHotkey(text)).toBe(canonical);
  });
});

describe('validateHotkey, first failing rule wins', () => {
  // [text, message elsewhere, message on macOS]
  it.each([
    ['', 'Choose a shortcut.', 'Choose a shortcut.'],
    [' + ', 'Choose a shortcut.', 'Choose a shortcut.'],
    ['Win+Space', 'The Windows key is reserved.', 'That shortcut is reserved.'],
    ['cmd+K+J', 'The Windows key is reserved.', 'Use one ordinary key at most.'],
    ['alt+tab', 'That shortcut is reserved.', 'That shortcut is reserved.'],
    ['Shift+Ctrl+Esc', 'That shortcut is reserved.', 'That shortcut is reserved.'],
    ['ctrl+C', 'That shortcut is reserved.', 'That shortcut is reserved.'],
    ['Win+Q', 'The Windows key is reserved.', 'That shortcut is reserved.'],
    ['Alt+Win+Esc', 'The Windows key is reserved.', 'That shortcut is reserved.'],
    ['K', 'Include Ctrl, Alt, or Shift.', 'Include Control, Option, Shift or Command.'],
    ['K+J', 'Include Ctrl, Alt, or Shift.', 'Include Control, Option, Shift or Command.'],
    ['Ctrl+Alt+K+J', 'Use one ordinary key at most.', 'Use one ordinary key at most.'],
    ['Alt', 'Use two keys, like Ctrl + Alt.', 'Use two keys, like Option + Command.'],
    ['Ctrl+control', 'Use two keys, like Ctrl + Alt.', 'Use two keys, like Option + Command.'],
    ['Ctrl+Alt', null, null],
    ['Shift+K', null, null],
    ['Alt+Win', 'The Windows key is reserved.', null],
    ['Ctrl+Shift+Space', null, null],
  ])('%j', (text, elsewhere, mac) => {
    expect(validateHotkeyFor(false, text)).toBe(elsewhere);
    expect(validateHotkeyFor(true, text)).toBe(mac);
  });
});

describe('hotkeyLabel', () => {
  it.each([
    ['', 'Ctrl + Alt', 'Option + Command'],
    ['ctrl+alt', 'Ctrl + Alt', 'Option + Command'],
    ['Alt+Win', 'Alt + Win', 'Option + Command'],
    ['cmd+shift+alt', 'Alt + Shift + Win', 'Option + Shift + Command'],
    ['Ctrl+Shift+K', 'Ctrl + Shift + K', 'Control + Shift + K'],
    ['+', '', ''],
  ])('%j', (text, elsewhere, mac) => {
    expect(hotkeyLabelFor(false, text)).toBe(elsewhere);
    expect(hotkeyLabelFor(true, text)).toBe(mac);
  });
});

describe('choice labels', () => {
  it.each([
    // [size, px, label]
    ['S', 32, 'Small'],
    ['M', 40, 'Medium'],
    ['L', 48, 'Large'],
    ['XL', 48, 'Large'],
    ['huge', 40, 'Medium'],
  ])('size %j', (size, px, label) => {
    expect(sizePx(size)).toBe(px);
    expect(sizeLabel(size)).toBe(label);
  });

  it('maps labels back, anything unknown to the middle or last choice', () => {
    expect(['Small', 'Medium', 'Large', 'x'].map(sizeFromLabel)).toEqual(['S', 'M', 'L', 'M']);
    expect(['light', 'system', 'dark', 'x'].map(themeLabel)).toEqual(['Light', 'System', 'Dark', 'Dark']);
    expect(['Light', 'System', 'Dark', 'x'].map(themeFromLabel)).toEqual(['light', 'system', 'dark', 'dark']);
    expect(['cursor', 'all', 'x'].map(scopeLabel)).toEqual(['Active window only', 'Entire display', 'Entire display']);
    expect(['Active window only', 'Entire display', 'x'].map(scopeFromLabel)).toEqual(['cursor', 'all', 'all']);
  });

  it('says how a save went', () => {
    expect(saveStateText(true, true)).toBe('Saving…');
    expect(saveStateText(true)).toBe('Changes saved');
    expect(saveStateText(false, true)).toBe("Couldn't save changes");
  });

  it('stops every track of a stream, and accepts none', () => {
    const tracks = [{ stop: vi.fn() }, { stop: vi.fn() }];
    stopTracks({ getTracks: () => tracks } as unknown as MediaStream);
    expect(tracks.every((t) => t.stop.mock.calls.length === 1)).toBe(true);
    expect(() => stopTracks(null)).not.toThrow();
  });
});
