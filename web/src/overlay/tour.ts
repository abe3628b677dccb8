// The tour stage's rules: the cue it holds, whether the user has talked
// during it, when the stage shows, its level bars and the confetti's
// particles.

export type TourPerm = { name: string; on: boolean };

export type TourCue = {
  stage: string;
  line: string;
  keys: string[];
  say?: string;
  hidden: boolean;
  cheer: boolean;
  toCorner: boolean;
  perms?: TourPerm[];
};

export type TourState = { cue: TourCue | undefined; talked: boolean; phase: string };

export const TOUR_START: TourState = { cue: undefined, talked: false, phase: 'idle' };

export type ConfettiKind = 'big' | 'small';

const str = (v: unknown): string => (typeof v === 'string' ? v : '');

/** A "zolt://tour" payload as a cue; fields of the wrong type read as absent. */
export function readCue(payload: unknown): TourCue {
  const p = (payload ?? {}) as Record<string, unknown>;
  const perms = Array.isArray(p.perms)
    ? p.perms
        .filter((x): x is Record<string, unknown> => !!x && typeof x === 'object')
        .map((x) => ({ name: str(x.name), on: x.on === true }))
    : undefined;
  return {
    stage: str(p.stage),
    line: str(p.line),
    keys: Array.isArray(p.keys) ? p.keys.map(str) : [],
    ...(str(p.say) ? { say: str(p.say) } : {}),
    hidden: p.hidden === true,
    cheer: p.cheer === true,
    toCorner: p.toCorner === true,
    ...(perms ? { perms } : {}),
  };
}

/** The state after a cue, and the confetti it throws. */
export function onCue(state: TourState, cue: TourCue): { state: TourState; confetti?: ConfettiKind } {
  const off = cue.stage === 'off';
  const next: TourState = {
    ...state,
    cue: off ? undefined : cue,
    talked: off || !cue.hidden ? false : state.talked,
  };
  return cue.cheer ? { state: next, confetti: cue.stage === 'done' ? 'big' : 'small' } : { state: next };
}

const holding = (phase: string) => phase === 'listening' || phase === 'dictating';

export function onPhase(state: TourState, phase: string): TourState {
  return { ...state, phase, talked: state.talked || holding(phase) };
}

/** Once the user has talked during a cue, the stage stays away after they let go until the next visible cue. */
export function stageOn(state: TourState, pointerHere: boolean): boolean {
  return !!state.cue && pointerHere && !state.cue.hidden && !(state.talked && !holding(state.phase));
}

/** The words under the key caps. */
export function keysHint(state: TourState): string {
  if (state.phase === 'listening') return "Listening… let go when you're done";
  return state.cue?.stage === 'done' ? 'Hold these any time you need me' : 'Hold these and talk';
}

export const TYPE_MS = 34;
export const HEARD_MS = 6000;

export const stepTourLevel = (y: number, level: number): number => y + (level - y) * 0.3;

/** The vertical scale of tour bar q (0 … 8) at time t (ms). */
export const tourBarScale = (y: number, q: number, t: number): number =>
  Math.min(1, 0.12 + 1.8 * y * (0.5 + 0.5 * Math.sin(t / 120 + 1.3 * q)));

// Confetti.

export type Particle = {
  x: number;
  y: number;
  vx: number;
  vy: number;
  angle: number;
  spin: number;
  w: number;
  h: number;
  color: string;
};

export const CONFETTI_COLORS = ['#c94d2f', '#f6efe3', '#ffcf6e', '#8be3a0', '#86b6ff', '#ff8a63'] as const;

export const confettiCount = (kind: ConfettiKind): number => (kind === 'big' ? 220 : 90);
export const confettiMs = (kind: ConfettiKind): number => (kind === 'big' ? 3200 : 2000);

/** The particles of one throw from the page's centre, 42 % down. */
export function throwConfetti(kind: ConfettiKind, width: number, height: number, random: () => number = Math.random): Particle[] {
  const big = kind === 'big';
  return Array.from({ length: confettiCount(kind) }, () => {
    const d = random() * Math.PI * 2;
    const v = (big ? 9 : 6) * (0.4 + random());
    return {
      x: width / 2,
      y: 0.42 * height,
      vx: Math.cos(d) * v,
      vy: Math.sin(d) * v - (big ? 6 : 4),
      angle: random() * Math.PI,
      spin: (random() - 0.5) * 0.3,
      w: 6 + 6 * random(),
      h: 3 + 4 * random(),
      color: CONFETTI_COLORS[Math.floor(random() * CONFETTI_COLORS.length) % CONFETTI_COLORS.length],
    };
  });
}

/** One display frame of a particle: gravity, drag, motion and spin. */
export function stepParticle(p: Particle): void {
  p.vy += 0.22;
  p.vx *= 0.99;
  p.x += p.vx;
  p.y += p.vy;
  p.angle += p.spin;
}

/** The drawn height flutters with the angle. */
export const flutterHeight = (p: Particle): number => p.h * Math.abs(Math.cos(2 * p.angle)) + 1;

export const confettiOpacity = (duration: number, elapsed: number): number => Math.min(1, (duration - elapsed) / 600);
