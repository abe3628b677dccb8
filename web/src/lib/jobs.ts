// The jobs API: the backend's background jobs as records, the requests the
// job chip, jobs window and tray make, and the text rules they share.
import { inShell, invokeCommand } from './bridge';
import { requestJson, segment, type RequestOptions } from './request';

export type JobStatus = 'queued' | 'running' | 'needs_confirm' | 'done' | 'error';

export type ActionOption = { id: string; label: string };

export type JobAction = {
  id: string;
  kind: string;
  status: string;
  label: string;
  preview: string;
  outcome?: string;
  undo?: unknown;
  options?: ActionOption[];
};

export type JobItem = { name: string; url?: string; facts: string[]; why?: string };
export type JobEmail = { to: string; subject: string; body: string };

export type Job = {
  id: string;
  status: JobStatus | string;
  task: string;
  title?: string;
  summary?: string;
  error?: string;
  steps: string[];
  actions: JobAction[];
  items?: JobItem[];
  email?: JobEmail;
  files?: string[];
  result?: string;
  seen: boolean;
  createdAt: number;
  updatedAt: number;
};

export const JOBS_FALLBACK = "Couldn't reach the Zolt server.";

/** A backend request for the jobs views; fails with the server's text or "Couldn't reach the Zolt server.". */
export function jobsJson<T = Record<string, unknown>>(path: string, options: RequestOptions = {}): Promise<T> {
  return requestJson<T>(path, options, () => JOBS_FALLBACK);
}

export async function listJobs(): Promise<Job[]> {
  const answer = await jobsJson<{ jobs?: unknown }>('/v1/jobs');
  return Array.isArray(answer.jobs) ? (answer.jobs as Job[]) : [];
}

export async function startJob(task: string): Promise<Job> {
  return (await jobsJson<{ job: Job }>('/v1/jobs', { method: 'POST', body: { task } })).job;
}

export async function removeJob(id: string): Promise<void> {
  await jobsJson(`/v1/jobs/${segment(id)}`, { method: 'DELETE' });
}

export async function markSeen(id: string): Promise<void> {
  await jobsJson(`/v1/jobs/${segment(id)}/seen`, { method: 'POST' });
}

/** How the user answered: "always" allows a location request for good; a choice picks an option. */
export type ConfirmHow = { always?: boolean; choice?: string };

export function answerAction(
  jobId: string,
  actionId: string,
  answer: 'confirm' | 'cancel' | 'undo',
  how: ConfirmHow = {},
): Promise<unknown> {
  let query = '';
  if (answer === 'confirm' && how.always) query = '?always=1';
  else if (answer === 'confirm' && how.choice !== undefined) query = `?choice=${encodeURIComponent(how.choice)}`;
  return jobsJson(`/v1/jobs/${segment(jobId)}/actions/${segment(actionId)}/${answer}${query}`, { method: 'POST' });
}

/** The title when set; else a finished job's summary; else the task on one line, cut to 60 characters. */
export function jobTitle(job: Pick<Job, 'title' | 'summary' | 'status' | 'task'>): string {
  if (job.title) return job.title;
  if (job.summary && job.status !== 'running') return job.summary;
  const task = (job.task ?? '').replace(/\s+/g, ' ').trim();
  const chars = Array.from(task);
  return chars.length > 60 ? chars.slice(0, 57).join('') + '…' : task;
}

export function isActiveJob(job: Pick<Job, 'status'>): boolean {
  return job.status === 'queued' || job.status === 'running' || job.status === 'needs_confirm';
}

/** "just now", "{m} min ago", "{h} h ago" or the day and short month in the user's locale. */
export function timeAgo(at: number, now: number = Date.now(), locale?: string): string {
  const s = Math.round((now - at) / 1000);
  if (s < 45) return 'just now';
  if (s < 3600) return `${Math.max(1, Math.round(s / 60))} min ago`;
  if (s < 86400) return `${Math.round(s / 3600)} h ago`;
  return new Date(at).toLocaleDateString(locale, { day: 'numeric', month: 'short' });
}

/** Opens (or shows in its folder) a file a job made; nothing outside the shell. */
export async function openJobFile(path: string, reveal = false): Promise<void> {
  if (!inShell) return;
  await invokeCommand('open_job_file', { path, reveal });
}

/**
 * Folds newly read records into the ones held. A record older (updatedAt)
 * than the one held is a late answer: it neither replaces the held one nor
 * reaches `fresh`, so it can set nothing back. With `complete` (a full list)
 * held jobs the list lacks are dropped.
 */
export function mergeJobs(
  held: readonly Job[],
  incoming: readonly Job[],
  complete: boolean,
): { jobs: Job[]; fresh: Job[] } {
  const byId = new Map(held.map((j) => [j.id, j]));
  const fresh: Job[] = [];
  const taken = new Map<string, Job>();
  for (const job of incoming) {
    const before = byId.get(job.id);
    if (before && job.updatedAt < before.updatedAt) {
      taken.set(job.id, before);
      continue;
    }
    taken.set(job.id, job);
    fresh.push(job);
  }
  const jobs: Job[] = [];
  if (complete) {
    for (const job of incoming) jobs.push(taken.get(job.id)!);
  } else {
    for (const job of held) jobs.push(taken.get(job.id) ?? job);
    for (const job of fresh) if (!byId.has(job.id)) jobs.push(job);
  }
  return { jobs, fresh };
}

/**
 * Wraps a poll so that a new one starts only once the last is answered: a
 * hung server then holds one request, not one per tick.
 */
export function singleFlight<T>(poll: () => Promise<T>): () => Promise<T | undefined> {
  let busy = false;
  return async () => {
    if (busy) return undefined;
    busy = true;
    try {
      return await poll();
    } finally {
      busy = false;
    }
  };
}
