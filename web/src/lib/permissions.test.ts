// The permission status rules the views share.
import { describe, expect, it } from 'vitest';
import { allPermissionsSet, denied, granted, nextMissing, watchesStatusFor, type PermissionStatus } from './permissions';

const status = (over: Partial<PermissionStatus> = {}): PermissionStatus => ({
  platform: 'mac',
  accessibility: true,
  microphone: 'granted',
  screen: true,
  ...over,
});

describe('permission status', () => {
  it('grants and denies per kind; "ask" is neither, "no-mic" never either', () => {
    const s = status({ microphone: 'ask', screen: false });
    expect([granted(s, 'microphone'), denied(s, 'microphone')]).toEqual([false, false]);
    expect([granted(s, 'screen'), denied(s, 'screen')]).toEqual([false, true]);
    expect(denied(status({ microphone: 'denied' }), 'microphone')).toBe(true);
    expect([granted(s, 'no-mic'), denied(s, 'no-mic'), granted(null, 'screen'), denied(null, 'screen')]).toEqual([
      false,
      false,
      false,
      false,
    ]);
  });

  it('is all set without a status, off macOS, or with all three granted', () => {
    expect(allPermissionsSet(null)).toBe(true);
    expect(allPermissionsSet(status({ platform: 'linux', accessibility: false }))).toBe(true);
    expect(allPermissionsSet(status({ microphone: 'ask' }))).toBe(false);
    expect(allPermissionsSet(status())).toBe(true);
  });

  it('reads the status on macOS and on Linux only, and finds the next missing in order', () => {
    expect([watchesStatusFor(true, false), watchesStatusFor(false, true), watchesStatusFor(false, false)]).toEqual([true, true, false]);
    const s = status({ accessibility: false, screen: false });
    expect(nextMissing(s)).toBe('accessibility');
    expect(nextMissing(s, 'accessibility')).toBe('screen');
    expect(nextMissing(status())).toBeUndefined();
  });
});
