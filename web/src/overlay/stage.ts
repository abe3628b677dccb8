// The overlay-level rules of the mascot: which overlay shows it, when it
// comes in, pops out, flies, goes home and is dismissed. One instance per
// overlay page; it talks to its Buddy and to the other overlays through the
// stage channel. The answer layers plug in through the seams.
import type { Buddy, Clip } from './buddy';
import { onDisplay, stageKey, toLocal, type PageParams, type Point } from './coords';

export type StageMessage = { at: string; perched: boolean };

/** What the answer layers tell and are told. Every member is optional. */
export type AnswerSeams = {
  /** No marks counted as shown and no drawing panel. */
  nothingShown?: () => boolean;
  /** The permission guide is active: "home" is ignored. */
  guideActive?: () => boolean;
  /** The mascot arrived on this display: show the last caption again here. */
  arrived?: () => void;
  /** The pointer left this display during a turn: the caption goes. */
  pointerLeft?: () => void;
  /** Another overlay took the mascot: hide the caption unless a drawing panel is open. */
  tookElsewhere?: () => void;
  /** A phase that is not a turn: clear the lasso, hide the caption later. */
  phaseEnded?: () => void;
  /** "home" arrived: reset pending reveals and the caption. */
  homing?: () => void;
};

export type StageDeps = {
  buddy: Pick<
    Buddy,
    'follow' | 'arrive' | 'summon' | 'leave' | 'dismiss' | 'isVisible' | 'isParked' | 'setLevel' | 'mood' | 'play' | 'flyTo' | 'goHome'
  >;
  params: PageParams;
  size: () => { width: number; height: number };
  emitStage: (message: StageMessage) => void;
  seams?: AnswerSeams;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (id: unknown) => void;
};

export const DISMISS_MS = 900;

const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export class MascotStage {
  cursor: Point | undefined;
  phase = 'idle';
  perchedElsewhere = false;
  readonly key: string;
  // Gave the mascot up to another overlay while the pointer was here, and
  // whether it has taken it back once since: a claim from a stale pointer
  // record is undone on the next pulse, overlapping displays settle.
  private yielded = false;
  private reclaimed = false;
  private dismissTimer: unknown;
  private readonly setTimer: (fn: () => void, ms: number) => unknown;
  private readonly clearTimer: (id: unknown) => void;

  constructor(private readonly deps: StageDeps) {
    this.key = stageKey(deps.params);
    this.setTimer = deps.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
    this.clearTimer = deps.clearTimer ?? ((id) => clearTimeout(id as ReturnType<typeof setTimeout>));
  }

  dispose(): void {
    if (this.dismissTimer !== undefined) this.clearTimer(this.dismissTimer);
    this.dismissTimer = undefined;
  }

  private local(x: number, y: number): Point | undefined {
    const p = toLocal(this.deps.params, x, y);
    const { width, height } = this.deps.size();
    return onDisplay(p, width, height) ? p : undefined;
  }

  announce(perched: boolean): void {
    this.perchedElsewhere = false;
    this.deps.emitStage({ at: this.key, perched });
  }

  fly(point: Point): Promise<void> {
    this.announce(true);
    return this.deps.buddy.flyTo(point);
  }

  arriveHere(): void {
    this.announce(false);
    const clip: Clip = this.phase === 'thinking' ? 'thinking' : this.phase === 'speaking' ? 'speaking' : 'listening';
    this.deps.buddy.arrive(clip);
    this.deps.seams?.arrived?.();
  }

  scheduleDismiss(): void {
    if (this.dismissTimer !== undefined) this.clearTimer(this.dismissTimer);
    this.dismissTimer = this.setTimer(() => {
      this.dismissTimer = undefined;
      if (this.phase === 'idle' && (this.deps.seams?.nothingShown?.() ?? true)) this.deps.buddy.dismiss();
    }, DISMISS_MS);
  }

  pulse(payload: { x?: unknown; y?: unknown; level?: unknown }): void {
    const inside = isNumber(payload.x) && isNumber(payload.y) ? this.local(payload.x, payload.y) : undefined;
    const was = this.cursor !== undefined;
    this.cursor = inside;
    if (!inside) this.yielded = this.reclaimed = false;
    this.deps.buddy.follow(inside);
    this.deps.buddy.setLevel(isNumber(payload.level) ? payload.level : 0);
    if (this.phase === 'idle') return;
    if (inside && !was && !this.perchedElsewhere) this.arriveHere();
    else if (!inside && was) this.deps.seams?.pointerLeft?.();
    else if (inside && this.yielded && !this.reclaimed && !this.perchedElsewhere && !this.deps.buddy.isVisible()) {
      this.yielded = false;
      this.reclaimed = true;
      this.arriveHere();
    }
  }

  phaseChanged(payload: { phase?: unknown; x?: unknown; y?: unknown }): void {
    const phase = typeof payload.phase === 'string' ? payload.phase : 'idle';
    this.phase = phase;
    const b = this.deps.buddy;
    if (isNumber(payload.x) && isNumber(payload.y)) {
      this.cursor = this.local(payload.x, payload.y);
      b.follow(this.cursor);
    }
    if (phase === 'listening' || phase === 'dictating') {
      this.yielded = this.reclaimed = false;
      if (this.cursor) {
        this.announce(false);
        b.summon();
      }
      b.mood('listening');
    } else if (phase === 'thinking' || phase === 'speaking') {
      if (this.cursor && !b.isVisible() && !this.perchedElsewhere) {
        this.announce(false);
        b.summon();
      }
      b.mood(phase);
    } else {
      b.mood('idle');
      this.scheduleDismiss();
      this.deps.seams?.phaseEnded?.();
    }
  }

  stage(payload: { at?: unknown; perched?: unknown }): void {
    if (payload.at === this.key) return;
    const perched = payload.perched === true;
    this.perchedElsewhere = perched;
    const b = this.deps.buddy;
    if (b.isVisible()) {
      // The mascot it just gave up does not come back here at once: two
      // overlays whose pointer records overlap would take it from each other
      // for as long as the overlap lasts. The next pulse may take it back.
      b.leave();
      if (this.cursor && !perched) this.yielded = true;
      this.deps.seams?.tookElsewhere?.();
      return;
    }
    if (!perched && this.cursor && this.phase !== 'idle') this.arriveHere();
  }

  async home(): Promise<void> {
    if (this.deps.seams?.guideActive?.()) return;
    this.deps.seams?.homing?.();
    const b = this.deps.buddy;
    const wasParked = b.isParked();
    if (!this.cursor) b.leave();
    await b.goHome();
    if (wasParked) this.deps.emitStage({ at: this.key, perched: false });
    this.scheduleDismiss();
  }

  error(): void {
    this.deps.buddy.play('error', 'idle');
  }
}
