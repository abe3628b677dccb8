import { describe, expect, it } from 'vitest';
import { isActiveJob, jobTitle, mergeJobs, singleFlight, timeAgo, type Job } from './jobs';

const job = (fields: Partial<Job>): Job => ({
  id: 'j',
  status: 'running',
  task: '',
  steps: [],
  actions: [],
  seen: false,
  createdAt: 0,
  updatedAt: 0,
  ...fields,
});

describe('jobTitle', () => {
  const sixty = 'a'.repeat(60);
  const sixtyOne = 'b'.repeat(61);
  it.each([
    ['the title first', { title: 'Trip', summary: 'Done', status: 'done', task: 'x' }, 'Trip'],
    ['a finished job shows its summary', { summary: 'Booked it', status: 'done', task: 'Book' }, 'Booked it'],
    ['a running job with a summary shows its task', { summary: 'Half', status: 'running', task: 'Book it' }, 'Book it'],
    ['white space folded', { task: '  find\n\ta   cafe ' }, 'find a cafe'],
    ['60 characters whole', { task: sixty }, sixty],
    ['61 characters cut to 57 and an ellipsis', { task: sixtyOne }, 'b'.repeat(57) + '…'],
    ['empty title and summary fall through', { title: '', summary: '', status: 'done', task: 'T' }, 'T'],
  ])('%s', (_name, fields, title) => {
    expect(jobTitle(job(fields as Partial<Job>))).toBe(title);
  });

  it('active means queued, running or waiting for an answer', () => {
    const active = ['queued', 'running', 'needs_confirm', 'done', 'error', 'other'].map((status) =>
      isActiveJob({ status }),
    );
    expect(active).toEqual([true, true, true, false, false, false]);
  });
});

describe('timeAgo', () => {
  const now = Date.UTC(2026, 11, 18, 12, 0, 0);
  it.each([
    [44, 'just now'],
    [45, '1 min ago'],
    [89, '1 min ago'],
    [90, '2 min ago'],
    [3599, '60 min ago'],
    [3600, '1 h ago'],
    [86399, '24 h ago'],
    [86400 * 3, '15 Dec'],
  ])('%i s ago: %s', (seconds, text) => {
    expect(timeAgo(now - seconds * 1000, now, 'en-GB')).toBe(text);
  });
});

describe('mergeJobs', () => {
  const running = job({ id: 'a', status: 'running', updatedAt: 10 });
  const done = job({ id: 'a', status: 'done', updatedAt: 20 });

  it('a late, older answer neither replaces the held record nor counts as fresh', () => {
    expect(mergeJobs([done], [running], true)).toEqual({ jobs: [done], fresh: [] });
    expect(mergeJobs([done], [running], false)).toEqual({ jobs: [done], fresh: [] });
  });

  it('newer and equal records replace; a full list drops what it lacks, an event adds', () => {
    const b = job({ id: 'b', updatedAt: 5 });
    expect(mergeJobs([running, b], [done], true)).toEqual({ jobs: [done], fresh: [done] });
    expect(mergeJobs([running, b], [done], false)).toEqual({ jobs: [done, b], fresh: [done] });
    expect(mergeJobs([b], [running], false)).toEqual({ jobs: [b, running], fresh: [running] });
    expect(mergeJobs([done], [done], true).fresh).toEqual([done]);
  });
});

describe('singleFlight', () => {
  it('starts no poll while the last is unanswered, and the next one after it settles', async () => {
    let answer: (v: number) => void = () => undefined;
    let started = 0;
    const poll = singleFlight(
      () =>
        new Promise<number>((resolve) => {
          started += 1;
          answer = resolve;
        }),
    );
    const first = poll();
    expect(await poll()).toBeUndefined();
    expect(started).toBe(1);
    answer(7);
    expect(await first).toBe(7);
    const failing = singleFlight(() => Promise.reject(new Error('down')));
    await expect(failing()).rejects.toThrow('down');
    await expect(failing()).rejects.toThrow('down');
  });
});
