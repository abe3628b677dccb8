// The onboarding tour's remote: a dark pill near the bottom of the screen that
// walks the user through the first turns while the overlay's mascot stages
// each step, and marks onboarding complete at the end.
import { useEffect, useRef, useState } from 'preact/hooks';
import { emitEvent, emitEventAndWait, invokeCommand, listenEvent, shellOperation, urlParams } from '../lib/bridge';
import { track } from '../lib/analytics';
import type { Job } from '../lib/jobs';
import {
  PERMISSION_KINDS,
  askMicrophone,
  granted,
  guidePermission,
  watchPermissionStatus,
  type PermissionKind,
  type PermissionStatus,
} from '../lib/permissions';
import { isMac } from '../lib/platform';
import { finishOnboarding, getSettings, listMics, openMicSettings, setSettings } from '../lib/preferences';
import {
  QUIET_PEAK,
  REPEAT_LINE,
  STEP_PHRASES,
  STEP_TITLES,
  advanceDelay,
  defaultKeysFor,
  endDelay,
  isVoiceStep,
  keyCapsFor,
  keysFor,
  narrateStep,
  shortSummary,
  silentLineFor,
  stepLine,
  tourPlacement,
  tourStepsFor,
  type Area,
  type Monitor,
  type Step,
} from '../tour/steps';
import { events } from '../generated/protocol';
import '../tour/tour.css';

export const FINISH_MS = 6500;
export const SAY_GAP_MS = 3200;
export const WATCH_LIMIT_MS = 120000;
const FOLLOW_SLACK_MS = 5000;

type CueOptions = { line?: string; hidden?: boolean; cheer?: boolean };
type Attempt = {
  active: boolean;
  hearing: boolean;
  peak: number;
  result?: boolean;
  nextStep?: Step;
  jobAsked: boolean;
  start: number;
  answered: Step;
};
type JobWatch = {
  active: boolean;
  id?: string;
  since: number;
  said: number;
  lastSay: number;
  ended: boolean;
  timer?: number;
  pending?: string;
  flush?: number;
};

const PERM_NAMES: Readonly<Record<PermissionKind, string>> = {
  accessibility: 'Accessibility',
  microphone: 'Microphone',
  screen: 'Screen Recording',
};

async function placeTourWindow(): Promise<void> {
  const size = (await shellOperation('window:outer_size').catch(() => null)) as { width: number; height: number } | null;
  const monitor = (await shellOperation('window:current_monitor').catch(() => null)) as Monitor | null;
  const area = (await invokeCommand<Area | null>('usable_area').catch(() => null)) ?? null;
  if (size) {
    const at = tourPlacement(isMac, size, monitor, area);
    if (at) await shellOperation('window:set_position', { x: Math.round(at.x), y: Math.round(at.y) }).catch(() => undefined);
  }
  await shellOperation('window:show').catch(() => undefined);
}

export default function Tour() {
  const preview = urlParams().get('preview') === '1';
  const steps = tourStepsFor(isMac);
  const status = watchPermissionStatus();
  const [step, setStepState] = useState<Step>(steps[0]);
  const [keys, setKeys] = useState<string[]>(defaultKeysFor(isMac));
  const [cantHear, setCantHear] = useState(false);
  const [watching, setWatching] = useState(false);
  const [mics, setMics] = useState<string[]>([]);
  const [mic, setMic] = useState('default');

  const stepRef = useRef(step);
  const keysRef = useRef(keys);
  const statusRef = useRef<PermissionStatus | null>(status);
  statusRef.current = status;
  const timers = useRef(new Set<number>());
  const finished = useRef(false);
  const pendingKind = useRef<PermissionKind>();
  const latestJob = useRef<Job>();
  const watch = useRef<JobWatch>({ active: false, since: 0, said: 0, lastSay: 0, ended: false });
  const attempt = useRef<Attempt>({ active: false, hearing: false, peak: 0, jobAsked: false, start: 0, answered: steps[0] });

  const later = (ms: number, fn: () => void): number => {
    const id = window.setTimeout(() => {
      timers.current.delete(id);
      fn();
    }, ms);
    timers.current.add(id);
    return id;
  };
  const cancel = (id?: number) => {
    if (id === undefined) return;
    window.clearTimeout(id);
    timers.current.delete(id);
  };
  const setStep = (s: Step) => {
    stepRef.current = s;
    setStepState(s);
  };

  const cue = (s: Step, o: CueOptions = {}) => {
    const payload: Record<string, unknown> = {
      stage: s,
      line: o.line ?? stepLine(s, keysRef.current),
      keys: keyCapsFor(isMac, keysRef.current),
      hidden: !!o.hidden,
      cheer: !!o.cheer,
    };
    const say = STEP_PHRASES[s];
    if (say) payload.say = say;
    if (s === 'allow')
      payload.perms = PERMISSION_KINDS.map((k) => ({ name: PERM_NAMES[k], on: granted(statusRef.current, k) }));
    emitEvent(events.tour, payload);
  };
  const speak = (s: Step, o: CueOptions = {}) => {
    cue(s, o);
    void invokeCommand('zolt_say', { text: o.line ?? stepLine(s, keysRef.current) }).catch(() => undefined);
  };

  // ---- The job step's narration ------------------------------------------
  const say = (text: string) => {
    const w = watch.current;
    void invokeCommand('zolt_say', { text: Array.from(text).slice(0, 290).join('') }).catch(() => undefined);
    w.lastSay = Date.now();
    w.pending = undefined;
    cancel(w.flush);
    w.flush = undefined;
  };
  const saySoon = (text: string) => {
    const w = watch.current;
    const wait = w.lastSay + SAY_GAP_MS - Date.now();
    if (wait <= 0) return say(text);
    w.pending = text;
    if (w.flush === undefined)
      w.flush = later(wait, () => {
        w.flush = undefined;
        if (w.active && w.pending) say(w.pending);
      });
  };
  const stopWatch = () => {
    const w = watch.current;
    w.active = false;
    cancel(w.timer);
    cancel(w.flush);
    w.timer = w.flush = undefined;
    w.pending = undefined;
  };
  const endWatch = (text: string) => {
    const w = watch.current;
    if (w.ended) return;
    w.ended = true;
    stopWatch();
    say(text);
    later(endDelay(text), () => go('done', { cheer: true }));
  };
  const narrate = (job: Job) => {
    if (job.status === 'done') {
      const summary = shortSummary(job.summary ?? job.result ?? '');
      return endWatch(`All done! ${summary ? `${summary} ` : ''}The full write-up is right there in your job whenever you want it.`);
    }
    if (job.status === 'needs_confirm')
      return endWatch(
        "It's asking for your OK before it does anything. That's how jobs always work: nothing happens without you.",
      );
    if (job.status === 'error')
      return endWatch("That one hit a snag, but that's the idea: hand me something big, and I'll work on it while you carry on.");
    const w = watch.current;
    if (job.steps.length > w.said) {
      w.said = job.steps.length;
      saySoon(narrateStep(job.steps[job.steps.length - 1]));
    }
  };
  const follow = (job: Job) => {
    watch.current.id = job.id;
    void invokeCommand('open_jobs', { job: job.id }).catch(() => undefined);
    narrate(job);
  };
  const startWatch = (since: number) => {
    const w: JobWatch = { active: true, since, said: 0, lastSay: 0, ended: false };
    watch.current = w;
    setWatching(true);
    cue('job', { hidden: true });
    say("Here's your job. Watch, I'll tell you what I'm doing as I go.");
    const latest = latestJob.current;
    if (latest && latest.createdAt >= since - FOLLOW_SLACK_MS) follow(latest);
    w.timer = later(WATCH_LIMIT_MS, () =>
      endWatch("This one's taking a while, so I'll keep going in the background and ping you in the corner when it's ready."),
    );
  };

  // ---- Moving through the steps -------------------------------------------
  const finish = async () => {
    if (finished.current) return;
    finished.current = true;
    stopWatch();
    await emitEventAndWait(events.tour, { stage: 'off', line: '', keys: [] }).catch(() => undefined);
    void invokeCommand('set_tour_step', { step: null }).catch(() => undefined);
    void invokeCommand('end_guide').catch(() => undefined);
    if (!preview) {
      await finishOnboarding().catch(() => undefined);
      await emitEventAndWait(events.onboarding_done, {}).catch(() => undefined);
    }
    await invokeCommand('end_tour').catch(() => undefined);
  };
  function go(next: Step, o: CueOptions = {}) {
    if (stepRef.current === 'draw' && next !== 'draw') void invokeCommand('close_drawing').catch(() => undefined);
    setCantHear(false);
    setWatching(false);
    stopWatch();
    setStep(next);
    speak(next, o);
    if (next === 'done') later(FINISH_MS, () => void finish());
  }
  const following = (s: Step): Step => {
    const i = steps.indexOf(s);
    return i >= 0 && i + 1 < steps.length ? steps[i + 1] : 'done';
  };

  // ---- The permission step (macOS) ----------------------------------------
  const askNext = () => {
    const s = statusRef.current;
    const kind = PERMISSION_KINDS.find((k) => !granted(s, k));
    if (!kind) return;
    pendingKind.current = kind;
    cue('allow', { hidden: true });
    if (kind === 'microphone') {
      void (async () => {
        if (s?.microphone === 'ask' && (await askMicrophone())) return;
        await guidePermission(kind);
      })();
      return;
    }
    void invokeCommand<boolean>('ask_permission', { kind })
      .catch(() => false)
      .then((ok) => {
        if (!ok) later(600, () => void guidePermission(kind));
      });
  };

  // ---- Start and leave ----------------------------------------------------
  useEffect(() => {
    document.body.classList.add('glass');
    void getSettings()
      .then((prefs) => {
        const k = keysFor(isMac, prefs.hotkey, keysRef.current);
        keysRef.current = k;
        setKeys(k);
        setMic(prefs.micDevice || 'default');
      })
      .catch(() => undefined);
    void listMics()
      .then(setMics)
      .catch(() => undefined);
    void placeTourWindow();
    later(900, () => {
      const s = stepRef.current;
      speak(s, { line: `Hi, I'm Zolt! ${stepLine(s, keysRef.current)}` });
    });
    const all = timers.current;
    return () => {
      for (const id of all) window.clearTimeout(id);
      all.clear();
      void invokeCommand('set_tour_step', { step: null }).catch(() => undefined);
      emitEvent(events.tour, { stage: 'off', line: '', keys: [] });
    };
  }, []);

  useEffect(() => {
    if (preview) return;
    void track('tour_step', { step }).catch(() => undefined);
    if (step === 'done') void track('onboarding_finished').catch(() => undefined);
  }, [step]);

  useEffect(() => {
    const carried = isVoiceStep(step) && !watching ? step : null;
    void invokeCommand('set_tour_step', { step: carried }).catch(() => undefined);
  }, [step, watching]);

  // The permission step: ask by itself 6500 ms in, and follow the grants.
  useEffect(() => {
    if (step !== 'allow') return;
    const id = later(FINISH_MS, () => {
      if (stepRef.current === 'allow') askNext();
    });
    return () => cancel(id);
  }, [step]);
  const grantedSet = status ? PERMISSION_KINDS.filter((k) => granted(status, k)).join(',') : undefined;
  useEffect(() => {
    if (step !== 'allow' || grantedSet === undefined) return;
    if (grantedSet.split(',').length === PERMISSION_KINDS.length) {
      const id = later(1900, () => {
        pendingKind.current = undefined;
        void invokeCommand('end_guide').catch(() => undefined);
        go('hi', { cheer: true });
      });
      return () => cancel(id);
    }
    if (!pendingKind.current) cue('allow');
  }, [grantedSet, step]);

  // ---- Events ---------------------------------------------------------------
  useEffect(() => {
    const offs = [
      listenEvent<{ kind: string }>(events.perm_done, () => {
        if (stepRef.current !== 'allow') return;
        pendingKind.current = undefined;
        if (!PERMISSION_KINDS.every((k) => granted(statusRef.current, k))) later(500, askNext);
      }),
      listenEvent<{ rect?: unknown; kind?: string }>(events.guide, ({ payload }) => {
        if (stepRef.current !== 'allow' || payload?.rect) return;
        const kind = pendingKind.current;
        if (kind && !granted(statusRef.current, kind)) {
          pendingKind.current = undefined;
          cue('allow');
        }
      }),
      listenEvent<{ level: number }>(events.pulse, ({ payload }) => {
        const a = attempt.current;
        if (a.hearing && typeof payload?.level === 'number') a.peak = Math.max(a.peak, payload.level);
      }),
      listenEvent<{ ok: boolean }>(events.tour_result, ({ payload }) => {
        const a = attempt.current;
        const ok = !!payload?.ok;
        a.result = ok;
        if (!ok) return;
        setCantHear(false);
        const shown = stepRef.current;
        if (shown === 'job') {
          a.jobAsked = true;
        } else if (isVoiceStep(shown)) {
          a.nextStep = following(shown);
          setStep(a.nextStep);
          cue(a.nextStep, { hidden: true });
        }
      }),
      listenEvent<{ phase: string }>(events.phase, ({ payload }) => {
        const a = attempt.current;
        const phase = payload?.phase;
        a.hearing = phase === 'listening' || phase === 'dictating';
        if (a.hearing && !a.active) {
          const shown = stepRef.current;
          if (shown === 'allow' || shown === 'done') return;
          attempt.current = { active: true, hearing: true, peak: 0, jobAsked: false, start: Date.now(), answered: shown };
          return;
        }
        if (phase !== 'idle' || !a.active) return;
        a.active = false;
        const shown = stepRef.current;
        if (a.nextStep) {
          const next = a.nextStep;
          later(advanceDelay(next, a.answered), () => {
            if (a.answered === 'draw') void invokeCommand('close_drawing').catch(() => undefined);
            speak(next, { cheer: true });
          });
        } else if (a.jobAsked) {
          startWatch(a.start);
        } else if (a.result === false) {
          later(300, () => cue(shown));
        } else {
          setCantHear(true);
          speak(shown, { line: a.peak < QUIET_PEAK ? silentLineFor(isMac) : REPEAT_LINE });
        }
      }),
      listenEvent<Job>(events.job, ({ payload: job }) => {
        if (!job?.id) return;
        const latest = latestJob.current;
        if (!latest || latest.id === job.id || job.createdAt >= latest.createdAt) latestJob.current = job;
        const w = watch.current;
        if (!w.active) return;
        if (!w.id) {
          if (job.createdAt >= w.since - FOLLOW_SLACK_MS) follow(job);
        } else if (w.id === job.id) {
          narrate(job);
        }
      }),
    ];
    return () => offs.forEach((off) => off());
  }, []);

  // ---- The pill ---------------------------------------------------------------
  const title = cantHear ? "Can't hear you" : watching ? 'Watching your job' : STEP_TITLES[step];
  const shownIndex = step === 'done' ? steps.length : steps.indexOf(step);
  const allSet = PERMISSION_KINDS.every((k) => granted(status, k));
  const showPicker = (step === 'hi' || cantHear) && mics.length > 0;
  const choices = mics.includes(mic) ? mics : [mic, ...mics];

  return (
    <div class="tour-pill">
      <div class="tour-face" aria-hidden="true" />
      <div class="tour-head">
        <div class="tour-title">{title}</div>
        <div class="tour-dots">
          {steps.map((s, i) => (
            <span
              key={s}
              class={`tour-dot${i < shownIndex ? ' done' : ''}${i === shownIndex ? ' lit' : ''}`}
              aria-label={`Step ${i + 1} of ${steps.length}`}
            />
          ))}
        </div>
      </div>
      {showPicker && (
        <select
          class="tour-mic"
          aria-label="Microphone"
          value={mic}
          onChange={(e) => {
            const chosen = (e.currentTarget as HTMLSelectElement).value;
            setMic(chosen);
            void setSettings({ micDevice: chosen }).catch(() => undefined);
          }}
        >
          {choices.map((name) => (
            <option key={name} value={name}>
              {name === 'default' ? 'System default' : name}
            </option>
          ))}
        </select>
      )}
      <div class="tour-buttons">
        {cantHear && !isMac && (
          <button class="tour-button" onClick={() => void openMicSettings()}>
            Mic settings
          </button>
        )}
        {step === 'allow' && !allSet && (
          <button class="tour-button primary" onClick={askNext}>
            Show me
          </button>
        )}
        {step === 'done' ? (
          <button class="tour-button primary" onClick={() => void finish()}>
            Done
          </button>
        ) : (
          <>
            {step !== 'allow' && (
              <button class="tour-button primary" onClick={() => go(following(step))}>
                Next
              </button>
            )}
            <button class="tour-button" onClick={() => void finish()}>
              Skip
            </button>
          </>
        )}
      </div>
    </div>
  );
}
