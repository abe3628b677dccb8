import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { islandBox, islandState, IslandNotes, jobLabel, moodOf, shapeOf, type IslandNote } from './island';

describe('island notes', () => {
  let shown: (IslandNote | undefined)[];
  let notes: IslandNotes;
  beforeEach(() => {
    vi.useFakeTimers();
    shown = [];
    notes = new IslandNotes((n) => shown.push(n));
  });
  afterEach(() => {
    notes.dispose();
    vi.useRealTimers();
  });

  it('notes a change of status, never the first one seen', () => {
    const cases: { name: string; jobs: object[]; note: IslandNote | undefined }[] = [
      { name: 'first status silent', jobs: [{ id: 'a', status: 'done', title: 'T' }], note: undefined },
      { name: 'running then done', jobs: [{ id: 'a', status: 'running' }, { id: 'a', status: 'done', title: ' Report ' }], note: { text: 'Job done', hint: 'Report', tone: 'good' } },
      { name: 'needs confirmation, task as hint', jobs: [{ id: 'a', status: 'running' }, { id: 'a', status: 'needs_confirm', task: 'Send it' }], note: { text: 'A job needs your OK', hint: 'Send it', tone: 'warn' } },
      { name: 'another status changes nothing', jobs: [{ id: 'a', status: 'queued' }, { id: 'a', status: 'running', title: 'x' }], note: undefined },
      { name: 'no id or no status', jobs: [{ status: 'running' }, { status: 'done' }, { id: 'a' }, { id: 'a', status: 'done' }], note: undefined },
      { name: 'ids kept apart', jobs: [{ id: 'a', status: 'running' }, { id: 'b', status: 'done' }], note: undefined },
    ];
    for (const c of cases) {
      const n = new IslandNotes(() => undefined);
      c.jobs.forEach((j) => n.job(j));
      expect(n.note, c.name).toEqual(c.note);
      n.dispose();
    }
  });

  it('shows the same done twice as one note', () => {
    notes.job({ id: 'a', status: 'running' });
    notes.job({ id: 'a', status: 'done' });
    notes.job({ id: 'a', status: 'done' });
    expect(shown.filter(Boolean)).toHaveLength(1);
  });

  it('keeps a needs-confirmation note its 4500 ms when the job runs again', () => {
    notes.job({ id: 'a', status: 'running' });
    notes.job({ id: 'a', status: 'needs_confirm', title: 'Mail' });
    vi.advanceTimersByTime(3000);
    notes.job({ id: 'a', status: 'running' });
    expect(notes.note?.text).toBe('A job needs your OK');
    vi.advanceTimersByTime(1499);
    expect(notes.note).toBeDefined();
    vi.advanceTimersByTime(1);
    expect(notes.note).toBeUndefined();
  });

  it('takes notes from the permission views', () => {
    notes.island({ text: 'Microphone on', hint: 'All set', tone: 'good', ms: 2000 });
    expect(notes.note).toEqual({ text: 'Microphone on', hint: 'All set', tone: 'good' });
    vi.advanceTimersByTime(2000);
    expect(notes.note).toBeUndefined();

    notes.island({ text: 'Stays', ms: 0 });
    vi.advanceTimersByTime(60_000);
    expect(notes.note?.text).toBe('Stays');
    notes.island({});
    expect(notes.note).toBeUndefined();

    // A removal also cancels the hide of a job note: the next note is not cut short.
    notes.job({ id: 'a', status: 'running' });
    notes.job({ id: 'a', status: 'done' });
    notes.island({ text: 'Later', ms: 0 });
    vi.advanceTimersByTime(5000);
    expect(notes.note?.text).toBe('Later');
  });

  it('cuts a job label after 56 characters', () => {
    const cases: [object, string][] = [
      [{ title: 'x'.repeat(56) }, 'x'.repeat(56)],
      [{ title: 'x'.repeat(57) }, 'x'.repeat(55) + '…'],
      [{ title: '', task: '  the task  ' }, 'the task'],
      [{ title: 7, task: 'task' }, 'task'],
      [{}, ''],
      [{ title: '😀'.repeat(57) }, '😀'.repeat(55) + '…'],
    ];
    for (const [job, label] of cases) expect(jobLabel(job)).toBe(label);
  });
});

describe('island look', () => {
  it('opens only with the pointer here and something to show', () => {
    const cases: [boolean, string, boolean, string][] = [
      [false, 'listening', false, 'closed'],
      [false, 'idle', true, 'closed'],
      [true, 'idle', false, 'closed'],
      [true, 'listening', false, 'active'],
      [true, 'thinking', true, 'note'],
      [true, 'idle', true, 'note'],
    ];
    for (const [here, phase, note, state] of cases) expect(islandState(here, moodOf(phase), note), `${here} ${phase} ${note}`).toBe(state);
    expect(['listening', 'dictating', 'thinking', 'speaking', 'error', undefined].map(moodOf)).toEqual([
      'listening',
      'dictating',
      'thinking',
      'speaking',
      'idle',
      'idle',
    ]);
  });

  it('takes the notch shape from nw and sizes each state', () => {
    expect([shapeOf(0), shapeOf(180)]).toEqual(['pill', 'notch']);
    const cases: [ReturnType<typeof shapeOf>, Parameters<typeof islandBox>[1], number, number, [number, number, number]][] = [
      ['notch', 'closed', 180, 32, [180, 32, 12]],
      ['notch', 'rest', 180, 32, [180, 32, 12]],
      ['notch', 'active', 180, 32, [328, 32, 12]],
      ['notch', 'note', 180, 32, [420, 94, 24]],
      ['notch', 'note', 300, 32, [448, 94, 24]],
      ['pill', 'closed', 0, 0, [56, 10, 16]],
      ['pill', 'active', 0, 0, [148, 34, 18]],
      ['pill', 'note', 0, 0, [300, 74, 20]],
    ];
    for (const [shape, state, nw, nh, [width, height, radius]] of cases)
      expect(islandBox(shape, state, nw, nh), `${shape} ${state} ${nw}`).toEqual({ width, height, radius });
  });
});
