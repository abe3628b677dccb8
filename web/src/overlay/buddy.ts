// The mascot of one overlay: a sprite box around its own pointer glyph that
// follows the user's pointer on springs, flies along arcs to targets and plays
// its clips. It writes the box's transform and the canvas directly, never
// through a render of the tree. The frame step sleeps while the mascot is
// hidden and at rest, so an overlay with nothing to show does no work.
import { SHEET_COLUMNS, pointerPath, sheetPath } from '../lib/images';
import type { Point } from './coords';

export type Clip = 'idle' | 'listening' | 'thinking' | 'speaking' | 'success' | 'error' | 'pop_out' | 'pop_in';

export const FRAMES: Readonly<Record<Clip, number>> = {
  idle: 120,
  listening: 90,
  thinking: 48,
  speaking: 36,
  success: 24,
  error: 18,
  pop_out: 56,
  pop_in: 48,
};
const ONE_SHOT: ReadonlySet<Clip> = new Set(['success', 'error', 'pop_out', 'pop_in']);
export const FRAME_MS = 20;
/** Above this voice level the speaking clip advances. */
export const SPEAK_LEVEL = 0.025;

const FRAME_W = 192;
const FRAME_H = 160;
export const ANCHOR: Point = { x: 16, y: 14 };
export const SPRITE_SCALE = 0.7;
const SPRING = { stiffness: 260, damping: 26, mass: 1 };

/** The home offset from the pointer at a sprite scale: 22 × s and 20 × s, whole pixels. */
export const homeOffset = (scale: number): Point => ({ x: Math.round(22 * scale), y: Math.round(20 * scale) });

/** Flight time: 1.25 ms per page pixel, 600 … 1400 ms. */
export const flightMs = (dist: number): number => Math.min(1400, Math.max(600, (dist / 800) * 1000));

/** Tilt toward the direction of travel, in degrees, −40 … 40. */
export function tilt(dx: number, dy: number): number {
  if (Math.hypot(dx, dy) < 0.001) return 0;
  const angle = (Math.atan2(dy, dx) * 180) / Math.PI;
  const wrapped = ((((angle + 90 + 180) % 360) + 360) % 360) - 180;
  return Math.max(-40, Math.min(40, wrapped));
}

export interface Clock {
  now(): number;
}
/** Runs a callback on the next display frame with the frame's time. */
export interface FrameScheduler {
  request(step: (t: number) => void): number;
  cancel(id: number): void;
}
/** Loads and decodes one clip's sheet; undefined when it cannot. */
export type SheetLoader = (theme: string, clip: Clip) => Promise<CanvasImageSource | undefined>;

export type BuddyOptions = {
  clock?: Clock;
  frames?: FrameScheduler;
  load?: SheetLoader;
  /** Reduced motion; the system preference when absent. */
  reduced?: boolean;
  /** Sprite scale around the anchor. */
  scale?: number;
  /** False keeps the step running every frame (tests compare against it). */
  sleep?: boolean;
};

const browserClock: Clock = { now: () => performance.now() };
const browserFrames: FrameScheduler = {
  request: (step) => requestAnimationFrame(step),
  cancel: (id) => cancelAnimationFrame(id),
};

// The sheets' compressed bytes (about 2 MB for a theme), fetched once per
// theme and kept for the page's life, so decoding a sheet never waits for the
// network or the disk.
const sheetBytes = new Map<string, Promise<Blob | undefined>>();

function fetchSheet(theme: string, clip: Clip): Promise<Blob | undefined> {
  const key = `${theme}/${clip}`;
  let bytes = sheetBytes.get(key);
  if (!bytes) {
    bytes = fetch(sheetPath(theme, clip))
      .then((response) => (response.ok ? response.blob() : undefined))
      .catch(() => undefined)
      .then((blob) => {
        if (!blob) sheetBytes.delete(key); // asked again at the next decode
        return blob;
      });
    sheetBytes.set(key, bytes);
  }
  return bytes;
}

async function decodeSheet(theme: string, clip: Clip): Promise<CanvasImageSource | undefined> {
  const bytes = await fetchSheet(theme, clip);
  if (!bytes) return undefined;
  try {
    const image = await createImageBitmap(bytes);
    return image.width > 0 ? image : undefined;
  } catch {
    return undefined;
  }
}

const closeSheet = (sheet: CanvasImageSource | null | undefined): void => {
  if (sheet && 'close' in sheet && typeof sheet.close === 'function') sheet.close();
};

const systemReduced = (): boolean =>
  typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;

/**
 * Decoded, the eight sheets of a theme take 56 MB: a mascot that has been
 * hidden this long lets go of them, and decodes them again when it shows.
 */
export const RELEASE_MS = 15_000;

type Spring = { pos: number; vel: number };
type Flight = { from: Point; via: Point; to: Point; start: number; ms: number; done: () => void };

const fixed = (v: number, digits: number) => {
  const text = v.toFixed(digits);
  return /^-0(\.0*)?$/.test(text) ? text.slice(1) : text;
};

export class Buddy {
  readonly root: HTMLDivElement;
  readonly canvas: HTMLCanvasElement;
  readonly pointer: HTMLImageElement;
  theme: string;
  clip: Clip = 'idle';
  clipStart: number;
  speakPhase = 0;
  after: Clip = 'idle';
  readonly x: Spring = { pos: -500, vel: 0 };
  readonly y: Spring = { pos: 0, vel: 0 };
  home: Point = { x: -500, y: -500 };
  flight: Flight | undefined;
  parked: Point | undefined;
  visible = false;
  level = 0;
  last: number;
  reduced: boolean;
  /** The frame index last drawn, -1 before any. */
  shown = -1;
  shownClip: Clip | undefined;
  private drawn = '';
  private scale: number;
  private offset: Point;
  private readonly clock: Clock;
  private readonly frames: FrameScheduler;
  private readonly load: SheetLoader;
  private readonly sleeps: boolean;
  private pending: number | undefined;
  private context: CanvasRenderingContext2D | null;
  private destroyed = false;
  // Decoded sheets keyed by theme and clip; null while one decodes.
  private readonly sheets = new Map<string, CanvasImageSource | null>();
  private release: ReturnType<typeof setTimeout> | undefined;

  constructor(container: HTMLElement, theme: string, options: BuddyOptions = {}) {
    this.clock = options.clock ?? browserClock;
    this.frames = options.frames ?? browserFrames;
    this.load = options.load ?? decodeSheet;
    this.reduced = options.reduced ?? systemReduced();
    this.sleeps = options.sleep ?? true;
    this.scale = options.scale ?? SPRITE_SCALE;
    this.offset = homeOffset(this.scale);
    this.theme = theme;
    this.clipStart = this.clock.now();
    this.last = this.clipStart;

    const doc = container.ownerDocument;
    this.root = doc.createElement('div');
    this.root.className = 'buddy';
    this.root.style.display = 'none';
    this.pointer = doc.createElement('img');
    this.pointer.className = 'buddy-pointer';
    this.pointer.alt = '';
    this.pointer.src = pointerPath(theme);
    this.canvas = doc.createElement('canvas');
    this.canvas.className = 'buddy-sprite';
    this.canvas.width = FRAME_W;
    this.canvas.height = FRAME_H;
    this.context = this.canvas.getContext('2d');
    this.root.append(this.pointer, this.canvas);
    container.append(this.root);
    this.preload(theme);
    this.holdSheets();
    this.settleHidden();
    this.wake();
  }

  destroy(): void {
    this.destroyed = true;
    if (this.pending !== undefined) this.frames.cancel(this.pending);
    this.pending = undefined;
    this.releaseSheets();
    this.root.remove();
  }

  /** True while the frame step is scheduled. */
  get awake(): boolean {
    return this.pending !== undefined;
  }

  setTheme(theme: string): void {
    if (theme === this.theme) return;
    this.theme = theme;
    this.preload(theme);
    this.pointer.src = pointerPath(theme);
  }

  /** Sprite scale around the anchor; the home offset scales with it. */
  setScale(scale: number): void {
    const old = this.offset;
    this.scale = scale;
    this.offset = homeOffset(scale);
    if (this.home.x !== -500 || this.home.y !== -500) {
      this.home = { x: this.home.x - old.x + this.offset.x, y: this.home.y - old.y + this.offset.y };
    }
    this.settleHidden();
    this.wake();
  }

  setReduced(reduced: boolean): void {
    this.reduced = reduced;
    this.wake();
  }

  follow(point: Point | undefined): void {
    if (!point) {
      if (!this.parked && !this.flight) this.setVisible(false);
      return;
    }
    this.home = { x: point.x + this.offset.x, y: point.y + this.offset.y };
    this.settleHidden();
    if (this.visible) this.wake();
  }

  arrive(clip: Clip): void {
    if (this.visible) return;
    this.jumpHome();
    this.setVisible(true);
    this.play(clip, clip);
  }

  summon(): void {
    if (this.visible && this.clip !== 'pop_in') return;
    if (!this.visible) {
      this.jumpHome();
      this.setVisible(true);
    }
    this.play('pop_out', 'listening');
  }

  leave(): void {
    this.endFlight();
    this.parked = undefined;
    this.setVisible(false);
    this.play('idle');
  }

  dismiss(): void {
    if (!this.visible || this.parked || this.flight || this.clip === 'pop_in') return;
    this.play('pop_in');
  }

  isVisible(): boolean {
    return this.visible;
  }

  isParked(): boolean {
    return this.parked !== undefined;
  }

  position(): Point {
    return { x: this.x.pos, y: this.y.pos };
  }

  setLevel(level: number): void {
    this.level = level;
  }

  mood(clip: Clip): void {
    if (this.clip === 'pop_in') return;
    if (ONE_SHOT.has(this.clip) && !this.finished(this.clock.now())) {
      this.after = clip;
      return;
    }
    if (clip !== this.clip) this.play(clip, clip);
  }

  play(clip: Clip, after: Clip = 'idle'): void {
    this.clip = clip;
    this.after = after;
    // Read by the page tests and the developer scenes; costs nothing per frame.
    this.root.dataset.clip = clip;
    this.clipStart = this.clock.now();
    this.speakPhase = 0;
    this.wake();
  }

  flyTo(target: Point): Promise<void> {
    this.setVisible(true);
    const from = this.position();
    const dist = Math.hypot(target.x - from.x, target.y - from.y);
    this.parked = { ...target };
    if (dist < 4 || this.reduced) {
      this.endFlight();
      this.jump(target);
      return Promise.resolve();
    }
    this.endFlight();
    return new Promise<void>((done) => {
      this.flight = {
        from,
        via: { x: (from.x + target.x) / 2, y: (from.y + target.y) / 2 - Math.min(dist * 0.2, 80) },
        to: { ...target },
        start: this.clock.now(),
        ms: flightMs(dist),
        done,
      };
      this.wake();
    });
  }

  nudge(dx: number, dy: number): void {
    if (!this.parked) return;
    this.parked = { x: this.parked.x + dx, y: this.parked.y + dy };
    this.jump({ x: this.x.pos + dx, y: this.y.pos + dy });
    if (this.flight) this.flight.to = { ...this.parked };
  }

  async goHome(): Promise<void> {
    if (!this.parked) return;
    await this.flyTo(this.home);
    this.parked = undefined;
    this.wake();
  }

  setVisible(visible: boolean): void {
    if (visible === this.visible) return;
    this.visible = visible;
    this.root.style.display = visible ? '' : 'none';
    // Once the caller has chosen the clip, so that one decodes first.
    if (visible) queueMicrotask(() => this.visible && !this.destroyed && this.preload(this.theme));
    this.holdSheets();
    this.settleHidden();
    this.wake();
  }

  /** One display frame at time t (milliseconds). */
  step(t: number): void {
    const dt = Math.min(0.05, (t - this.last) / 1000);
    this.last = t;
    let grow = 1;
    let turn = 0;
    const f = this.flight;
    if (f) {
      const l = Math.min(1, Math.max(0, (t - f.start) / f.ms));
      const u = 3 * l * l - 2 * l * l * l;
      const v = 1 - u;
      this.x.pos = v * v * f.from.x + 2 * v * u * f.via.x + u * u * f.to.x;
      this.y.pos = v * v * f.from.y + 2 * v * u * f.via.y + u * u * f.to.y;
      this.x.vel = 0;
      this.y.vel = 0;
      const dx = 2 * v * (f.via.x - f.from.x) + 2 * u * (f.to.x - f.via.x);
      const dy = 2 * v * (f.via.y - f.from.y) + 2 * u * (f.to.y - f.via.y);
      const arc = Math.sin(Math.PI * l);
      grow = 1 + 0.3 * arc;
      turn = tilt(dx, dy) * arc * 0.5;
      if (l >= 1) this.endFlight();
    } else {
      const target = this.parked ?? this.home;
      const h = Math.max(0, Math.min(1 / 30, dt));
      for (const [s, goal] of [
        [this.x, target.x],
        [this.y, target.y],
      ] as const) {
        const acc = (-SPRING.stiffness * (s.pos - goal) - SPRING.damping * s.vel) / SPRING.mass;
        s.vel += acc * h;
        s.pos += s.vel * h;
      }
    }
    if (this.visible) {
      this.root.style.transform =
        `translate(${fixed(this.x.pos - ANCHOR.x, 1)}px, ${fixed(this.y.pos - ANCHOR.y, 1)}px) ` +
        `rotate(${fixed(turn, 1)}deg) scale(${fixed(grow * this.scale, 3)})`;
      this.draw(t, dt);
    }
  }

  private draw(t: number, dt: number): void {
    if (this.clip === 'pop_in' && (this.reduced || this.finished(t))) {
      this.setVisible(false);
      this.play('idle');
      return;
    }
    if (!this.reduced && ONE_SHOT.has(this.clip) && this.finished(t)) this.play(this.after, this.after);
    const frames = FRAMES[this.clip];
    let index: number;
    if (this.clip === 'speaking') {
      if (this.level > SPEAK_LEVEL) this.speakPhase += dt * 1000;
      index = Math.floor(this.speakPhase / FRAME_MS) % frames;
    } else if (this.reduced) index = 0;
    else {
      const k = Math.floor(Math.max(0, t - this.clipStart) / FRAME_MS);
      index = ONE_SHOT.has(this.clip) ? Math.min(k, frames - 1) : k % frames;
    }
    const sheet = this.sheets.get(`${this.theme}/${this.clip}`);
    if (!sheet) return;
    const key = `${this.theme}/${this.clip}/${index}`;
    if (key === this.drawn) return;
    this.drawn = key;
    this.shown = index;
    this.shownClip = this.clip;
    const ctx = this.context;
    if (!ctx) return;
    ctx.clearRect(0, 0, FRAME_W, FRAME_H);
    ctx.drawImage(
      sheet,
      (index % SHEET_COLUMNS) * FRAME_W,
      Math.floor(index / SHEET_COLUMNS) * FRAME_H,
      FRAME_W,
      FRAME_H,
      0,
      0,
      FRAME_W,
      FRAME_H,
    );
  }

  private finished(t: number): boolean {
    return t - this.clipStart >= FRAMES[this.clip] * FRAME_MS;
  }

  private preload(theme: string): void {
    // The clip on show and its follow-up first: a sheet still decoding skips frames.
    const order = [this.clip, this.after, ...(Object.keys(FRAMES) as Clip[])];
    for (const clip of new Set(order)) {
      const key = `${theme}/${clip}`;
      if (this.sheets.has(key)) continue;
      this.sheets.set(key, null);
      void this.load(theme, clip).then((image) => {
        // Let go of meanwhile (or decoded twice): this copy is not kept.
        if (this.sheets.get(key) !== null) return closeSheet(image);
        if (image) this.sheets.set(key, image);
        else this.sheets.delete(key);
      });
    }
  }

  // Shown, the sheets stay; hidden, they go after a while.
  private holdSheets(): void {
    clearTimeout(this.release);
    this.release = this.visible ? undefined : setTimeout(() => this.releaseSheets(), RELEASE_MS);
  }

  private releaseSheets(): void {
    clearTimeout(this.release);
    this.release = undefined;
    for (const sheet of this.sheets.values()) closeSheet(sheet);
    this.sheets.clear();
  }

  private jumpHome(): void {
    this.jump(this.home);
  }

  private jump(p: Point): void {
    this.x.pos = p.x;
    this.y.pos = p.y;
    this.x.vel = 0;
    this.y.vel = 0;
  }

  private endFlight(): void {
    const f = this.flight;
    if (!f) return;
    this.flight = undefined;
    f.done();
  }

  // A hidden mascot's springs rest on their target: nothing shows them, and
  // anything that shows the mascot again starts from home or flies from here.
  private settleHidden(): void {
    if (!this.visible && !this.flight) this.jump(this.parked ?? this.home);
  }

  private resting(): boolean {
    if (this.visible || this.flight) return false;
    const target = this.parked ?? this.home;
    return this.x.pos === target.x && this.y.pos === target.y && this.x.vel === 0 && this.y.vel === 0;
  }

  private wake(): void {
    if (this.destroyed || this.pending !== undefined) return;
    if (this.sleeps && this.resting()) return;
    // A step that slept starts its next frame from now, as a running one would.
    this.last = Math.max(this.last, this.clock.now());
    this.pending = this.frames.request((t) => this.tick(t));
  }

  private tick(t: number): void {
    this.pending = undefined;
    this.step(t);
    this.wake();
  }
}
