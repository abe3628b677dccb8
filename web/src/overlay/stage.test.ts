import { beforeEach, describe, expect, it } from 'vitest';
import { SteppedFrames } from '../testing/steppedFrames';
import { Buddy } from './buddy';
import { readParams } from './coords';
import { lookOf, DEFAULT_LOOK } from './look';
import { MascotStage, type StageMessage } from './stage';

HTMLCanvasElement.prototype.getContext = (() => null) as never;

let frames: SteppedFrames;
let timers: { fn: () => void; at: number }[];
// Stage messages wait in the relay, as they do in the shell, until the test flushes them.
let relay: (() => void)[];
function flush() {
  for (let n = 0; relay.length; n++) {
    if (n > 100) throw new Error('the overlays keep passing the mascot back and forth');
    relay.shift()!();
  }
}

/** Overlays on displays side by side, each 1440 × 900, their stage messages relayed to all. */
function overlays(origins: number[], nothingShown = () => true) {
  const stages: MascotStage[] = [];
  const buddies: Buddy[] = [];
  const sent: StageMessage[] = [];
  for (const ox of origins) {
    const buddy = new Buddy(document.body, 'light', {
      clock: frames,
      frames,
      load: () => Promise.resolve({} as CanvasImageSource),
      reduced: false,
    });
    buddies.push(buddy);
    stages.push(
      new MascotStage({
        buddy,
        params: readParams(new URLSearchParams(`ox=${ox}&oy=0&scale=1`), 1),
        size: () => ({ width: 1440, height: 900 }),
        emitStage: (m) => {
          sent.push(m);
          relay.push(() => stages.forEach((s) => s.stage(m)));
        },
        seams: { nothingShown },
        setTimer: (fn, ms) => timers.push({ fn, at: frames.t + ms }),
        clearTimer: (entry) => (timers = timers.filter((t) => t !== entry)),
      }),
    );
  }
  return { stages, buddies, sent };
}

/** Runs the display frames and any timer that falls due. */
function run(ms: number) {
  const end = frames.t + ms;
  flush();
  while (frames.t < end) {
    frames.run(Math.min(16, end - frames.t));
    for (const t of timers.filter((t) => t.at <= frames.t)) {
      timers = timers.filter((x) => x !== t);
      t.fn();
    }
    flush();
  }
}

const pulse = (stages: MascotStage[], x: number, y: number, level = 0) => {
  stages.forEach((s) => s.pulse({ x, y, level }));
  flush();
};
const phase = (stages: MascotStage[], payload: object) => {
  stages.forEach((s) => s.phaseChanged(payload));
  flush();
};

beforeEach(() => {
  document.body.replaceChildren();
  frames = new SteppedFrames();
  timers = [];
  relay = [];
});

describe('the mascot across overlays', () => {
  it('crossing displays while listening hides it on the first and brings it in on the second, without popping out', () => {
    const { stages, buddies } = overlays([0, 1440]);
    pulse(stages, 100, 100);
    phase(stages, { phase: 'listening', x: 100, y: 100 });
    expect(buddies.map((b) => b.isVisible())).toEqual([true, false]);
    expect(buddies[0].clip).toBe('pop_out');
    run(2000);
    pulse(stages, 1600, 100);
    expect(buddies.map((b) => b.isVisible())).toEqual([false, true]);
    expect(buddies[1].clip).toBe('listening');
    expect(stages[1].cursor).toEqual({ x: 160, y: 100 });
  });

  it('a pointer on no display keeps every mascot hidden', () => {
    const { stages, buddies } = overlays([0, 1440]);
    phase(stages, { phase: 'listening', x: 5000, y: 100 });
    pulse(stages, 5000, 5000);
    expect(buddies.map((b) => b.isVisible())).toEqual([false, false]);
  });

  it('a phase without x and y keeps the cursor', () => {
    const { stages } = overlays([0]);
    pulse(stages, 300, 200);
    stages[0].phaseChanged({ phase: 'thinking' });
    expect(stages[0].cursor).toEqual({ x: 300, y: 200 });
    stages[0].phaseChanged({ phase: 'speaking', x: 'a', y: 3 });
    expect(stages[0].cursor).toEqual({ x: 300, y: 200 });
  });

  it('a perched mascot keeps the others from coming in until it goes home', async () => {
    const { stages, buddies, sent } = overlays([0, 1440]);
    pulse(stages, 100, 100);
    phase(stages, { phase: 'speaking', x: 100, y: 100 });
    const flown = stages[0].fly({ x: 700, y: 400 });
    flush();
    expect(sent.at(-1)).toEqual({ at: '0,0', perched: true });
    expect(stages[1].perchedElsewhere).toBe(true);
    pulse(stages, 1600, 100);
    expect(buddies[1].isVisible()).toBe(false);
    run(1500);
    await flown;
    pulse(stages, 100, 100);
    const home = stages[0].home();
    run(1500);
    await home;
    flush();
    expect(sent.at(-1)).toEqual({ at: '0,0', perched: false });
    expect(stages[1].perchedElsewhere).toBe(false);
  });

  it('an idle phase dismisses after 900 ms only when nothing is on display', () => {
    let shown = true;
    const { stages, buddies } = overlays([0], () => !shown);
    pulse(stages, 100, 100);
    stages[0].phaseChanged({ phase: 'listening' });
    run(1500);
    stages[0].phaseChanged({ phase: 'idle' });
    run(1000);
    expect(buddies[0].clip).not.toBe('pop_in');
    shown = false;
    stages[0].phaseChanged({ phase: 'idle' });
    run(899);
    expect(buddies[0].clip).not.toBe('pop_in');
    run(20);
    expect(buddies[0].clip).toBe('pop_in');
  });

  it('an error plays the error clip, then idle', () => {
    const { stages, buddies } = overlays([0]);
    pulse(stages, 100, 100);
    stages[0].phaseChanged({ phase: 'listening' });
    run(2000);
    stages[0].error();
    expect(buddies[0].clip).toBe('error');
    run(400);
    expect(buddies[0].clip).toBe('idle');
  });
});

describe('preferences', () => {
  it.each([
    [{ buddySize: 'S' }, { scale: 0.56 }],
    [{ buddySize: 'L' }, { scale: 0.84 }],
    [{ buddySize: 'XL' }, { scale: 0.84 }],
    [{ buddySize: 'huge' }, { scale: 0.7 }],
    [{ reduceMotion: true, showPointers: false }, { reduceMotion: true, showPointers: false }],
    [{ uiStyle: 'classic' }, DEFAULT_LOOK],
    [null, DEFAULT_LOOK],
  ] as [unknown, Partial<typeof DEFAULT_LOOK>][])('%o gives %o', (prefs, look) => {
    const got = lookOf(prefs);
    expect(got.scale).toBeCloseTo(look.scale ?? DEFAULT_LOOK.scale, 10);
    expect(got).toMatchObject({ ...look, scale: got.scale });
  });
});

describe('stage messages', () => {
  it('an overlay that gives the mascot up does not take it back while both still see the pointer', () => {
    const { stages, buddies, sent } = overlays([0, 1440]);
    // Pulses reach the overlays one after the other: the second still has its old cursor.
    stages[1].pulse({ x: 1600, y: 100 });
    stages[1].phaseChanged({ phase: 'listening' });
    stages[0].phaseChanged({ phase: 'listening' });
    run(2000);
    expect(buddies.map((b) => b.isVisible())).toEqual([false, true]);
    stages[0].pulse({ x: 100, y: 100 });
    flush();
    expect(buddies.map((b) => b.isVisible())).toEqual([true, false]);
    expect(sent).toHaveLength(2);
  });

  it('an overlay that gave the mascot up to a late pulse from elsewhere takes it back on its next pulse', () => {
    const { stages, buddies } = overlays([0, 1440]);
    pulse(stages, 100, 100);
    phase(stages, { phase: 'listening', x: 100, y: 100 });
    expect(buddies.map((b) => b.isVisible())).toEqual([true, false]);
    // A pulse from before the pointer came to the first display reaches the second one late.
    stages[1].pulse({ x: 1600, y: 100 });
    flush();
    expect(buddies.map((b) => b.isVisible())).toEqual([false, true]);
    for (let i = 0; i < 3; i++) pulse(stages, 100, 100);
    expect(buddies.map((b) => b.isVisible())).toEqual([true, false]);
  });

  it('overlapping displays settle on one mascot after at most one claim back each', () => {
    const { stages, buddies, sent } = overlays([0, 1000]);
    stages[1].pulse({ x: 1200, y: 100 });
    stages[1].phaseChanged({ phase: 'listening' });
    flush();
    stages[0].pulse({ x: 1200, y: 100 });
    flush();
    for (let i = 0; i < 10; i++) pulse(stages, 1200, 100);
    expect(buddies.filter((b) => b.isVisible())).toHaveLength(1);
    expect(sent.length).toBeLessThanOrEqual(4);
  });

  it('ignores its own key', () => {
    const { stages, buddies } = overlays([1440]);
    stages[0].pulse({ x: 1600, y: 100 });
    stages[0].phaseChanged({ phase: 'listening' });
    stages[0].stage({ at: '1440,0', perched: true });
    expect(buddies[0].isVisible()).toBe(true);
    expect(stages[0].perchedElsewhere).toBe(false);
  });
});
