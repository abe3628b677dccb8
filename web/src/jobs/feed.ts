// The jobs window's rules over plain data: buckets and tabs, the feed's order
// and day groups, which card is open, and the texts of copies and links.
import { isActiveJob, type Job, type JobAction, type JobEmail } from '../lib/jobs';

export type Bucket = 'working' | 'waiting' | 'done';
export type Tab = 'all' | Bucket;

export function jobBucket(job: Pick<Job, 'status'>): Bucket | undefined {
  if (job.status === 'running' || job.status === 'queued') return 'working';
  if (job.status === 'needs_confirm') return 'waiting';
  if (job.status === 'done' || job.status === 'error') return 'done';
  return undefined;
}

export const TABS: readonly { tab: Tab; label: string; empty: string }[] = [
  { tab: 'all', label: 'All', empty: '' },
  { tab: 'working', label: 'Working', empty: 'Nothing on the go right now.' },
  { tab: 'waiting', label: 'Needs you', empty: 'Nothing needs you. Nice.' },
  { tab: 'done', label: 'Done', empty: 'Nothing finished yet.' },
];

export function tabCounts(jobs: readonly Job[]): Record<Tab, number> {
  const counts: Record<Tab, number> = { all: jobs.length, working: 0, waiting: 0, done: 0 };
  for (const job of jobs) {
    const bucket = jobBucket(job);
    if (bucket) counts[bucket] += 1;
  }
  return counts;
}

/** Waiting jobs first, then newest first. */
export function feedOrder(jobs: readonly Job[]): Job[] {
  return [...jobs].sort((a, b) => {
    const wa = a.status === 'needs_confirm' ? 0 : 1;
    const wb = b.status === 'needs_confirm' ? 0 : 1;
    return wa - wb || b.createdAt - a.createdAt;
  });
}

export const inTab = (job: Job, tab: Tab): boolean => tab === 'all' || jobBucket(job) === tab;

/** The open card: the chosen one ("" opens none), else the first active job, else the first. */
export function openJobId(ordered: readonly Job[], selected: string | undefined): string | undefined {
  if (selected !== undefined) return selected === '' ? undefined : selected;
  return (ordered.find(isActiveJob) ?? ordered[0])?.id;
}

export type DayGroup = { label: 'Today' | 'Yesterday' | 'Earlier'; jobs: Job[] };

/** Groups by createdAt against local midnight; groups in the order of their first job. */
export function dayGroups(ordered: readonly Job[], now: number): DayGroup[] {
  const midnight = new Date(now);
  midnight.setHours(0, 0, 0, 0);
  const today = midnight.getTime();
  const groups = new Map<DayGroup['label'], Job[]>();
  for (const job of ordered) {
    const label = job.createdAt >= today ? 'Today' : job.createdAt >= today - 86_400_000 ? 'Yesterday' : 'Earlier';
    if (!groups.has(label)) groups.set(label, []);
    groups.get(label)!.push(job);
  }
  return [...groups].map(([label, jobs]) => ({ label, jobs }));
}

/** A finished job the user is looking at gets marked seen; a default-open one does not. */
export function seenTarget(jobs: readonly Job[], selected: string | undefined, focused: boolean): string | undefined {
  if (!focused || !selected) return undefined;
  const job = jobs.find((j) => j.id === selected);
  return job && !job.seen && (job.status === 'done' || job.status === 'error') ? job.id : undefined;
}

export function closedLine(job: Job): string {
  if (job.status === 'running' || job.status === 'queued') return job.steps?.at(-1) ?? 'Getting started…';
  if (job.status === 'needs_confirm') return 'Waiting for your OK';
  return job.summary || job.error || '';
}

export function liveLine(job: Job): string {
  const last = job.steps?.at(-1);
  if (last) return last;
  return job.status === 'queued' ? 'Waiting for a free slot' : 'Getting started';
}

export function actionWord(action: Pick<JobAction, 'status'>): string {
  switch (action.status) {
    case 'pending':
      return '';
    case 'done':
      return 'Done';
    case 'failed':
      return "Didn't work";
    case 'cancelled':
      return 'Skipped';
    case 'undone':
      return 'Undone';
    default:
      return 'Working';
  }
}

/** What Copy puts on the clipboard: summary, picks, then the e-mail or else the write-up. */
export function copyText(job: Job): string {
  const parts: string[] = [];
  if (job.summary) parts.push(job.summary);
  if (job.items?.length) {
    parts.push(
      job.items
        .map((item, i) => {
          let line = `${i + 1}. ${item.name}`;
          if (item.url) line += ` (${item.url})`;
          if (item.facts?.length) line += ` – ${item.facts.join(', ')}`;
          if (item.why) line += `\n   ${item.why}`;
          return line;
        })
        .join('\n'),
    );
  }
  if (job.email) {
    const { subject, body } = job.email;
    parts.push(subject ? `Subject: ${subject}\n\n${body}` : body);
  } else if (job.result) {
    parts.push(job.result);
  }
  return parts.filter((p) => p !== '').join('\n\n');
}

export function mailtoLink(email: JobEmail): string {
  const query = new URLSearchParams({ subject: email.subject, body: email.body }).toString().replace(/\+/g, '%20');
  return `mailto:${encodeURIComponent(email.to)}?${query}`;
}

export function fileParts(path: string): { name: string; folder: string; ext: string } {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  const name = path.slice(cut + 1);
  const dot = name.lastIndexOf('.');
  return { name, folder: cut >= 0 ? path.slice(0, cut) : '', ext: (dot >= 0 ? name.slice(dot + 1) : name).toUpperCase() };
}

export type Idea = { label: string; task: string };

export const IDEAS: readonly Idea[] = [
  { label: 'Steak for dinner', task: 'Find me a great steak recipe for tonight, with what to buy and timings.' },
  {
    label: 'Brand inspiration',
    task: "I'm looking for inspiration for my clothing brand's spring drop: colours, references and three directions.",
  },
  {
    label: 'Sort my receipts',
    task: 'My desktop is full of receipts. Sort them into folders by category and make me an HTML summary page with totals.',
  },
  {
    label: 'Tidy my desktop',
    task: 'Tidy my desktop: group loose files and folders into sensible folders. Leave shortcuts alone.',
  },
];
