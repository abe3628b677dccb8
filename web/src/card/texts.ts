// The card window's content: the card it shows and the words and buttons of
// the fixes card, as plain data.

export type FixStatus = 'pending' | 'applying' | 'applied' | 'skipped' | 'failed';

export type Fix = {
  n: number;
  line: number;
  lineEnd: number;
  status: FixStatus;
  why?: string;
  before?: string;
  after?: string;
  note?: string;
};

export type CardState =
  | { mode: 'drawing' }
  | { mode: 'saved'; path: string }
  | { mode: 'whatsnew'; version: string; notes: string[] }
  | { mode: 'tap'; job: string; line: string; summary?: string }
  | { mode: 'fixes'; file?: string; fixes: Fix[]; busy: boolean };

export type FixAction = 'skip' | 'apply' | 'undo' | 'apply_all' | 'close';

const str = (v: unknown): string => (typeof v === 'string' ? v : '');
const int = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const STATUSES = new Set(['pending', 'applying', 'applied', 'skipped', 'failed']);

function readFix(v: unknown): Fix {
  const f = (v ?? {}) as Record<string, unknown>;
  return {
    n: int(f.n),
    line: int(f.line),
    lineEnd: int(f.lineEnd),
    status: (STATUSES.has(str(f.status)) ? f.status : 'pending') as FixStatus,
    why: str(f.why),
    before: str(f.before),
    after: str(f.after),
    note: str(f.note),
  };
}

/** A card from the controller; anything without a known mode is no card. */
export function readCard(v: unknown): CardState | undefined {
  if (!v || typeof v !== 'object') return undefined;
  const c = v as Record<string, unknown>;
  switch (c.mode) {
    case 'drawing':
      return { mode: 'drawing' };
    case 'saved':
      return { mode: 'saved', path: str(c.path) };
    case 'whatsnew':
      return { mode: 'whatsnew', version: str(c.version), notes: Array.isArray(c.notes) ? c.notes.map(str) : [] };
    case 'tap':
      return { mode: 'tap', job: str(c.job), line: str(c.line), ...(str(c.summary) ? { summary: str(c.summary) } : {}) };
    case 'fixes':
      return {
        mode: 'fixes',
        ...(str(c.file) ? { file: str(c.file) } : {}),
        fixes: Array.isArray(c.fixes) ? c.fixes.map(readFix) : [],
        busy: c.busy === true,
      };
    default:
      return undefined;
  }
}

export const linesText = (f: Pick<Fix, 'line' | 'lineEnd'>): string =>
  f.line === f.lineEnd ? `Line ${f.line}` : `Lines ${f.line}–${f.lineEnd}`;

const STATUS_TEXT: Record<FixStatus, string> = {
  pending: '',
  applying: 'Applying…',
  applied: 'Applied',
  skipped: 'Skipped',
  failed: "Didn't apply",
};
export const statusText = (s: FixStatus): string => STATUS_TEXT[s];

export const countText = (n: number): string => `${n} ${n === 1 ? 'fix' : 'fixes'}`;

export function footerText(fixes: readonly Fix[], busy: boolean): string {
  if (busy) return 'Working in your editor…';
  const applied = fixes.filter((f) => f.status === 'applied').length;
  if (applied > 0) return `${applied} applied. Say "undo that" to put the last one back.`;
  return 'Keep your editor in front when you tap Apply.';
}

/** "Apply all" with the pending count, only when more than one fix waits. */
export function applyAllText(fixes: readonly Fix[]): string | undefined {
  const pending = fixes.filter((f) => f.status === 'pending').length;
  return pending > 1 ? `Apply all ${pending}` : undefined;
}

export type FixButton = { label: string; action: FixAction; outlined: boolean; disabled: boolean };

/** An entry's buttons: skip and apply while pending or failed, undo once applied. */
export function fixButtons(f: Fix, busy: boolean): FixButton[] {
  if (f.status === 'pending' || f.status === 'failed')
    return [
      { label: 'Skip', action: 'skip', outlined: true, disabled: busy },
      { label: f.status === 'failed' ? 'Try again' : 'Apply', action: 'apply', outlined: false, disabled: busy },
    ];
  if (f.status === 'applied') return [{ label: 'Undo', action: 'undo', outlined: true, disabled: busy }];
  return [];
}

/** The diff box's rows; an applied fix hides its removed lines, empty lines keep one space. */
export function diffRows(f: Fix): { kind: 'removed' | 'added'; text: string }[] {
  const rows = (text: string | undefined, kind: 'removed' | 'added') =>
    text ? text.split('\n').map((t) => ({ kind, text: t === '' ? ' ' : t })) : [];
  return [...(f.status === 'applied' ? [] : rows(f.before, 'removed')), ...rows(f.after, 'added')];
}
