import { describe, expect, it } from 'vitest';
import type { Job } from '../lib/jobs';
import { copyText, dayGroups, feedOrder, fileParts, mailtoLink, openJobId, seenTarget, tabCounts } from './feed';

// Pinned in the test run's time zone: local midnight is what the groups use.
const NOW = new Date(2026, 11, 18, 15, 0, 0).getTime();
const HOUR = 3_600_000;
const job = (id: string, fields: Partial<Job> = {}): Job => ({
  id,
  status: 'running',
  task: id,
  steps: [],
  actions: [],
  seen: false,
  createdAt: NOW,
  updatedAt: NOW,
  ...fields,
});

describe('feed', () => {
  it('a waiting job from yesterday heads the feed and is open by default', () => {
    const jobs = [
      job('run', { createdAt: NOW - HOUR }),
      job('done', { status: 'done', createdAt: NOW - 2 * HOUR }),
      job('wait', { status: 'needs_confirm', createdAt: NOW - 20 * HOUR }),
    ];
    const ordered = feedOrder(jobs);
    expect(dayGroups(ordered, NOW).map((g) => `${g.label}: ${g.jobs.map((j) => j.id).join(' ')}`)).toEqual([
      'Yesterday: wait',
      'Today: run done',
    ]);
    expect(openJobId(ordered, undefined)).toBe('wait');
    expect(openJobId(ordered, '')).toBeUndefined();
    expect(openJobId(ordered, 'done')).toBe('done');
    expect(tabCounts(jobs)).toEqual({ all: 3, working: 1, waiting: 1, done: 1 });
  });

  it.each([
    ['just after midnight', new Date(2026, 11, 18, 0, 0, 0).getTime(), 'Today'],
    ['just before midnight', new Date(2026, 11, 17, 23, 59, 59).getTime(), 'Yesterday'],
    ['the day before yesterday', new Date(2026, 11, 16, 23, 59, 59).getTime(), 'Earlier'],
  ])('day group %s', (_name, createdAt, label) => {
    expect(dayGroups([job('a', { createdAt })], NOW)[0].label).toBe(label);
  });

  it('marks seen only a chosen, finished, unseen job while focused', () => {
    const jobs = [job('d', { status: 'done' }), job('r'), job('s', { status: 'error', seen: true })];
    expect(['d', 'r', 's', undefined, ''].map((sel) => seenTarget(jobs, sel, true))).toEqual(['d', undefined, undefined, undefined, undefined]);
    expect(seenTarget(jobs, 'd', false)).toBeUndefined();
  });
});

describe('texts', () => {
  it('copy takes the summary, the picks and the e-mail over the write-up', () => {
    const j = job('a', {
      status: 'done',
      summary: 'Two picks',
      items: [
        { name: 'Cafe A', url: 'https://a.example', facts: ['£3', '4.5★'], why: 'Quiet' },
        { name: 'Cafe B', facts: [] },
      ],
      email: { to: 'x@y.z', subject: 'Hi', body: 'Body' },
      result: 'Long write-up',
    });
    expect(copyText(j)).toBe('Two picks\n\n1. Cafe A (https://a.example) – £3, 4.5★\n   Quiet\n2. Cafe B\n\nSubject: Hi\n\nBody');
    expect(copyText(job('b', { result: 'Only this' }))).toBe('Only this');
    expect(copyText(job('c', { email: { to: '', subject: '', body: 'B' } }))).toBe('B');
  });

  it('mailto encodes spaces as %20', () => {
    expect(mailtoLink({ to: 'a b@c.d', subject: 'Hello there & more', body: 'Line 1\nLine+2' })).toBe(
      'mailto:a%20b%40c.d?subject=Hello%20there%20%26%20more&body=Line%201%0ALine%2B2',
    );
  });

  it.each([
    ['/home/u/Receipts/summary.html', { name: 'summary.html', folder: '/home/u/Receipts', ext: 'HTML' }],
    ['C:\\Users\\u\\notes.tar.gz', { name: 'notes.tar.gz', folder: 'C:\\Users\\u', ext: 'GZ' }],
    ['/home/u/Makefile', { name: 'Makefile', folder: '/home/u', ext: 'MAKEFILE' }],
  ])('file parts of %s', (path, parts) => {
    expect(fileParts(path)).toEqual(parts);
  });
});
