// Answers on one overlay page: the turn record and its chained flights, the
// marks, the caption bubble, the drawing panels, the permission guide's arrow
// and the lasso. The placement rules are pure functions below; the Answers
// object keeps the page's state and the AnswerLayers component draws it.
import type { Buddy } from './buddy';
import { onDisplay, rectToLocal, toLocal, type PageParams, type Point, type Rect } from './coords';
import type { MascotStage, AnswerSeams } from './stage';
import type { InkMark } from '../ink/geometry';
import { drawingFileName, drawingTitle, type Drawing } from '../drawing/names';
import { TITLE_BAR } from '../drawing/Panels';

export type Size = { width: number; height: number };

export type UnitMark = { kind?: unknown; rect?: unknown; n?: unknown };

/** The fields of a turn unit this page reads; everything else is carried along. */
export type TurnUnit = {
  i: number;
  kind?: unknown;
  rect?: unknown;
  marks?: unknown;
  monitor?: unknown;
  caption?: unknown;
  expect?: unknown;
  drawing?: unknown;
  title?: unknown;
  template?: unknown;
  params?: unknown;
  parts?: unknown;
  shapes?: unknown;
  show?: unknown;
};

const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export function rectOf(v: unknown): Rect | undefined {
  if (!v || typeof v !== 'object') return undefined;
  const r = v as Record<string, unknown>;
  return isNumber(r.x) && isNumber(r.y) && isNumber(r.w) && isNumber(r.h) ? { x: r.x, y: r.y, w: r.w, h: r.h } : undefined;
}

const marksOf = (unit: TurnUnit): UnitMark[] =>
  Array.isArray(unit.marks) ? unit.marks.filter((m): m is UnitMark => !!m && typeof m === 'object') : [];

const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((s): s is string => typeof s === 'string') : []);

const text = (v: unknown): string => (typeof v === 'string' ? v : '');

/** The unit's target: its rect, else the first mark that has one. */
export function unitTarget(unit: TurnUnit): Rect | undefined {
  return rectOf(unit.rect) ?? marksOf(unit).map((m) => rectOf(m.rect)).find((r) => r !== undefined);
}

export type Place = 'here' | 'elsewhere' | 'none';

/** Where a unit shows: by its display, else by its target's centre, else nowhere. */
export function unitPlace(unit: TurnUnit, params: PageParams, size: Size): Place {
  const monitor = unit.monitor as Record<string, unknown> | null | undefined;
  if (monitor && typeof monitor === 'object' && isNumber(monitor.x) && isNumber(monitor.y)) {
    return Math.abs(monitor.x - params.ox) < 2 && Math.abs(monitor.y - params.oy) < 2 ? 'here' : 'elsewhere';
  }
  const target = unitTarget(unit);
  if (!target) return 'none';
  const local = rectToLocal(params, target);
  return onDisplay(centre(local), size.width, size.height) ? 'here' : 'elsewhere';
}

export const centre = (r: Rect): Point => ({ x: r.x + r.w / 2, y: r.y + r.h / 2 });

export const REACH = 118;

/** Where the mascot perches beside a local target on a page of W × H. */
export function perchSpot(r: Rect, W: number, H: number): Point {
  const candidates: Point[] = [
    { x: r.x + r.w + 0.72 * REACH, y: r.y + r.h + 0.62 * REACH },
    { x: r.x + r.w + 0.72 * REACH, y: r.y - 0.5 * REACH },
    { x: r.x - 0.9 * REACH, y: r.y + r.h + 0.62 * REACH },
    { x: r.x - 0.9 * REACH, y: r.y - 0.5 * REACH },
    { x: r.x + r.w / 2, y: r.y + r.h + REACH },
  ];
  const fits = candidates.find((p) => p.x >= 12 && p.y >= 12 && p.x + 84 <= W - 8 && p.y + 70 <= H - 8);
  if (fits) return fits;
  const c = centre(r);
  return { x: Math.min(W - 96, Math.max(12, c.x + 40)), y: Math.min(H - 80, Math.max(12, c.y + 40)) };
}

export type PanelKind = 'diagram' | 'illustration';
export type PanelPlace = Rect & { perch: Point };

/** The drawing panel's rectangle (title bar included) beside an anchor, and where the mascot perches. */
export function panelPlace(kind: PanelKind, anchor: Point, W: number, H: number): PanelPlace {
  const w = Math.min(560, 0.42 * W);
  const h = kind === 'diagram' ? (w * 420) / 520 + TITLE_BAR : w + TITLE_BAR;
  let x: number;
  if (anchor.x + 70 + w <= W - 24) x = anchor.x + 70;
  else if (anchor.x - 70 - w >= 24) x = anchor.x - 70 - w;
  else x = Math.max(24, W - w - 24);
  const y = Math.max(24, Math.min(H - h - 24, anchor.y - 0.4 * h));
  return { x, y, w, h, perch: { x: x - 18, y: Math.min(H - 90, y + 0.55 * h) } };
}

export type BubblePlace = { x: number; y: number; flipped: boolean };

/** A bubble of w × h beside a point: to its right, flipped to its left near the edge. */
export function captionPlace(p: Point, w: number, h: number, W: number, H: number): BubblePlace {
  let x = p.x + 58;
  const flipped = x + w > W - 12;
  if (flipped) x = p.x - 22 - w;
  const y = Math.min(H - h - 12, Math.max(12, p.y - 8));
  return { x: Math.max(12, x), y, flipped };
}

/** A bubble docked under a drawing panel, or above it when there is no room below. */
export function dockedPlace(panel: Rect, W: number, H: number): Point {
  const below = panel.y + panel.h + 10;
  return { x: Math.min(W - 340, Math.max(12, panel.x)), y: below + 70 <= H ? below : Math.max(12, panel.y - 78) };
}

/**
 * The parts a drawing unit reveals: the union of the first X beats, X being the
 * number of stored units of that kind whose index is at most i.
 */
export function beatsUnion(beats: readonly (readonly string[])[], units: ReadonlyMap<number, TurnUnit>, i: number, kind: string): Set<string> {
  let count = 0;
  for (const [index, unit] of units) if (unit.kind === kind && index <= i) count += 1;
  return new Set(beats.slice(0, count).flat());
}

/** "zolt://ink-view": how long the page was hidden and the next view state. */
export type InkView = { visible: boolean; dx: number; dy: number; pass: number };
export function inkViewStep(
  view: InkView,
  hiddenAt: number,
  message: { visible: boolean; dx: number; dy: number },
  now: number,
  scale: number,
): { view: InkView; hiddenAt: number } {
  const hiddenFor = message.visible && hiddenAt ? now - hiddenAt : 0;
  return {
    hiddenAt: message.visible ? 0 : hiddenAt || now,
    view: {
      visible: message.visible,
      dx: message.dx / scale,
      dy: message.dy / scale,
      pass: message.visible && !view.visible && hiddenFor > 1500 ? view.pass + 1 : view.pass,
    },
  };
}

export type CaptionKind = 'answer' | 'notice' | 'error';
export type Caption = {
  text: string;
  kind: CaptionKind;
  working: boolean;
  x: number;
  y: number;
  docked: boolean;
  flipped: boolean;
  leaving: boolean;
  /** A new bubble (not a move of the one on show) gets a new key and grows in again. */
  key: number;
};

export type Panel =
  | { kind: 'diagram'; title: string; template: string; params: Record<string, unknown>; shown: Set<string>; rect: Rect }
  | { kind: 'illustration'; title: string; shapes: unknown[]; shown: Set<string>; rect: Rect };

export type Guide = { arrow?: InkMark; note?: { text: string; x: number; y: number } };

export const SAVE_FAILED = "Couldn't save that drawing.";
const NOTE_MICROPHONE = 'Find me in this list and flip my switch.';
const NOTE_OTHER = 'Drop me in this list, then flip my switch on.';

export type AnswersDeps = {
  buddy: Pick<Buddy, 'position' | 'isVisible' | 'isParked' | 'play' | 'nudge' | 'goHome'>;
  stage: Pick<MascotStage, 'fly' | 'cursor' | 'phase' | 'scheduleDismiss'>;
  params: PageParams;
  size: () => Size;
  /** Calls a native command. */
  invoke: (name: 'mark_shown' | 'drawing_shown' | 'save_drawing', args: Record<string, unknown>) => Promise<unknown>;
  /** Renders a drawing to base64 PNG. */
  render: (drawing: Drawing) => Promise<string>;
  now?: () => number;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (id: unknown) => void;
};

type TurnRecord = { id: number; units: Map<number, TurnUnit>; flights: Map<number, Promise<void>>; beats: string[][]; marked: boolean };

const newRecord = (id: number): TurnRecord => ({ id, units: new Map(), flights: new Map(), beats: [], marked: false });

export class Answers {
  record: TurnRecord = newRecord(-1);
  marks: InkMark[] = [];
  keepMarks = false;
  generation = 0;
  caption: Caption | undefined;
  last: { text: string; kind: CaptionKind; working: boolean } | undefined;
  panel: Panel | undefined;
  lastDrawing: Drawing | undefined;
  view: InkView = { visible: true, dx: 0, dy: 0, pass: 0 };
  hiddenAt = 0;
  lasso: Rect | undefined;
  guideActive = false;
  guide: Guide = {};
  /** A pulse put the pointer on another display. */
  pointerAway = false;
  private kept = new Set<string>();
  private captionTimer: unknown;
  private leaveTimer: unknown;
  private captionKeys = 0;
  private listeners = new Set<() => void>();
  private readonly now: () => number;
  private readonly setTimer: (fn: () => void, ms: number) => unknown;
  private readonly clearTimer: (id: unknown) => void;

  constructor(private readonly deps: AnswersDeps) {
    this.now = deps.now ?? (() => Date.now());
    this.setTimer = deps.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
    this.clearTimer = deps.clearTimer ?? ((id) => clearTimeout(id as ReturnType<typeof setTimeout>));
  }

  /** Runs `fn` after every change of what the page shows; returns its removal. */
  subscribe(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  dispose(): void {
    this.cancelCaptionTimer();
    if (this.leaveTimer !== undefined) this.clearTimer(this.leaveTimer);
    this.leaveTimer = undefined;
    this.listeners.clear();
  }

  private changed(): void {
    for (const fn of [...this.listeners]) fn();
  }

  /** The seams the mascot's stage calls. */
  seams(): AnswerSeams {
    return {
      nothingShown: () => this.nothingShown(),
      guideActive: () => this.guideActive,
      arrived: () => {
        if (this.last && !this.panel) this.show(this.last.text, this.last.kind, this.last.working, 0, false);
      },
      pointerLeft: () => {
        if (!this.deps.buddy.isParked() && !this.panel) this.dropCaption();
      },
      tookElsewhere: () => {
        if (!this.panel) this.dropCaption();
      },
      phaseEnded: () => {
        this.lasso = undefined;
        this.changed();
        this.cancelCaptionTimer();
        this.captionTimer = this.setTimer(() => this.hide(), 600);
      },
      homing: () => {
        this.generation += 1;
        this.hide();
      },
    };
  }

  nothingShown(): boolean {
    return this.marks.every((m) => this.kept.has(m.id)) && !this.panel;
  }

  private size(): Size {
    return this.deps.size();
  }

  private local(r: Rect): Rect {
    return rectToLocal(this.deps.params, r);
  }

  private mascot(): Point | undefined {
    const b = this.deps.buddy;
    return b.isVisible() ? b.position() : undefined;
  }

  pulse(payload: { x?: unknown; y?: unknown }): void {
    if (!isNumber(payload.x) || !isNumber(payload.y)) return;
    const { width, height } = this.size();
    this.pointerAway = !onDisplay(toLocal(this.deps.params, payload.x, payload.y), width, height);
  }

  // ---- captions

  private cancelCaptionTimer(): void {
    if (this.captionTimer !== undefined) this.clearTimer(this.captionTimer);
    this.captionTimer = undefined;
  }

  /** Shows a caption bubble; an empty text hides it. ms > 0 hides it after ms. */
  show(textValue: string, kind: CaptionKind, working = false, ms = 0, remember = true): void {
    this.cancelCaptionTimer();
    if (!textValue) {
      this.hide();
      return;
    }
    if (remember) this.last = { text: textValue, kind, working };
    const { width: W, height: H } = this.size();
    const source = this.mascot() ?? this.deps.stage.cursor ?? (this.pointerAway ? undefined : { x: 40, y: 40 });
    if (!source || !onDisplay(source, W, H)) return;
    const fresh = !this.caption || this.caption.leaving;
    if (this.leaveTimer !== undefined) this.clearTimer(this.leaveTimer);
    this.leaveTimer = undefined;
    let place: BubblePlace & { docked: boolean };
    if (this.panel) place = { ...dockedPlace(this.panel.rect, W, H), flipped: false, docked: true };
    else place = { ...captionPlace(source, 300, 60, W, H), docked: false };
    this.caption = {
      text: textValue,
      kind,
      working,
      ...place,
      leaving: false,
      key: fresh ? ++this.captionKeys : this.caption!.key,
    };
    if (ms > 0) this.captionTimer = this.setTimer(() => this.hide(), ms);
    this.changed();
  }

  /** Forgets the last caption; the bubble fades out and goes 160 ms later. */
  hide(): void {
    this.cancelCaptionTimer();
    this.last = undefined;
    if (!this.caption || this.caption.leaving) return;
    this.caption = { ...this.caption, leaving: true };
    if (this.leaveTimer !== undefined) this.clearTimer(this.leaveTimer);
    this.leaveTimer = this.setTimer(() => {
      this.leaveTimer = undefined;
      this.caption = undefined;
      this.changed();
    }, 160);
    this.changed();
  }

  /** The bubble goes at once, without fading; the last caption stays remembered. */
  private dropCaption(): void {
    this.cancelCaptionTimer();
    if (!this.caption) return;
    this.caption = undefined;
    this.changed();
  }

  /** Per display frame while a bubble shows beside a visible mascot: the bubble follows it. */
  follow(w: number, h: number): void {
    const c = this.caption;
    const at = this.mascot();
    if (!c || c.leaving || c.docked || this.panel || !at) return;
    const { width: W, height: H } = this.size();
    const p = captionPlace(at, w, h, W, H);
    if (p.x === c.x && p.y === c.y && p.flipped === c.flipped) return;
    this.caption = { ...c, ...p };
    this.changed();
  }

  captionEvent(payload: { text?: unknown; kind?: unknown }): void {
    const kind = text(payload.kind);
    const body = text(payload.text);
    if (kind === 'clear') this.hide();
    else if (kind === 'heard') return;
    else if (kind === 'working') this.show(body, 'notice', true, 0);
    else this.show(body, kind === 'error' ? 'error' : 'notice', false, 5000);
  }

  celebrate(payload: { text?: unknown }): void {
    if (!this.deps.buddy.isVisible()) return;
    this.deps.buddy.play('success', 'idle');
    this.show(text(payload.text), 'answer', false, 6000);
  }

  // ---- turns

  private markShown(): void {
    const r = this.record;
    if (r.marked) return;
    r.marked = true;
    this.deps.invoke('mark_shown', { turn: r.id }).catch(() => undefined);
  }

  private lastFlight(): Promise<void> | undefined {
    const flights = [...this.record.flights.values()];
    return flights[flights.length - 1];
  }

  private chainFlight(key: number, to: Point): void {
    const before = this.lastFlight() ?? Promise.resolve();
    this.record.flights.set(
      key,
      before.then(() => this.deps.stage.fly(to)),
    );
  }

  prepare(payload: { turn?: unknown; unit?: unknown }): void {
    if (!isNumber(payload.turn) || !payload.unit || typeof payload.unit !== 'object') return;
    const unit = payload.unit as TurnUnit;
    if (!isNumber(unit.i)) return;
    if (this.caption?.working) this.hide();
    if (payload.turn !== this.record.id) this.record = newRecord(payload.turn);
    const r = this.record;
    r.units.set(unit.i, unit);
    const kind = unit.kind;
    const drawingUnit = kind === 'diagram' || kind === 'illustration' || (kind === 'reopen' && !!unit.drawing);
    if (unitPlace(unit, this.deps.params, this.size()) !== 'here') {
      // The drawing a later "save that drawing" means is now on another
      // display: this page's older one must not be saved in its place.
      if (drawingUnit) this.lastDrawing = undefined;
      return;
    }
    const target = unitTarget(unit);
    if (target && (kind === 'point' || kind === 'walk' || kind === 'proposal' || kind === 'show')) {
      const { width, height } = this.size();
      this.chainFlight(unit.i, perchSpot(this.local(target), width, height));
    }
    if (kind === 'reopen' && unit.drawing && typeof unit.drawing === 'object') {
      const d = unit.drawing as Record<string, unknown>;
      if (d.kind === 'diagram' || d.kind === 'illustration') {
        const drawing =
          d.kind === 'diagram'
            ? ({ kind: 'diagram', title: text(d.title), template: text(d.template) || 'pythagoras', params: paramsOf(d.params) } as Drawing)
            : ({ kind: 'illustration', title: text(d.title), shapes: Array.isArray(d.shapes) ? d.shapes : [] } as Drawing);
        this.placePanel(drawing, new Set(['*']));
        // Saved again as it was stored.
        this.lastDrawing = unit.drawing as Drawing;
      }
    }
    if (kind === 'diagram' || kind === 'illustration') {
      r.beats.push(strings(kind === 'diagram' ? unit.parts : unit.show));
      if (!r.flights.has(-1)) {
        const drawing: Drawing =
          kind === 'diagram'
            ? { kind, title: text(unit.title), template: text(unit.template) || 'pythagoras', params: paramsOf(unit.params) }
            : { kind, title: text(unit.title), shapes: Array.isArray(unit.shapes) ? unit.shapes : [] };
        this.placePanel(drawing, new Set());
      }
    }
    this.changed();
  }

  private placePanel(drawing: Drawing, shown: Set<string>): void {
    const { width: W, height: H } = this.size();
    const anchor = this.deps.stage.cursor ?? this.mascot() ?? { x: W / 2, y: H / 2 };
    const p = panelPlace(drawing.kind, anchor, W, H);
    const rect = { x: p.x, y: p.y, w: p.w, h: p.h };
    this.panel =
      drawing.kind === 'diagram'
        ? { kind: 'diagram', title: drawing.title ?? '', template: drawing.template, params: drawing.params ?? {}, shown, rect }
        : { kind: 'illustration', title: drawing.title ?? '', shapes: [...drawing.shapes], shown, rect };
    this.lastDrawing = drawing;
    this.chainFlight(-1, p.perch);
    const { ox, oy, scale } = this.deps.params;
    this.deps
      .invoke('drawing_shown', {
        title: drawingTitle(drawing),
        x: Math.round(ox + rect.x * scale),
        y: Math.round(oy + rect.y * scale),
        w: Math.round(rect.w * scale),
        h: Math.round(rect.h * scale),
      })
      .catch(() => undefined);
    // A caption on show docks under the new panel.
    if (this.caption && !this.caption.leaving) this.show(this.caption.text, this.caption.kind, this.caption.working, 0, false);
  }

  reveal(payload: { turn?: unknown; unit?: unknown }): void {
    const r = this.record;
    if (!isNumber(payload.turn) || payload.turn !== r.id) return;
    const i = isNumber(payload.unit) ? payload.unit : undefined;
    const unit = i === undefined ? undefined : r.units.get(i);
    if (!unit || i === undefined) return;
    this.lasso = undefined;
    this.keepMarks = false;
    const place = unitPlace(unit, this.deps.params, this.size());
    const here = place === 'here' || (place === 'none' && this.deps.stage.cursor !== undefined);
    if (!here) {
      this.changed();
      return;
    }
    const caption = text(unit.caption);
    if (caption) this.show(caption, 'answer');
    const generation = this.generation;
    const after = (key: number, fn: () => void) => {
      void (r.flights.get(key) ?? Promise.resolve()).then(() => {
        if (this.generation !== generation || this.record !== r) return;
        fn();
        this.changed();
      });
    };
    if (caption && r.flights.has(i)) after(i, () => this.show(caption, 'answer'));
    const turn = r.id;
    const target = rectOf(unit.rect);
    const kind = unit.kind;
    if (kind === 'walk' && unit.expect === 'done') {
      const at = this.mascot() ?? this.deps.stage.cursor ?? { x: 0, y: 0 };
      this.addMark({ kind: 'tick', id: `${turn}-${i}`, at: { x: at.x + 70, y: at.y - 8 } });
      this.deps.buddy.play('success', 'idle');
      this.markShown();
    } else if ((kind === 'point' || kind === 'walk') && target) {
      after(i, () => {
        this.addMark(this.arrow(`${turn}-${i}`, this.local(target)));
        this.markShown();
      });
    } else if (kind === 'show' || kind === 'proposal') {
      const marks = marksOf(unit);
      after(i, () => {
        if (kind === 'show') this.marks = this.marks.filter((m) => !m.id.startsWith(`${turn}-`));
        marks.forEach((m, k) => {
          const rect = rectOf(m.rect);
          if (!rect) return;
          const box = this.local(rect);
          const id = `${turn}-${i}-${k}`;
          if (m.kind === 'point') this.addMark(this.arrow(id, box));
          else if (m.kind === 'underline') this.addMark({ kind: 'underline', id, box });
          else if (m.kind === 'circle') this.addMark({ kind: 'circle', id, box });
          else this.addMark({ kind: 'highlight', id, box, ...(isNumber(m.n) ? { n: m.n } : {}) });
        });
        if (marks.length > 0) this.markShown();
      });
    } else if (kind === 'diagram' || kind === 'illustration') {
      const shown = beatsUnion(r.beats, r.units, i, kind);
      after(-1, () => {
        if (this.panel) this.panel = { ...this.panel, shown };
        this.markShown();
      });
    }
    this.changed();
  }

  private arrow(id: string, box: Rect): InkMark {
    const from = this.mascot() ?? { x: box.x + box.w + 80, y: box.y + box.h + 60 };
    return { kind: 'arrow', id, from, box, ping: true };
  }

  private addMark(mark: InkMark): void {
    this.marks = [...this.marks.filter((m) => m.id !== mark.id), mark];
  }

  clear(payload: { keepMarks?: unknown; keepDrawing?: unknown }): void {
    this.keepMarks = payload.keepMarks === true;
    if (this.keepMarks) this.kept = new Set(this.marks.map((m) => m.id));
    else {
      this.generation += 1;
      this.hiddenAt = 0;
      this.marks = [];
      this.kept.clear();
      this.view = { visible: true, dx: 0, dy: 0, pass: 0 };
    }
    this.lasso = undefined;
    if (payload.keepDrawing !== true) this.panel = undefined;
    this.hide();
    this.deps.stage.scheduleDismiss();
    this.changed();
  }

  // ---- the guide, the lasso, the ink view, moves and saving

  guideEvent(payload: { rect?: unknown; kind?: unknown }): void {
    const rect = rectOf(payload.rect);
    if (!rect) {
      const was = this.guideActive;
      this.guideActive = false;
      this.guide = {};
      this.changed();
      if (was && this.deps.buddy.isParked()) void this.deps.buddy.goHome().then(() => this.deps.stage.scheduleDismiss());
      return;
    }
    const local = this.local(rect);
    const { width: W, height: H } = this.size();
    if (!onDisplay(centre(local), W, H)) return;
    this.guideActive = true;
    const note = payload.kind === 'microphone' ? NOTE_MICROPHONE : NOTE_OTHER;
    void this.deps.stage.fly(perchSpot(local, W, H)).then(() => {
      if (!this.guideActive) return;
      const at = this.deps.buddy.position();
      const place = captionPlace(at, 300, 60, W, H);
      this.guide = {
        arrow: { kind: 'arrow', id: `guide-${this.now()}`, from: at, box: local, ping: true },
        note: { text: note, x: place.x, y: place.y },
      };
      this.changed();
    });
  }

  lassoEvent(payload: unknown): void {
    const rect = rectOf(payload);
    if (!rect) this.lasso = undefined;
    else {
      const local = this.local(rect);
      const { width, height } = this.size();
      this.lasso = onDisplay(centre(local), width, height) ? local : undefined;
    }
    this.changed();
  }

  inkView(payload: { visible?: unknown; dx?: unknown; dy?: unknown }): void {
    const next = inkViewStep(
      this.view,
      this.hiddenAt,
      { visible: payload.visible !== false, dx: isNumber(payload.dx) ? payload.dx : 0, dy: isNumber(payload.dy) ? payload.dy : 0 },
      this.now(),
      this.deps.params.scale,
    );
    this.view = next.view;
    this.hiddenAt = next.hiddenAt;
    this.changed();
  }

  drawingMove(payload: { x?: unknown; y?: unknown; dx?: unknown; dy?: unknown }): void {
    const { params } = this.deps;
    const dx = isNumber(payload.dx) ? payload.dx / params.scale : 0;
    const dy = isNumber(payload.dy) ? payload.dy / params.scale : 0;
    if (this.panel && isNumber(payload.x) && isNumber(payload.y)) {
      const at = toLocal(params, payload.x, payload.y);
      this.panel = { ...this.panel, rect: { ...this.panel.rect, x: at.x, y: at.y } };
    }
    this.deps.buddy.nudge(dx, dy);
    const phase = this.deps.stage.phase;
    if (this.caption && (phase === 'speaking' || phase === 'thinking')) {
      this.caption = { ...this.caption, x: this.caption.x + dx, y: this.caption.y + dy };
    }
    this.changed();
  }

  async saveDrawing(): Promise<void> {
    const drawing = this.lastDrawing;
    if (!drawing) return;
    try {
      const png = await this.deps.render(drawing);
      const title = drawingTitle(drawing);
      await this.deps.invoke('save_drawing', { png, name: drawingFileName(title), title, drawing });
    } catch {
      this.show(SAVE_FAILED, 'error', false, 4000);
    }
  }
}

function paramsOf(v: unknown): Record<string, unknown> {
  return v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
}
