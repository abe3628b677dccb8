// The job chip: the jobs icon in the corner with its hover panel, the ready
// bubble and the location question. The rules live in jobs/chip.ts; this
// wires polling, events, timers and the window size.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { invokeCommand, listenEvent } from '../lib/bridge';
import { appIconUrl } from '../lib/images';
import { answerAction, jobTitle, listJobs, markSeen, singleFlight, type Job } from '../lib/jobs';
import { isMac } from '../lib/platform';
import { playSound } from '../lib/sounds';
import { events } from '../generated/protocol';
import {
  CATCH_END_MS,
  CATCH_START_MS,
  HOVER_CLOSE_MS,
  HOVER_OPEN_MS,
  LEAVE_MS,
  POLL_MS,
  RESIZE_GUARD_MS,
  ROWS_SHOWN,
  TICK_MS,
  badge,
  chipDisplay,
  chipLayout,
  chipRows,
  confetti,
  detectFinish,
  iconLook,
  iconName,
  iconTarget,
  panelHead,
  peekLines,
  rowHeight,
  rowLine,
  sameLayout,
  takeJobs,
  type ChipRow,
  type Layout,
  type Watch,
} from '../jobs/chip';
import '../jobs/chip.css';

type Model = { jobs: Job[]; watch: Watch };

export default function JobChip() {
  const model = useRef<Model>({ jobs: [], watch: { lastStatus: new Map(), finishedAt: new Map() } });
  const [, setVersion] = useState(0);
  const [now, setNow] = useState(() => Date.now());
  const [panelOpen, setPanelOpen] = useState(false);
  const [doneBubble, setDoneBubble] = useState<{ id: string; at: number }>();
  const [catching, setCatching] = useState(false);
  const [hovered, setHovered] = useState(false);
  const [bubbleHeight, setBubbleHeight] = useState(0);
  const lastLayout = useRef<{ layout: Layout; at: number }>();
  const hoverTimer = useRef<number>();
  const bubbleRef = useRef<HTMLElement | null>(null);
  const setBubbleEl = (el: HTMLElement | null) => {
    bubbleRef.current = el;
  };

  // One batch of records: a poll answer (complete) or one event's job.
  const take = (batch: Job[], complete: boolean, notify: boolean) => {
    const at = Date.now();
    const current = model.current;
    const taken = takeJobs(current.jobs, batch, complete);
    const found = detectFinish(current.watch, taken.fresh, notify, at);
    model.current = { jobs: taken.jobs, watch: { lastStatus: found.lastStatus, finishedAt: found.finishedAt } };
    if (found.announce) {
      setDoneBubble({ id: found.announce, at });
      playSound('done', 0.5);
    }
    setNow(at);
    setVersion((v) => v + 1);
  };

  useEffect(() => {
    document.body.classList.add('chip-page');
    let live = true;
    let polled = false;
    const poll = singleFlight(listJobs);
    const runPoll = () =>
      poll().then(
        (jobs) => {
          if (!live || jobs === undefined) return;
          take(jobs, true, polled);
          polled = true;
        },
        () => undefined,
      );
    void runPoll();
    const pollTimer = window.setInterval(runPoll, POLL_MS);
    const ticker = window.setInterval(() => setNow(Date.now()), TICK_MS);
    const catchTimers: number[] = [];
    const stops = [
      listenEvent<Job>(events.job, (m) => {
        if (m.payload && typeof m.payload === 'object' && typeof m.payload.id === 'string') take([m.payload], false, true);
      }),
      listenEvent(events.send_off, () => {
        catchTimers.splice(0).forEach((t) => clearTimeout(t));
        catchTimers.push(
          window.setTimeout(() => setCatching(true), CATCH_START_MS),
          window.setTimeout(() => setCatching(false), CATCH_END_MS),
        );
      }),
    ];
    if (isMac) {
      stops.push(
        listenEvent<boolean>(events.chip_hover, (m) => {
          const on = m.payload === true;
          setHovered(on);
          hoverRef.current(on);
        }),
      );
    }
    return () => {
      live = false;
      clearInterval(pollTimer);
      clearInterval(ticker);
      catchTimers.forEach((t) => clearTimeout(t));
      clearTimeout(hoverTimer.current);
      stops.forEach((stop) => stop());
    };
  }, []);

  const { jobs, watch } = model.current;
  const rows = useMemo(() => chipRows(jobs, watch.finishedAt, now), [jobs, watch, now]);
  const display = chipDisplay(rows, doneBubble, panelOpen, now);
  const { counts, asking, doneRow, bubble, showPanel } = display;

  // The leave animation: rows gone after having been there. Decided while
  // rendering, so the frame that loses the last row still keeps the window.
  const hadRows = useRef(false);
  const leavingRef = useRef(false);
  if (rows.length > 0) {
    hadRows.current = true;
    leavingRef.current = false;
  } else if (hadRows.current) {
    hadRows.current = false;
    leavingRef.current = true;
  }
  const leaving = leavingRef.current;
  useEffect(() => {
    if (!leaving) return;
    const timer = window.setTimeout(() => {
      leavingRef.current = false;
      setVersion((v) => v + 1);
    }, LEAVE_MS);
    return () => clearTimeout(timer);
  }, [leaving]);

  // The bubble's drawn height, again whenever it changes size.
  const bubbleKey = `${bubble}:${doneRow?.job.id ?? ''}:${asking?.job.id ?? ''}`;
  useLayoutEffect(() => {
    const el = bubbleRef.current;
    if (!el) {
      setBubbleHeight(0);
      return;
    }
    setBubbleHeight(el.getBoundingClientRect().height);
    const observer = new ResizeObserver(() => setBubbleHeight(el.getBoundingClientRect().height));
    observer.observe(el);
    return () => observer.disconnect();
  }, [bubbleKey]);

  const layout = chipLayout({ rows, showPanel, bubble, bubbleHeight, leaving });
  useEffect(() => {
    if (sameLayout(lastLayout.current?.layout, layout)) return;
    lastLayout.current = { layout, at: Date.now() };
    invokeCommand('jobchip_layout', layout).catch(() => undefined);
    if (!layout.visible) setPanelOpen(false);
  });

  const hoverRef = useRef<(on: boolean) => void>(() => undefined);
  const hover = (on: boolean) => {
    clearTimeout(hoverTimer.current);
    if (on) {
      if (!asking) hoverTimer.current = window.setTimeout(() => setPanelOpen(true), HOVER_OPEN_MS);
      return;
    }
    // The window just changed size under the pointer: that leave is not the user's.
    if (lastLayout.current && Date.now() - lastLayout.current.at < RESIZE_GUARD_MS) return;
    hoverTimer.current = window.setTimeout(() => setPanelOpen(false), HOVER_CLOSE_MS);
  };
  hoverRef.current = hover;
  const pointer = isMac ? {} : { onMouseEnter: () => hover(true), onMouseLeave: () => hover(false) };

  const seen = (ids: string[]) => {
    if (ids.length === 0) return;
    const current = model.current;
    const finishedAt = new Map(current.watch.finishedAt);
    for (const id of ids) {
      finishedAt.delete(id);
      markSeen(id).catch(() => undefined);
    }
    model.current = {
      jobs: current.jobs.map((j) => (ids.includes(j.id) ? { ...j, seen: true } : j)),
      watch: { ...current.watch, finishedAt },
    };
    setDoneBubble(undefined);
    setPanelOpen(false);
    setVersion((v) => v + 1);
  };
  const openJobs = (job: string | null) => invokeCommand('open_jobs', { job }).catch(() => undefined);
  const clickRow = (row: ChipRow) => {
    if (row.kind === 'done' || row.kind === 'error') seen([row.job.id]);
    void openJobs(row.job.id);
  };
  const clickIcon = () => {
    void openJobs(iconTarget(display));
    seen(rows.filter((r) => r.kind === 'done' || r.kind === 'error').map((r) => r.job.id));
  };
  const answer = (how: 'no' | 'always' | 'once') => {
    if (!asking) return;
    const request =
      how === 'no'
        ? answerAction(asking.job.id, asking.actionId, 'cancel')
        : answerAction(asking.job.id, asking.actionId, 'confirm', { always: how === 'always' });
    request.catch(() => undefined);
  };

  if (!layout.visible) return null;
  const look = iconLook(counts, !!doneRow);
  const mark = badge(counts, !!doneRow);
  return (
    <div
      class={`chip${leaving ? ' chip-leaving' : ''}`}
      style={{ width: `${layout.width}px`, height: `${layout.height}px` }}
    >
      {showPanel && (
        <div class="chip-panel" {...pointer}>
          <div class="chip-head">
            <span class="chip-head-title">{panelHead(counts)}</span>
            <button class="chip-open-all" onClick={() => void openJobs(null)}>
              Open all
            </button>
          </div>
          {rows.slice(0, ROWS_SHOWN).map((row) => (
            <ChipRowView key={row.job.id} row={row} now={now} onClick={() => clickRow(row)} />
          ))}
          {rows.length > ROWS_SHOWN && <div class="chip-more">{`+${rows.length - ROWS_SHOWN} more in Jobs`}</div>}
        </div>
      )}
      {bubble === 'done' && doneRow && (
        <div class="chip-bubble-slot">
          <button
            ref={setBubbleEl}
            class="chip-bubble chip-bubble-done"
            onClick={() => {
              setDoneBubble(undefined);
              clickRow(doneRow);
            }}
          >
            <span class="chip-bubble-title">{`${jobTitle(doneRow.job)} is ready`}</span>
            <span class="chip-bubble-text">{doneRow.job.summary || 'Click to have a look.'}</span>
          </button>
        </div>
      )}
      {bubble === 'ask' && asking && (
        <div class="chip-bubble-slot chip-bubble-slot-ask">
          <div ref={setBubbleEl} class="chip-bubble chip-bubble-ask" role="dialog" aria-label="Location request">
            <span class="chip-bubble-title">Can I use your rough location?</span>
            <span class="chip-bubble-text">{`Just your town or city, for “${jobTitle(asking.job)}”. Not saved.`}</span>
            <div class="chip-answers">
              <button class="chip-answer" onClick={() => answer('no')}>
                No
              </button>
              <button class="chip-answer" onClick={() => answer('always')}>
                Always
              </button>
              <button class="chip-answer chip-answer-primary" onClick={() => answer('once')}>
                Allow once
              </button>
            </div>
          </div>
        </div>
      )}
      <button
        class={`chip-icon chip-look-${look}${catching ? ' chip-catching' : ''}${hovered ? ' chip-hovered' : ''}`}
        aria-label={iconName(counts)}
        onClick={clickIcon}
        {...pointer}
      >
        <img src={appIconUrl} alt="" draggable={false} />
        {mark && (
          <span class={`chip-badge chip-badge-${mark.kind}`}>
            {mark.kind === 'alert' ? '!' : mark.kind === 'count' ? String(mark.n) : '✓'}
          </span>
        )}
        {doneBubble && doneRow && (
          <span class="chip-confetti" aria-hidden="true">
            {confetti(doneBubble.at).map((p, i) => (
              <i
                key={i}
                style={{
                  background: p.colour,
                  animationDelay: `${p.delay}ms`,
                  '--chip-x': `${p.x.toFixed(1)}px`,
                  '--chip-y': `${p.y.toFixed(1)}px`,
                  '--chip-r': `${p.rotate}deg`,
                }}
              />
            ))}
          </span>
        )}
      </button>
    </div>
  );
}

function ChipRowView({ row, now, onClick }: { row: ChipRow; now: number; onClick: () => void }) {
  const lines = row.kind === 'working' ? peekLines(row.job) : [];
  return (
    <button class={`chip-row chip-row-${row.kind}`} style={{ height: `${rowHeight(row)}px` }} onClick={onClick}>
      <span class="chip-dot" />
      <span class="chip-row-text">
        <b class="chip-row-title">{jobTitle(row.job)}</b>
        <span class="chip-row-line">{rowLine(row, now)}</span>
        {lines.length > 0 && (
          <span class="chip-peek">
            {lines.map((text, i) => (
              <span
                key={`${i}:${text}`}
                class={`chip-step${i === lines.length - 1 ? ' chip-step-now' : ''}`}
                style={{ animationDelay: `${i * 70}ms` }}
              >
                {text}
              </span>
            ))}
            <span class="chip-progress" />
          </span>
        )}
      </span>
    </button>
  );
}
