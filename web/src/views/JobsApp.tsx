// The jobs window: tabs, the feed by day, one open card, and the composer
// that starts a job. The rules live in jobs/feed.ts.
import { useEffect, useRef, useState } from 'preact/hooks';
import { listenEvent } from '../lib/bridge';
import { appIconUrl, mascotHeroUrl } from '../lib/images';
import { answerAction, listJobs, markSeen, removeJob, singleFlight, startJob, JOBS_FALLBACK, type Job } from '../lib/jobs';
import { takeJobs } from '../jobs/chip';
import { holdKeysText } from '../lib/platform';
import { events } from '../generated/protocol';
import { WindowButtons } from '../kit/WindowButtons';
import { useKeycapLook } from '../kit/look';
import { IDEAS, TABS, dayGroups, feedOrder, inTab, openJobId, seenTarget, tabCounts, type Tab } from '../jobs/feed';
import { JobCard, type Answer } from '../jobs/JobCard';
import '../jobs/jobs.css';

const READ_MS = 2000;
const TICK_MS = 30_000;

const failureText = (error: unknown, fallback: string) =>
  error instanceof Error && error.message ? error.message : fallback;

const isFocused = () => document.visibilityState === 'visible' && document.hasFocus();

export default function JobsApp() {
  const [jobs, setJobs] = useState<Job[]>([]);
  const [selected, setSelected] = useState<string>();
  const [composer, setComposer] = useState('');
  const [errorLine, setErrorLine] = useState('');
  const [busy, setBusy] = useState(false);
  const [tab, setTab] = useState<Tab>('all');
  const [focused, setFocused] = useState(isFocused);
  const [now, setNow] = useState(() => Date.now());
  const feed = useRef<HTMLDivElement>(null);
  const held = useRef<Job[]>([]);
  const keycap = useKeycapLook();

  const keep = (next: Job[]) => {
    held.current = next;
    setJobs(next);
  };
  const toTop = () => feed.current?.scrollTo({ top: 0, behavior: 'smooth' });

  const read = useRef(
    singleFlight(() =>
      listJobs().then(
        (list) => {
          keep(takeJobs(held.current, list, true).jobs);
          setErrorLine('');
        },
        (e) => setErrorLine(failureText(e, JOBS_FALLBACK)),
      ),
    ),
  ).current;

  useEffect(() => {
    document.body.classList.add('jobs-page');
    void read();
    const timer = window.setInterval(read, READ_MS);
    const ticker = window.setInterval(() => setNow(Date.now()), TICK_MS);
    const refocus = () => setFocused(isFocused());
    window.addEventListener('focus', refocus);
    window.addEventListener('blur', refocus);
    document.addEventListener('visibilitychange', refocus);
    const stops = [
      listenEvent<Job>(events.job, (m) => {
        if (m.payload && typeof m.payload.id === 'string') keep(takeJobs(held.current, [m.payload], false).jobs);
      }),
      listenEvent<{ job?: string | null }>(events.focus_job, (m) => {
        const id = m.payload?.job;
        if (typeof id === 'string' && id !== '') setSelected(id);
        toTop();
      }),
    ];
    return () => {
      clearInterval(timer);
      clearInterval(ticker);
      window.removeEventListener('focus', refocus);
      window.removeEventListener('blur', refocus);
      document.removeEventListener('visibilitychange', refocus);
      stops.forEach((stop) => stop());
    };
  }, []);

  // Seen until the list shows it: repeated on every change while it is not.
  const seenId = seenTarget(jobs, selected, focused);
  useEffect(() => {
    if (seenId) markSeen(seenId).catch(() => undefined);
  }, [seenId, jobs, focused]);

  const start = async (text: string) => {
    const task = text.trim();
    if (task === '' || busy) return;
    setBusy(true);
    try {
      const job = await startJob(task);
      setComposer('');
      if (job?.id) setSelected(job.id);
      await read();
      toTop();
    } catch (e) {
      setErrorLine(failureText(e, "That didn't start."));
    } finally {
      setBusy(false);
    }
  };

  const answer: Answer = (job, action, how, options) => {
    answerAction(job.id, action.id, how, options)
      .catch((e) => setErrorLine(failureText(e, JOBS_FALLBACK)))
      .finally(() => void read());
  };
  const remove = (job: Job) => {
    removeJob(job.id)
      .catch(() => undefined)
      .finally(() => void read());
  };

  const ordered = feedOrder(jobs);
  const openId = openJobId(ordered, selected);
  const counts = tabCounts(jobs);
  const shown = ordered.filter((j) => inTab(j, tab));

  return (
    <div class={`jobs zolt-kit${keycap ? ' keycap' : ''}`}>
      <header class="jobs-top" data-zolt-drag-region>
        <img class="jobs-top-icon" src={appIconUrl} alt="" />
        <span class="jobs-top-title">Jobs</span>
        {counts.working > 0 && (
          <span class="jobs-pill">
            <span class="jobs-pill-dot" />
            {`${counts.working} working`}
          </span>
        )}
        <span class="jobs-top-space" />
        <WindowButtons />
      </header>
      {jobs.length > 0 && (
        <nav class="jobs-tabs" role="tablist">
          {TABS.map((t) => (
            <button
              key={t.tab}
              role="tab"
              aria-selected={tab === t.tab}
              class={`jobs-tab${tab === t.tab ? ' jobs-tab-on' : ''}`}
              onClick={() => setTab(t.tab)}
            >
              {t.label}
              <span class={`jobs-tab-count${t.tab === 'waiting' && counts.waiting > 0 ? ' jobs-tab-hot' : ''}`}>
                {counts[t.tab]}
              </span>
            </button>
          ))}
        </nav>
      )}
      <div class="jobs-feed" ref={feed}>
        {jobs.length === 0 ? (
          <div class="jobs-empty">
            <img class="jobs-hero" src={mascotHeroUrl} alt="" />
            <h2>Hand Zolt the long stuff.</h2>
            <p>{`Hold ${holdKeysText} and ask: find me something, tidy a folder, go through my receipts. He keeps working while you do and pops up in the corner when it's ready.`}</p>
            <div class="jobs-ideas">
              {IDEAS.map((idea) => (
                <button key={idea.label} class="jobs-idea" disabled={busy} onClick={() => void start(idea.task)}>
                  {idea.label}
                </button>
              ))}
            </div>
          </div>
        ) : shown.length === 0 ? (
          <p class="jobs-tab-empty">{TABS.find((t) => t.tab === tab)!.empty}</p>
        ) : (
          dayGroups(shown, now).map((group) => (
            <section key={group.label} class="jobs-day">
              <h3 class="jobs-day-label">{group.label}</h3>
              {group.jobs.map((job) => (
                <JobCard
                  key={job.id}
                  job={job}
                  open={job.id === openId}
                  now={now}
                  onToggle={() => setSelected(job.id === openId ? '' : job.id)}
                  answer={answer}
                  remove={remove}
                />
              ))}
            </section>
          ))
        )}
      </div>
      <footer class="jobs-composer">
        {errorLine && (
          <p class="jobs-error" role="alert">
            {errorLine}
          </p>
        )}
        <div class="jobs-composer-row">
          <textarea
            class="jobs-input"
            rows={1}
            placeholder="Ask Zolt to do something in the background…"
            value={composer}
            onInput={(e) => setComposer((e.target as HTMLTextAreaElement).value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
                e.preventDefault();
                void start(composer);
              }
            }}
          />
          <button
            class="jobs-button jobs-button-primary jobs-send"
            disabled={busy || composer.trim() === ''}
            onClick={() => void start(composer)}
          >
            Start
          </button>
        </div>
        <p class="jobs-hint">{`or hold ${holdKeysText} and just say it`}</p>
      </footer>
    </div>
  );
}
