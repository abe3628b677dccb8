import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { UiSettings } from '../lib/preferences';
import { SaveQueue } from './saveQueue';

type Call = { patch: Record<string, unknown>; settle: (ok: boolean) => void };

function harness() {
  const calls: Call[] = [];
  const statuses: string[] = [];
  const saved: Record<string, unknown>[] = [];
  let stored: Record<string, unknown> = {};
  const queue = new SaveQueue({
    save: (patch) =>
      new Promise((resolve, reject) =>
        calls.push({
          patch,
          settle: (ok) => {
            if (!ok) return reject(new Error('disk full'));
            stored = { ...stored, ...patch };
            resolve(stored as UiSettings);
          },
        }),
      ),
    saved: (s) => saved.push(s),
    status: (text, failed) => statuses.push(failed ? `${text} · Retry` : text),
  });
  return { queue, calls, statuses, saved };
}

const tick = () => new Promise<void>((r) => queueMicrotask(r)).then(() => undefined);
const settle = async (c: Call | undefined, ok = true) => {
  c!.settle(ok);
  for (let i = 0; i < 5; i++) await tick();
};

describe('SaveQueue', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('saves slider moves once, 180 ms after the last one', async () => {
    const h = harness();
    for (const v of [0.1, 0.2, 0.3]) {
      h.queue.stage({ soundVolume: v }, true);
      vi.advanceTimersByTime(100);
    }
    expect(h.calls).toHaveLength(0);
    vi.advanceTimersByTime(80);
    expect(h.calls.map((c) => c.patch)).toEqual([{ soundVolume: 0.3 }]);
    await settle(h.calls[0]);
    expect(h.statuses).toEqual(['Saving…', 'Changes saved']);
  });

  it('saves a change made during a save right after it, saying "Saving…" until both are done', async () => {
    const h = harness();
    h.queue.stage({ captions: false });
    h.queue.stage({ theme: 'dark' });
    expect(h.calls).toHaveLength(1);
    await settle(h.calls[0]);
    expect(h.saved.at(-1)).toMatchObject({ captions: false, theme: 'dark' });
    expect(h.calls.map((c) => c.patch)).toEqual([{ captions: false }, { theme: 'dark' }]);
    await settle(h.calls[1]);
    expect(h.statuses).toEqual(['Saving…', 'Saving…', 'Saving…', 'Changes saved']);
  });

  it('keeps a failed save for the next change, the new values winning', async () => {
    const h = harness();
    h.queue.stage({ theme: 'dark', captions: false });
    await settle(h.calls[0], false);
    expect(h.statuses.at(-1)).toBe("Couldn't save changes · Retry");
    expect(h.calls).toHaveLength(1);
    h.queue.stage({ theme: 'light' });
    expect(h.calls[1]!.patch).toEqual({ theme: 'light', captions: false });
    await settle(h.calls[1]);
    expect(h.statuses.at(-1)).toBe('Changes saved');
    // Retry with nothing pending does nothing.
    await h.queue.flush();
    expect(h.calls).toHaveLength(2);
  });
});
