import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SteppedFrames } from '../testing/steppedFrames';
import {
  Buddy,
  FRAMES,
  RELEASE_MS,
  flightMs,
  homeOffset,
  tilt,
  type BuddyOptions,
  type Clip,
} from './buddy';

// jsdom has no 2D context; the step records which frame it would draw.
HTMLCanvasElement.prototype.getContext = (() => null) as never;

let frames: SteppedFrames;
const make = (options: BuddyOptions = {}) =>
  new Buddy(document.body, 'light', {
    clock: frames,
    frames,
    load: () => Promise.resolve({} as CanvasImageSource),
    reduced: false,
    ...options,
  });
const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  document.body.replaceChildren();
  frames = new SteppedFrames();
});

describe('flights', () => {
  it.each([
    [100, 600],
    [480, 600],
    [800, 1000],
    [1120, 1400],
    [5000, 1400],
  ])('%s px takes %s ms', (dist, ms) => {
    expect(flightMs(dist)).toBe(ms);
  });

  it.each([
    [480, 600],
    [800, 1000],
    [1120, 1400],
  ])('a %s px flight lands after %s ms on the stepped clock', async (dist, ms) => {
    const b = make();
    b.follow({ x: 0, y: 0 });
    b.arrive('listening');
    const home = b.position();
    let landed = false;
    void b.flyTo({ x: home.x + dist, y: home.y }).then(() => (landed = true));
    frames.run(ms - 20, 10);
    await settle();
    expect(landed).toBe(false);
    expect(b.position().y).toBeLessThan(home.y); // the arc rises
    frames.run(20, 10);
    await settle();
    expect(landed).toBe(true);
    expect(b.position()).toEqual({ x: home.x + dist, y: home.y });
    expect(b.isParked()).toBe(true);
  });

  it('lands at once under 4 px and with reduced motion', async () => {
    for (const [options, dist] of [[{}, 3.9], [{ reduced: true }, 900]] as const) {
      const b = make(options);
      b.follow({ x: 100, y: 100 });
      b.arrive('listening');
      const p = b.position();
      await b.flyTo({ x: p.x + dist, y: p.y });
      expect(b.flight).toBeUndefined();
      expect(b.position()).toEqual({ x: p.x + dist, y: p.y });
      b.destroy();
    }
  });

  it('a second flight resolves the first and starts where it was', async () => {
    const b = make();
    b.follow({ x: 0, y: 0 });
    b.arrive('listening');
    let first = false;
    void b.flyTo({ x: 1000, y: 0 }).then(() => (first = true));
    frames.run(300);
    const mid = b.position();
    void b.flyTo({ x: 0, y: 600 });
    await settle();
    expect(first).toBe(true);
    expect(b.flight!.from).toEqual(mid);
    expect(b.flight!.to).toEqual({ x: 0, y: 600 });
  });

  it.each([
    [0, -1, 0],
    [1, 0, 40],
    [-1, 0, -40],
    [1, -1, 40],
    [0.2, -1, 11.3],
    [0, 0.0001, 0],
  ])('tilt of (%s, %s) is %s°', (dx, dy, deg) => {
    expect(tilt(dx, dy)).toBeCloseTo(deg, 1);
  });
});

describe('clips', () => {
  it('speaking holds its frame at a level of 0.025 or less and resumes from it', async () => {
    const b = make();
    await settle();
    b.follow({ x: 0, y: 0 });
    b.arrive('speaking');
    b.setLevel(0.5);
    frames.run(100, 20);
    const held = b.shown;
    expect(held).toBeGreaterThan(0);
    b.setLevel(0.025);
    frames.run(500, 20);
    expect(b.shown).toBe(held);
    b.setLevel(0.03);
    frames.run(20, 20);
    expect(b.shown).toBe(held + 1);
  });

  it('a mood during success waits for its end', async () => {
    const b = make();
    await settle();
    b.follow({ x: 0, y: 0 });
    b.arrive('listening');
    b.play('success');
    b.mood('thinking');
    expect(b.clip).toBe('success');
    frames.run(FRAMES.success * 20 - 20, 10);
    expect(b.clip).toBe('success');
    frames.run(30, 10);
    expect(b.clip).toBe('thinking');
  });

  it('summon during pop_in pops out again; a visible mascot ignores summon otherwise', () => {
    const b = make();
    b.follow({ x: 0, y: 0 });
    b.summon();
    expect(b.clip).toBe('pop_out');
    expect(b.after).toBe('listening');
    frames.run(FRAMES.pop_out * 20 + 20);
    expect(b.clip).toBe('listening');
    b.summon();
    expect(b.clip).toBe('listening');
    b.dismiss();
    frames.run(100);
    expect(b.clip).toBe('pop_in');
    b.summon();
    expect(b.clip).toBe('pop_out');
    expect(b.isVisible()).toBe(true);
  });

  it('pop_in hides the mascot when it ends', () => {
    const b = make();
    b.follow({ x: 0, y: 0 });
    b.arrive('idle');
    b.dismiss();
    frames.run(FRAMES.pop_in * 20 - 20, 10);
    expect(b.isVisible()).toBe(true);
    frames.run(30, 10);
    expect(b.isVisible()).toBe(false);
  });

  it('never dismisses while parked or flying', async () => {
    const b = make();
    b.follow({ x: 0, y: 0 });
    b.arrive('listening');
    void b.flyTo({ x: 600, y: 300 });
    b.dismiss();
    expect(b.clip).toBe('listening');
    frames.run(2000);
    expect(b.isParked()).toBe(true);
    b.dismiss();
    expect(b.clip).toBe('listening');
    const home = b.goHome();
    frames.run(2000);
    await home;
    b.dismiss();
    expect(b.clip).toBe('pop_in');
  });

  it('with reduced motion: frame 0, no follow-up, pop_in hides at once', async () => {
    const b = make({ reduced: true });
    await settle();
    b.follow({ x: 0, y: 0 });
    b.arrive('listening');
    frames.run(300);
    expect(b.shown).toBe(0);
    b.play('success', 'thinking');
    frames.run(2000);
    expect(b.clip).toBe('success');
    b.play('idle');
    b.dismiss();
    frames.run(16);
    expect(b.isVisible()).toBe(false);
  });

  it('skips a frame whose sheet has not loaded', () => {
    let release: (v: CanvasImageSource) => void = () => undefined;
    const b = make({ load: () => new Promise((r) => (release = r)) });
    b.follow({ x: 0, y: 0 });
    b.arrive('idle');
    frames.run(100);
    expect(b.shown).toBe(-1);
    void release;
  });
});

describe('following and sleeping', () => {
  it('rests home at the scaled offset from the pointer', () => {
    expect(homeOffset(0.7)).toEqual({ x: 15, y: 14 });
    const b = make();
    b.follow({ x: 200, y: 100 });
    b.arrive('listening');
    expect(b.position()).toEqual({ x: 215, y: 114 });
    b.follow({ x: 300, y: 100 });
    frames.run(2000);
    expect(b.position().x).toBeCloseTo(315, 1);
    expect(b.root.style.transform).toBe('translate(299.0px, 100.0px) rotate(0.0deg) scale(0.700)');
    b.setScale(1);
    expect(b.home).toEqual({ x: 322, y: 120 });
  });

  it('sleeps while hidden and at rest, and not while shown', () => {
    const b = make();
    frames.run(50);
    expect(b.awake).toBe(false);
    b.follow({ x: 10, y: 10 });
    expect(b.awake).toBe(false);
    b.play('error');
    expect(b.awake).toBe(false);
    b.arrive('listening');
    frames.run(1000);
    expect(b.awake).toBe(true);
    b.follow(undefined);
    frames.run(50);
    expect(b.awake).toBe(false);
  });

  it('a step that slept wakes as a running one would', async () => {
    const asleep = make();
    const running = make({ sleep: false });
    await settle();
    const both = (f: (b: Buddy) => void) => [asleep, running].forEach(f);
    const script: [number, (b: Buddy) => void][] = [
      [200, (b) => b.follow({ x: 50, y: 60 })],
      [3000, (b) => b.arrive('listening')],
      [400, (b) => b.follow({ x: 400, y: 300 })],
      [500, (b) => b.follow(undefined)],
      [7000, (b) => b.follow({ x: 900, y: 40 })],
      [100, (b) => b.mood('thinking' as Clip)],
      [100, (b) => b.summon()],
      [1500, (b) => b.setLevel(0.5)],
    ];
    for (const [ms, act] of script) {
      both(act);
      frames.run(ms);
      expect(asleep.position()).toEqual(running.position());
      expect([asleep.clip, asleep.shown, asleep.isVisible()]).toEqual([running.clip, running.shown, running.isVisible()]);
      expect(asleep.root.style.transform).toBe(running.root.style.transform);
    }
  });
});

describe('decoded sheets', () => {
  // Loads that finish when the test says, each sheet recording its own release.
  let loads: { clip: Clip; done: () => void }[];
  let closed: Clip[];
  const load = (_theme: string, clip: Clip) =>
    new Promise<CanvasImageSource>((resolve) => {
      const sheet = { close: () => closed.push(clip) } as unknown as CanvasImageSource;
      loads.push({ clip, done: () => resolve(sheet) });
    });
  const finish = async () => {
    loads.splice(0).forEach((l) => l.done());
    for (let i = 0; i < 4; i++) await Promise.resolve();
  };
  beforeEach(() => {
    loads = [];
    closed = [];
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  });
  afterEach(() => vi.useRealTimers());

  it('a hidden mascot lets go of them after a while and decodes them again, its clip first, when shown', async () => {
    const b = make({ load });
    expect(loads.map((l) => l.clip).sort()).toEqual(Object.keys(FRAMES).sort());
    await finish();
    vi.advanceTimersByTime(RELEASE_MS - 1);
    expect(closed).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(closed.sort()).toEqual(Object.keys(FRAMES).sort());

    b.follow({ x: 0, y: 0 });
    b.arrive('thinking');
    await Promise.resolve();
    expect(loads[0].clip).toBe('thinking');
    expect(loads).toHaveLength(8);
    frames.run(100);
    expect(b.shown).toBe(-1); // skipped while it decodes
    await finish();
    frames.run(100);
    expect(b.shown).toBeGreaterThan(0);
    vi.advanceTimersByTime(3 * RELEASE_MS); // shown, they stay
    expect(closed).toHaveLength(8);

    b.follow(undefined);
    vi.advanceTimersByTime(RELEASE_MS / 2);
    b.follow({ x: 5, y: 5 });
    b.arrive('listening'); // back in time: nothing to decode again
    await Promise.resolve();
    vi.advanceTimersByTime(RELEASE_MS);
    expect([loads.length, closed.length]).toEqual([0, 8]);
  });

  it('a sheet that finishes decoding after the mascot let go is not kept', async () => {
    const b = make({ load });
    b.destroy();
    expect(closed).toEqual([]);
    await finish();
    expect(closed.sort()).toEqual(Object.keys(FRAMES).sort());
  });
});
