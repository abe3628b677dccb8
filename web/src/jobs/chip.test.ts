import { describe, expect, it } from 'vitest';
import type { Job } from '../lib/jobs';
import {
  badge,
  chipCounts,
  chipDisplay,
  chipLayout,
  chipRows,
  confetti,
  detectFinish,
  elapsedText,
  iconLook,
  iconTarget,
  rowLine,
  takeJobs,
  type Watch,
} from './chip';

const NOW = 1_800_000_000_000;
const job = (id: string, fields: Partial<Job> = {}): Job => ({
  id,
  status: 'running',
  task: `task ${id}`,
  steps: [],
  actions: [],
  seen: false,
  createdAt: NOW - 60_000,
  updatedAt: NOW - 60_000,
  ...fields,
});
const empty: Watch = { lastStatus: new Map(), finishedAt: new Map() };
const watching = (entries: [string, string][]): Watch => ({ lastStatus: new Map(entries), finishedAt: new Map() });

describe('finish detection', () => {
  it.each([
    ['the first poll announces nothing', empty, job('a', { status: 'done', updatedAt: NOW - 1000 }), false, undefined, false],
    ['running to done: one bubble', watching([['a', 'running']]), job('a', { status: 'done' }), true, 'a', true],
    ['queued to error: finished, no bubble', watching([['a', 'queued']]), job('a', { status: 'error' }), true, undefined, true],
    ['running to needs_confirm: finished, no bubble', watching([['a', 'running']]), job('a', { status: 'needs_confirm' }), true, undefined, true],
    ['needs_confirm to done: silent', watching([['a', 'needs_confirm']]), job('a', { status: 'done' }), true, undefined, false],
    ['an event newcomer changed 5 s ago', empty, job('a', { status: 'done', updatedAt: NOW - 5000 }), true, 'a', true],
    ['an event newcomer changed 9 s ago', empty, job('a', { status: 'done', updatedAt: NOW - 9000 }), true, undefined, false],
    ['done again: nothing', watching([['a', 'done']]), job('a', { status: 'done' }), true, undefined, false],
  ])('%s', (_name, watch, j, notify, announce, finished) => {
    const out = detectFinish(watch, [j], notify, NOW);
    expect(out.announce).toBe(announce);
    expect(out.finishedAt.has('a')).toBe(finished);
    expect(out.lastStatus.get('a')).toBe(j.status);
  });

  it('an event "done", a late "running" answer, then a "done" poll: announced once, still done', () => {
    const running = job('a', { status: 'running', updatedAt: NOW - 4000 });
    const done = job('a', { status: 'done', updatedAt: NOW - 1000 });
    let held: Job[] = [running];
    let watch: Watch = detectFinish(empty, [running], false, NOW);
    const announced: string[] = [];
    for (const [batch, complete] of [
      [[done], false],
      [[running], true],
      [[done], true],
    ] as const) {
      const taken = takeJobs(held, batch, complete);
      const out = detectFinish(watch, taken.fresh, true, NOW);
      if (out.announce) announced.push(out.announce);
      held = taken.jobs;
      watch = out;
    }
    expect(announced).toEqual(['a']);
    expect(held.map((j) => j.status)).toEqual(['done']);
  });

  it('event newcomers go in front, known jobs keep their place', () => {
    const held = [job('a'), job('b')];
    expect(takeJobs(held, [job('c')], false).jobs.map((j) => j.id)).toEqual(['c', 'a', 'b']);
    expect(takeJobs(held, [job('b', { status: 'done' })], false).jobs.map((j) => j.status)).toEqual(['running', 'done']);
  });
});

describe('rows', () => {
  it('order ok, done, error, working; old unseen and seen finished jobs drop out', () => {
    const jobs = [
      job('w1'),
      job('d-old', { status: 'done', updatedAt: NOW - 13 * 3600_000 }),
      job('d-watched', { status: 'done', updatedAt: NOW - 13 * 3600_000 }),
      job('e', { status: 'error', updatedAt: NOW - 3600_000 }),
      job('d-hour', { status: 'done', updatedAt: NOW - 3600_000 }),
      job('seen', { status: 'done', seen: true }),
      job('q', { status: 'queued' }),
      job('ok', { status: 'needs_confirm' }),
    ];
    const rows = chipRows(jobs, new Map([['d-watched', NOW - 5]]), NOW);
    expect(rows.map((r) => `${r.kind}:${r.job.id}`)).toEqual([
      'ok:ok',
      'done:d-watched',
      'done:d-hour',
      'error:e',
      'working:w1',
      'working:q',
    ]);
    expect(chipCounts(rows)).toEqual({ working: 2, waiting: 1, finished: 3 });
  });

  it.each([
    ['queued', job('a', { status: 'queued', createdAt: NOW - 59_000 }), 'Queued · 59s'],
    ['running long', job('a', { createdAt: NOW - 3_725_000 }), 'Working · 62:05'],
    ['done with summary', job('a', { status: 'done', summary: 'Found 3' }), 'Found 3'],
    ['done bare', job('a', { status: 'done' }), 'Ready. Click to have a look.'],
    ['error bare', job('a', { status: 'error' }), 'Hit a snag. Click to see.'],
    ['location', job('a', { status: 'needs_confirm', actions: [{ id: 'x', kind: 'share_location', status: 'pending', label: '', preview: '' }] }), 'Wants your OK to use your location'],
    ['email', job('a', { status: 'needs_confirm', actions: [{ id: 'x', kind: 'choose_email', status: 'pending', label: '', preview: '' }] }), 'Which email app should it go in?'],
    ['generic', job('a', { status: 'needs_confirm' }), 'Needs your OK'],
  ])('second line: %s', (_name, j, text) => {
    const [row] = chipRows([j], new Map(), NOW);
    expect(rowLine(row, NOW)).toBe(text);
  });

  it('elapsed text', () => {
    expect([0, 59_999, 60_000, 61_000, 600_000].map(elapsedText)).toEqual(['0s', '59s', '1:00', '1:01', '10:00']);
  });
});

describe('layout', () => {
  const steps = ['a', 'b', 'c', 'd'];
  const working = (n: number, s: string[] = steps) => chipRows(Array.from({ length: n }, (_, i) => job(`w${i}`, { steps: s })), new Map(), NOW);
  const done = chipRows([job('d', { status: 'done', updatedAt: NOW })], new Map(), NOW);
  it.each([
    ['nothing to show', [], false, 'none', 0, false, { visible: false, width: 64, height: 64 }],
    ['leaving keeps the window', [], false, 'none', 0, true, { visible: true, width: 64, height: 64 }],
    ['icon only', done, false, 'none', 0, false, { visible: true, width: 64, height: 64 }],
    ['five working rows with full peeks', working(5), true, 'none', 0, false, { visible: true, width: 360, height: 712 }],
    ['one working row without steps', working(1, []), true, 'none', 0, false, { visible: true, width: 360, height: 64 + 101 + 54 }],
    ['a done row', done, true, 'none', 0, false, { visible: true, width: 360, height: 64 + 54 + 54 }],
    ['a small ready bubble', done, false, 'done', 40.2, false, { visible: true, width: 360, height: 104 }],
    ['a tall ready bubble', done, false, 'done', 90.2, false, { visible: true, width: 360, height: 117 }],
    ['the location question', done, false, 'ask', 120, false, { visible: true, width: 410, height: 146 }],
  ] as const)('%s', (_name, rows, showPanel, bubble, bubbleHeight, leaving, layout) => {
    expect(chipLayout({ rows: [...rows], showPanel, bubble, bubbleHeight, leaving })).toEqual(layout);
  });

  it('a location question replaces the panel; the ready bubble lasts 7 s and hides under the panel', () => {
    const ask = job('ask', { status: 'needs_confirm', actions: [{ id: 'l', kind: 'share_location', status: 'pending', label: '', preview: '' }] });
    const rows = chipRows([ask, job('d', { status: 'done' })], new Map(), NOW);
    const d = chipDisplay(rows, { id: 'd', at: NOW - 100 }, true, NOW);
    expect([d.bubble, d.showPanel, d.asking?.actionId]).toEqual(['ask', false, 'l']);
    const doneRows = chipRows([job('d', { status: 'done' })], new Map(), NOW);
    expect(chipDisplay(doneRows, { id: 'd', at: NOW - 6999 }, false, NOW).bubble).toBe('done');
    expect(chipDisplay(doneRows, { id: 'd', at: NOW - 7000 }, false, NOW).bubble).toBe('none');
    expect(chipDisplay(doneRows, { id: 'd', at: NOW - 100 }, true, NOW).bubble).toBe('none');
  });
});

describe('icon', () => {
  it.each([
    [{ working: 2, waiting: 1, finished: 1 }, true, 'success', { kind: 'alert' }],
    [{ working: 2, waiting: 0, finished: 0 }, false, 'thinking', { kind: 'count', n: 2 }],
    [{ working: 1, waiting: 0, finished: 0 }, false, 'thinking', undefined],
    [{ working: 0, waiting: 1, finished: 0 }, false, 'listening', { kind: 'alert' }],
    [{ working: 0, waiting: 0, finished: 2 }, false, 'ready', { kind: 'check' }],
    [{ working: 0, waiting: 0, finished: 1 }, true, 'success', undefined],
  ])('%o done=%s', (counts, hasDone, look, mark) => {
    expect(iconLook(counts, hasDone)).toBe(look);
    expect(badge(counts, hasDone)).toEqual(mark);
  });

  it('opens the announced job, else the first finished row, else the first row', () => {
    const rows = chipRows([job('w'), job('d1', { status: 'done' }), job('d2', { status: 'done' })], new Map(), NOW);
    expect(iconTarget(chipDisplay(rows, undefined, false, NOW))).toBe('d1');
    expect(iconTarget(chipDisplay(rows, { id: 'd2', at: NOW }, false, NOW))).toBe('d2');
    expect(iconTarget(chipDisplay(rows.slice(2), undefined, false, NOW))).toBe('w');
    expect(iconTarget(chipDisplay([], undefined, false, NOW))).toBeNull();
  });

  it('confetti is seeded by the finish time', () => {
    const pieces = confetti(1000);
    expect(pieces).toHaveLength(14);
    expect(confetti(1000)).toEqual(pieces);
    expect(pieces[0]).toMatchObject({ rotate: 0, colour: '#b95539', delay: 0 });
    expect(pieces[0].x).toBeCloseTo(Math.cos((1000 % 7) * 0.3) * (26 + (1000 % 14)));
    expect(pieces[6]).toMatchObject({ rotate: 318, colour: '#e8b49c', delay: 18 });
  });
});
