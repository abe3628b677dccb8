// The job chip's rules over plain data: which jobs are rows, when a finish is
// announced, the size the window needs and the texts and looks it shows.
import { mergeJobs, type Job } from '../lib/jobs';

export type RowKind = 'ok' | 'done' | 'error' | 'working';
export type ChipRow = { job: Job; kind: RowKind };

export const ICON_SIZE = 64;
export const OPEN_WIDTH = 360;
export const ASK_WIDTH = 410;
export const ROW_HEIGHT = 54;
export const PEEK_EXTRA = 26;
export const STEP_LINE = 21;
export const STEPS_SHOWN = 3;
export const ROWS_SHOWN = 4;
export const PANEL_HEAD = 44;
export const PANEL_SPACING = 10;
export const MORE_LINE = 22;
export const BUBBLE_MIN = 104;
export const BUBBLE_MARGIN = 26;

export const POLL_MS = 3000;
export const TICK_MS = 1000;
export const BUBBLE_MS = 7000;
export const RECENT_MS = 12 * 60 * 60 * 1000;
export const NEWCOMER_MS = 8000;
export const LEAVE_MS = 360;
export const HOVER_OPEN_MS = 140;
export const HOVER_CLOSE_MS = 380;
export const RESIZE_GUARD_MS = 350;
export const CATCH_START_MS = 1300;
export const CATCH_END_MS = 1950;

const KIND_ORDER: Record<RowKind, number> = { ok: 0, done: 1, error: 2, working: 3 };

export function chipRows(jobs: readonly Job[], finishedAt: ReadonlyMap<string, number>, now: number): ChipRow[] {
  const rows: ChipRow[] = [];
  for (const job of jobs) {
    if (job.status === 'running' || job.status === 'queued') rows.push({ job, kind: 'working' });
    else if (job.status === 'needs_confirm') rows.push({ job, kind: 'ok' });
    else if (!job.seen && (finishedAt.has(job.id) || now - job.updatedAt < RECENT_MS)) {
      rows.push({ job, kind: job.status === 'error' ? 'error' : 'done' });
    }
  }
  // Array.prototype.sort is stable: rows of one kind keep the list order.
  return rows.sort((a, b) => KIND_ORDER[a.kind] - KIND_ORDER[b.kind]);
}

export type Counts = { working: number; waiting: number; finished: number };

export function chipCounts(rows: readonly ChipRow[]): Counts {
  const count = (...kinds: RowKind[]) => rows.filter((r) => kinds.includes(r.kind)).length;
  return { working: count('working'), waiting: count('ok'), finished: count('done', 'error') };
}

/** The first row's job that waits for a location answer, and that action's id. */
export function askingJob(rows: readonly ChipRow[]): { job: Job; actionId: string } | undefined {
  for (const { job } of rows) {
    const action = job.actions?.find((a) => a.kind === 'share_location' && a.status === 'pending');
    if (action) return { job, actionId: action.id };
  }
  return undefined;
}

export type Watch = {
  lastStatus: ReadonlyMap<string, string>;
  finishedAt: ReadonlyMap<string, number>;
};

export type Detection = Watch & { announce?: string };

/**
 * Finish detection over one batch. A job announces when it was seen working
 * (or arrives within 8 s of its last change) and is no longer working; only a
 * "done" gets the bubble. The latest finish of the batch wins.
 */
export function detectFinish(watch: Watch, batch: readonly Job[], notify: boolean, now: number): Detection {
  const lastStatus = new Map(watch.lastStatus);
  const finishedAt = new Map(watch.finishedAt);
  let announce: string | undefined;
  for (const job of batch) {
    const previous = lastStatus.get(job.id);
    const wasActive = previous === 'running' || previous === 'queued';
    const newcomer = previous === undefined && now - job.updatedAt < NEWCOMER_MS;
    const active = job.status === 'running' || job.status === 'queued';
    if (notify && (wasActive || newcomer) && !active) {
      finishedAt.set(job.id, now);
      if (job.status === 'done') announce = job.id;
    }
    lastStatus.set(job.id, job.status);
  }
  return { lastStatus, finishedAt, announce };
}

/**
 * Folds a poll answer (complete) or an event's job into the held list: a
 * record older than the one held is a late answer and changes nothing, and
 * only the records taken run finish detection. Event newcomers go in front.
 */
export function takeJobs(
  held: readonly Job[],
  incoming: readonly Job[],
  complete: boolean,
): { jobs: Job[]; fresh: Job[] } {
  const merged = mergeJobs(held, incoming, complete);
  if (complete) return merged;
  const known = new Set(held.map((j) => j.id));
  const newcomers = merged.jobs.filter((j) => !known.has(j.id));
  return { jobs: [...newcomers, ...merged.jobs.filter((j) => known.has(j.id))], fresh: merged.fresh };
}

export function rowHeight(row: ChipRow): number {
  if (row.kind !== 'working') return ROW_HEIGHT;
  const steps = Math.min(STEPS_SHOWN, Math.max(1, row.job.steps?.length ?? 0));
  return ROW_HEIGHT + PEEK_EXTRA + STEP_LINE * steps;
}

export type Bubble = 'ask' | 'done' | 'none';
export type Layout = { visible: boolean; width: number; height: number };

export function chipLayout(input: {
  rows: readonly ChipRow[];
  showPanel: boolean;
  bubble: Bubble;
  bubbleHeight: number;
  leaving: boolean;
}): Layout {
  const { rows, showPanel, bubble, bubbleHeight, leaving } = input;
  const visible = rows.length > 0 || leaving;
  const width = bubble === 'ask' ? ASK_WIDTH : showPanel || bubble !== 'none' ? OPEN_WIDTH : ICON_SIZE;
  let height = ICON_SIZE;
  if (showPanel) {
    const shown = rows.slice(0, ROWS_SHOWN).reduce((sum, row) => sum + rowHeight(row), 0);
    height = ICON_SIZE + shown + PANEL_HEAD + PANEL_SPACING + (rows.length > ROWS_SHOWN ? MORE_LINE : 0);
  } else if (bubble !== 'none') {
    height = Math.max(BUBBLE_MIN, Math.ceil(bubbleHeight) + BUBBLE_MARGIN);
  }
  return { visible, width, height };
}

export const sameLayout = (a: Layout | undefined, b: Layout): boolean =>
  !!a && a.visible === b.visible && a.width === b.width && a.height === b.height;

export type Display = {
  rows: ChipRow[];
  counts: Counts;
  asking?: { job: Job; actionId: string };
  doneRow?: ChipRow;
  bubble: Bubble;
  showPanel: boolean;
};

export function chipDisplay(
  rows: ChipRow[],
  doneBubble: { id: string; at: number } | undefined,
  panelOpen: boolean,
  now: number,
): Display {
  const asking = askingJob(rows);
  const doneRow =
    doneBubble && now - doneBubble.at < BUBBLE_MS ? rows.find((r) => r.job.id === doneBubble.id) : undefined;
  const bubble: Bubble = asking ? 'ask' : !panelOpen && doneRow ? 'done' : 'none';
  return { rows, counts: chipCounts(rows), asking, doneRow, bubble, showPanel: panelOpen && !asking };
}

/** "{s}s" under a minute, else "{m}:{ss}". */
export function elapsedText(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  if (s < 60) return `${s}s`;
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

export function panelHead(counts: Counts): string {
  if (counts.working > 0) return `Working on ${counts.working}`;
  if (counts.waiting > 0) return 'Waiting on you';
  return "Zolt's jobs";
}

export function rowLine(row: ChipRow, now: number): string {
  const { job } = row;
  switch (row.kind) {
    case 'working':
      return `${job.status === 'queued' ? 'Queued' : 'Working'} · ${elapsedText(now - job.createdAt)}`;
    case 'done':
      return job.summary || 'Ready. Click to have a look.';
    case 'error':
      return job.error || 'Hit a snag. Click to see.';
    case 'ok': {
      const kind = job.actions?.find((a) => a.status === 'pending')?.kind;
      if (kind === 'share_location') return 'Wants your OK to use your location';
      if (kind === 'choose_email') return 'Which email app should it go in?';
      return 'Needs your OK';
    }
  }
}

/** A working row's peek: its last three steps, or one line for a job with none. */
export function peekLines(job: Job): string[] {
  const steps = job.steps ?? [];
  if (steps.length > 0) return steps.slice(-STEPS_SHOWN);
  return [job.status === 'queued' ? 'Waiting for a free slot' : 'Getting started'];
}

export type IconLook = 'success' | 'thinking' | 'listening' | 'ready' | 'idle';

export function iconLook(counts: Counts, hasDone: boolean): IconLook {
  if (hasDone) return 'success';
  if (counts.working > 0) return 'thinking';
  if (counts.waiting > 0) return 'listening';
  if (counts.finished > 0) return 'ready';
  return 'idle';
}

export type Badge = { kind: 'alert' } | { kind: 'count'; n: number } | { kind: 'check' } | undefined;

export function badge(counts: Counts, hasDone: boolean): Badge {
  if (counts.waiting > 0) return { kind: 'alert' };
  if (counts.working > 1) return { kind: 'count', n: counts.working };
  if (counts.finished > 0 && !hasDone) return { kind: 'check' };
  return undefined;
}

export const iconName = (counts: Counts): string =>
  counts.finished > 0 ? `Zolt's jobs: ${counts.finished} ready` : "Zolt's jobs";

/** The job the icon opens: the announced one, else the first finished row, else the first row. */
export function iconTarget(display: Display): string | null {
  const finished = display.rows.find((r) => r.kind === 'done' || r.kind === 'error');
  return display.doneRow?.job.id ?? finished?.job.id ?? display.rows[0]?.job.id ?? null;
}

const CONFETTI_COLOURS = ['#b95539', '#29261f', '#e8b49c', '#b95539'];

export type Piece = { x: number; y: number; rotate: number; colour: string; delay: number };

/** Fourteen pieces seeded by the finish time, so a re-render draws the same burst. */
export function confetti(t: number): Piece[] {
  return Array.from({ length: 14 }, (_, i) => {
    const angle = (i / 14) * 2 * Math.PI + (t % 7) * 0.3;
    const distance = 26 + ((37 * i + t) % 14);
    return {
      x: Math.cos(angle) * distance,
      y: Math.sin(angle) * distance - 6,
      rotate: (53 * i) % 360,
      colour: CONFETTI_COLOURS[i % 4],
      delay: (i % 5) * 18,
    };
  });
}

