// The onboarding tour's full-screen scene on the display under the pointer:
// the mascot with its typed line, the keys to hold, what to say, what was
// heard, and the arrow to the jobs corner.
import { useEffect, useRef, useState } from 'preact/hooks';
import { events } from '../generated/protocol';
import { mascotStageUrl } from '../lib/images';
import { onDisplay, toLocal, type PageParams } from './coords';
import type { Subscribe } from './layers';
import { HEARD_MS, keysHint, onCue, onPhase, readCue, stageOn, stepTourLevel, tourBarScale, TOUR_START, TYPE_MS, type ConfettiKind, type TourState } from './tour';

const num = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export function TourStage({
  subscribe,
  params,
  size,
  confetti,
}: {
  subscribe: Subscribe;
  params: PageParams;
  size: () => { width: number; height: number };
  confetti: (kind: ConfettiKind) => void;
}) {
  const [tour, setTour] = useState<TourState>(TOUR_START);
  const [here, setHere] = useState(false);
  const [heard, setHeard] = useState('');
  const [typed, setTyped] = useState('');
  const level = useRef(0);
  const bars = useRef<(HTMLElement | null)[]>([]);

  useEffect(() => {
    let heardTimer: ReturnType<typeof setTimeout> | undefined;
    const stops = [
      subscribe(events.pulse, (m) => {
        const p = (m.payload ?? {}) as { x?: unknown; y?: unknown; level?: unknown };
        const { width, height } = size();
        setHere(num(p.x) && num(p.y) && onDisplay(toLocal(params, p.x, p.y), width, height));
        level.current = num(p.level) ? p.level : 0;
      }),
      subscribe(events.tour, (m) => {
        const cue = readCue(m.payload);
        setTour((state) => onCue(state, cue).state);
        const kind = onCue(TOUR_START, cue).confetti;
        if (kind) confetti(kind);
      }),
      subscribe(events.phase, (m) => {
        const phase = (m.payload as { phase?: unknown } | null)?.phase;
        setTour((state) => onPhase(state, typeof phase === 'string' ? phase : 'idle'));
      }),
      subscribe(events.caption, (m) => {
        const p = (m.payload ?? {}) as { text?: unknown; kind?: unknown };
        if (p.kind !== 'heard' || typeof p.text !== 'string' || !p.text) return;
        setHeard(p.text);
        clearTimeout(heardTimer);
        heardTimer = setTimeout(() => setHeard(''), HEARD_MS);
      }),
    ];
    return () => {
      stops.forEach((stop) => stop());
      clearTimeout(heardTimer);
    };
  }, [subscribe, params, size, confetti]);

  const line = tour.cue?.line ?? '';
  const hidden = tour.cue?.hidden ?? false;
  // The line types itself out again whenever it or its hidden flag changes.
  useEffect(() => {
    setTyped('');
    if (hidden || !line) return;
    const chars = Array.from(line);
    let n = 0;
    const timer = setInterval(() => {
      n += 1;
      setTyped(chars.slice(0, n).join(''));
      if (n >= chars.length) clearInterval(timer);
    }, TYPE_MS);
    return () => clearInterval(timer);
  }, [line, hidden]);

  const on = stageOn(tour, here);
  useEffect(() => {
    if (!on) return;
    let y = 0;
    let frame = requestAnimationFrame(function step(t: number) {
      y = stepTourLevel(y, level.current);
      bars.current.forEach((bar, q) => bar && (bar.style.transform = `scaleY(${tourBarScale(y, q, t)})`));
      frame = requestAnimationFrame(step);
    });
    return () => cancelAnimationFrame(frame);
  }, [on]);

  const cue = tour.cue;
  if (!cue) return null;
  const listening = tour.phase === 'listening';
  return (
    <div class={`tour-stage${on ? ' tour-on' : ''}${listening ? ' tour-listening' : ''}${cue.stage === 'done' ? ' tour-done' : ''}`} aria-hidden={!on}>
      <div class="tour-dim" />
      <div class="tour-column">
        <div class="tour-speaker">
          <img class="tour-mascot" src={mascotStageUrl} alt="" width={178} draggable={false} />
          <div class="tour-bubble">
            <span class="tour-line">{typed}</span>
            <span class="tour-caret" />
          </div>
        </div>
        <div class="tour-bars">
          {Array.from({ length: 9 }, (_, q) => (
            <i key={q} ref={(el) => void (bars.current[q] = el)} />
          ))}
        </div>
        {cue.perms ? (
          <div class="tour-perms">
            {cue.perms.map((p, i) => (
              <span key={i} class={`tour-perm${p.on ? ' tour-perm-on' : ''}`}>
                <span class="tour-perm-name">{p.name}</span>
                <span class="tour-perm-mark">{p.on ? '✓' : ''}</span>
              </span>
            ))}
          </div>
        ) : (
          <div class="tour-keys">
            <div class="tour-caps">
              {cue.keys.map((k, i) => (
                <span key={i} class="tour-cap-wrap">
                  {i > 0 && <span class="tour-plus">+</span>}
                  <kbd class="tour-cap">{k}</kbd>
                </span>
              ))}
            </div>
            <div class="tour-hint">{keysHint(tour)}</div>
          </div>
        )}
        {cue.say && !listening && (
          <div class="tour-say">
            <div class="tour-box-title">Try saying</div>“{cue.say}”
          </div>
        )}
        {heard && (
          <div class="tour-heard">
            <div class="tour-box-title">You said</div>“{heard}”
          </div>
        )}
      </div>
      {cue.toCorner && (
        <>
          <svg class="tour-arrow" viewBox="0 0 100 100" preserveAspectRatio="none" aria-hidden="true">
            <path d="M 56 60 C 72 62, 86 72, 94 90" vector-effect="non-scaling-stroke" />
          </svg>
          <div class="tour-corner">Your jobs live down here</div>
        </>
      )}
    </div>
  );
}
