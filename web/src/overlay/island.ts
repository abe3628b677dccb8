// The status island's rules: its mood from the phase, the notes that jobs and
// permission views leave on it, its size in each shape and state, and the
// level bars' motion.

export type Mood = 'idle' | 'listening' | 'dictating' | 'thinking' | 'speaking';
export type IslandNote = { text: string; hint: string; tone: string };
export type Shape = 'notch' | 'pill';
export type IslandState = 'closed' | 'rest' | 'active' | 'note';

const MOODS = new Set<string>(['listening', 'dictating', 'thinking', 'speaking']);

export const moodOf = (phase: unknown): Mood => (typeof phase === 'string' && MOODS.has(phase) ? (phase as Mood) : 'idle');

export const shapeOf = (nw: number): Shape => (nw > 0 ? 'notch' : 'pill');

/** How long a job's note stays. */
export const JOB_NOTE_MS = 4500;
const LABEL_MAX = 56;

const text = (v: unknown): string => (typeof v === 'string' ? v : '');

/** The job's title, else its task, trimmed and cut to 56 characters. */
export function jobLabel(job: { title?: unknown; task?: unknown }): string {
  const label = (text(job.title) || text(job.task)).trim();
  const chars = Array.from(label);
  return chars.length > LABEL_MAX ? chars.slice(0, LABEL_MAX - 1).join('') + '…' : label;
}

export type Timers = {
  set: (fn: () => void, ms: number) => unknown;
  clear: (id: unknown) => void;
};

const WINDOW_TIMERS: Timers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
};

/** The note on show and its pending hide; `changed` hears every change. */
export class IslandNotes {
  note: IslandNote | undefined;
  private readonly seen = new Map<string, string>();
  private hide: unknown;

  constructor(
    private readonly changed: (note: IslandNote | undefined) => void,
    private readonly timers: Timers = WINDOW_TIMERS,
  ) {}

  dispose(): void {
    this.cancelHide();
  }

  /** A "zolt://job" payload. */
  job(payload: unknown): void {
    const job = (payload ?? {}) as { id?: unknown; status?: unknown; title?: unknown; task?: unknown };
    if (typeof job.id !== 'string' || !job.id || typeof job.status !== 'string' || !job.status) return;
    const last = this.seen.get(job.id);
    if (last === job.status) return;
    this.seen.set(job.id, job.status);
    if (last === undefined) return;
    const hint = jobLabel(job);
    if (job.status === 'done') this.show({ text: 'Job done', hint, tone: 'good' }, JOB_NOTE_MS);
    else if (job.status === 'needs_confirm') this.show({ text: 'A job needs your OK', hint, tone: 'warn' }, JOB_NOTE_MS);
  }

  /** A "zolt://island" payload. */
  island(payload: unknown): void {
    const p = (payload ?? {}) as { text?: unknown; hint?: unknown; tone?: unknown; ms?: unknown };
    this.cancelHide();
    if (!text(p.text)) {
      this.set(undefined);
      return;
    }
    const ms = typeof p.ms === 'number' && Number.isFinite(p.ms) ? p.ms : 0;
    this.show({ text: text(p.text), hint: text(p.hint), tone: text(p.tone) }, ms);
  }

  private show(note: IslandNote, ms: number): void {
    this.cancelHide();
    this.set(note);
    if (ms > 0)
      this.hide = this.timers.set(() => {
        this.hide = undefined;
        this.set(undefined);
      }, ms);
  }

  private cancelHide(): void {
    if (this.hide !== undefined) this.timers.clear(this.hide);
    this.hide = undefined;
  }

  private set(note: IslandNote | undefined): void {
    this.note = note;
    this.changed(note);
  }
}

/** Closed unless the pointer is on this display and there is something to show. */
export function islandState(pointerHere: boolean, mood: Mood, note: boolean): IslandState {
  if (!pointerHere || (mood === 'idle' && !note)) return 'closed';
  return note ? 'note' : mood !== 'idle' ? 'active' : 'rest';
}

export type IslandBox = { width: number; height: number; radius: number };

export function islandBox(shape: Shape, state: IslandState, nw: number, nh: number): IslandBox {
  if (shape === 'notch') {
    if (state === 'active') return { width: nw + 2 * 74, height: nh, radius: 12 };
    if (state === 'note') return { width: Math.max(nw + 148, 420), height: nh + 62, radius: 24 };
    return { width: nw, height: nh, radius: 12 };
  }
  if (state === 'active') return { width: 148, height: 34, radius: 18 };
  if (state === 'note') return { width: 300, height: 74, radius: 20 };
  return { width: 56, height: 10, radius: 16 };
}

/** The smoothed level after one display frame: quick up, slow down. */
export function smoothLevel(s: number, level: number): number {
  const m = Math.min(1, level);
  return s + (m - s) * (m > s ? 0.45 : 0.12);
}

/** The vertical scale of bar n (0 … 4) at time t (ms). */
export function barScale(s: number, n: number, t: number): number {
  const wave = 0.55 + 0.45 * Math.sin(t / 140 + 1.7 * n);
  const weight = 1 - Math.abs(n - 2) / 5;
  return Math.min(1, 0.18 + Math.min(1, 1.6 * s) * wave * (0.55 + 0.6 * weight));
}
