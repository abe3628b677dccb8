import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell } from '../testing/fakeShell';

type Sounds = typeof import('./sounds');

async function load(inShell: boolean): Promise<Sounds> {
  vi.resetModules();
  delete (window as { __ZOLT__?: unknown }).__ZOLT__;
  if (inShell) installFakeShell({ play_sound: { ok: null } });
  return import('./sounds');
}

/** A recording stand-in for the page's audio context: one entry per tone. */
function fakeAudio() {
  type Tone = { frequency: number; start: number; stop: number; gain: [string, number, number][] };
  const log: Tone[] = [];
  class FakeContext {
    currentTime = 10;
    destination = {};
    createOscillator() {
      const tone: Tone = { frequency: 0, start: 0, stop: 0, gain: [] };
      log.push(tone);
      return {
        type: '',
        frequency: {
          set value(v: number) {
            tone.frequency = v;
          },
        },
        connect: (gain: unknown) => gain,
        start: (t: number) => (tone.start = t),
        stop: (t: number) => (tone.stop = t),
      };
    }
    createGain() {
      // Created right after its oscillator.
      const tone = () => log[log.length - 1];
      return {
        connect: () => undefined,
        gain: {
          setValueAtTime: (v: number, t: number) => tone().gain.push(['set', v, t]),
          exponentialRampToValueAtTime: (v: number, t: number) => tone().gain.push(['ramp', v, t]),
        },
      };
    }
  }
  vi.stubGlobal('AudioContext', FakeContext);
  return log;
}

afterEach(() => {
  delete (window as { __ZOLT__?: unknown }).__ZOLT__;
  delete window.__fakeShell;
  vi.unstubAllGlobals();
});

describe('playSound inside the shell', () => {
  it.each([
    ['listen-start', 'pop'],
    ['listen-end', 'click'],
    ['done', 'done'],
    ['anything', 'done'],
  ])('%s is played natively as %s, whatever the volume or switch', async (kind, native) => {
    const log = fakeAudio();
    const sounds = await load(true);
    sounds.setSoundsEnabled(false);
    sounds.playSound(kind, 0);
    expect(window.__fakeShell!.calls).toEqual([{ name: 'play_sound', args: { kind: native } }]);
    expect(log).toEqual([]);
  });
});

describe('playSound in a plain browser', () => {
  it('plays the two-tone chime for "done" with the shaped envelope', async () => {
    const log = fakeAudio();
    (await load(false)).playSound('done', 0.5);
    const peak = 0.5 * 0.15;
    expect(log.map((t) => t.frequency)).toEqual([659, 988]);
    const [first, second] = log;
    expect(first.start).toBe(10);
    expect(first.stop).toBeCloseTo(10.14);
    expect(second.start).toBeCloseTo(10.1);
    expect(second.stop).toBeCloseTo(10.28);
    expect(first.gain.map(([k, v]) => [k, v])).toEqual([
      ['set', 0.0001],
      ['ramp', peak],
      ['ramp', 0.0001],
    ]);
    expect(first.gain[1][2]).toBeCloseTo(10.02);
    expect(first.gain[2][2]).toBeCloseTo(10.12);
  });

  it.each([
    ['listen-start', [520]],
    ['listen-end', [340]],
    ['unknown', []],
  ])('%s plays %j', async (kind, frequencies) => {
    const log = fakeAudio();
    (await load(false)).playSound(kind);
    expect(log.map((t) => t.frequency)).toEqual(frequencies);
  });

  it('is silent with the switch off, at volume 0 and without audio support', async () => {
    const log = fakeAudio();
    const sounds = await load(false);
    sounds.playSound('done', 0);
    sounds.playSound('done', -3);
    sounds.setSoundsEnabled(false);
    sounds.playSound('done', 1);
    expect(log).toEqual([]);
    sounds.setSoundsEnabled(true);
    sounds.playSound('listen-end', 7); // clamped to full volume
    expect(log).toHaveLength(1);
    expect(log[0].gain[1][1]).toBeCloseTo(0.15);

    vi.unstubAllGlobals();
    vi.stubGlobal('AudioContext', undefined);
    const mute = await load(false);
    expect(() => mute.playSound('done')).not.toThrow();
  });
});
