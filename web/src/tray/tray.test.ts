import { describe, expect, it } from 'vitest';
import { activeCount, chordKeys } from './tray';

describe('tray rules', () => {
  it('counts running, queued and waiting jobs', () => {
    const jobs = ['running', 'running', 'needs_confirm', 'done', 'error', 'queued'].map((status) => ({ status }));
    expect(activeCount(jobs)).toBe(4);
    expect(activeCount([])).toBe(0);
  });

  it.each([
    [true, 'Ctrl+Alt', ['Option', 'Command']],
    [true, '', ['Option', 'Command']],
    [false, '', ['Ctrl', 'Alt']],
    [false, 'Shift+Ctrl+K', ['Ctrl', 'Shift', 'K']],
    [true, 'Win+Shift+Ctrl', ['Control', 'Shift', 'Command']],
  ])('mac=%s chord %j', (mac, hotkey, keys) => {
    expect(chordKeys(mac, hotkey)).toEqual(keys);
  });
});
