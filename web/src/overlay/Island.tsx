// The status island at the top centre of one display: opens while the
// assistant listens, thinks or speaks and shows short notes.
import { useEffect, useRef, useState } from 'preact/hooks';
import { events } from '../generated/protocol';
import { getSettings } from '../lib/preferences';
import { onDisplay, toLocal, type PageParams } from './coords';
import { barScale, islandBox, islandState, IslandNotes, moodOf, shapeOf, smoothLevel, type IslandNote, type Mood } from './island';
import type { Subscribe } from './layers';

const num = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** The mascot's face, small. */
function Face() {
  return (
    <svg class="island-face" width="24" height="21" viewBox="0 0 26 22" aria-hidden="true">
      <path d="M13 1.5C20 1.5 24.6 6.4 24.6 12.4c0 5.4-3.6 8.1-11.6 8.1S1.4 17.8 1.4 12.4C1.4 6.4 6 1.5 13 1.5z" fill="#c94d2f" />
      <ellipse cx="14.2" cy="9.8" rx="8.4" ry="4.9" fill="#f6efe3" />
      <g class="island-eyes">
        <rect class="island-eye" x="10.4" y="7.6" width="2.3" height="4.6" rx="1.15" fill="#1d1a16" />
        <rect class="island-eye" x="16" y="7.1" width="2.3" height="4.6" rx="1.15" fill="#1d1a16" />
      </g>
    </svg>
  );
}

export function Island({ subscribe, params, size }: { subscribe: Subscribe; params: PageParams; size: () => { width: number; height: number } }) {
  const [enabled, setEnabled] = useState(true);
  const [mood, setMood] = useState<Mood>('idle');
  const [here, setHere] = useState(false);
  const [note, setNote] = useState<IslandNote | undefined>();
  const level = useRef(0);
  const bars = useRef<(HTMLElement | null)[]>([]);

  useEffect(() => {
    const notes = new IslandNotes(setNote);
    const stops = [
      subscribe(events.pulse, (m) => {
        const p = (m.payload ?? {}) as { x?: unknown; y?: unknown; level?: unknown };
        const { width, height } = size();
        setHere(num(p.x) && num(p.y) && onDisplay(toLocal(params, p.x, p.y), width, height));
        level.current = num(p.level) ? p.level : 0;
      }),
      subscribe(events.phase, (m) => setMood(moodOf((m.payload as { phase?: unknown } | null)?.phase))),
      subscribe(events.job, (m) => notes.job(m.payload)),
      subscribe(events.island, (m) => notes.island(m.payload)),
      subscribe(events.island_enabled, (m) => setEnabled((m.payload as { on?: unknown } | null)?.on !== false)),
    ];
    let live = true;
    void getSettings()
      .then((s) => live && setEnabled((s as { showIsland?: unknown }).showIsland !== false))
      .catch(() => undefined);
    return () => {
      live = false;
      stops.forEach((stop) => stop());
      notes.dispose();
    };
  }, [subscribe, params, size]);

  const state = islandState(here, mood, !!note);
  const barsMove = (state === 'active' || state === 'note') && mood !== 'idle' && mood !== 'thinking';

  // The bars move only while they show.
  useEffect(() => {
    if (!enabled || !barsMove) return;
    let s = 0;
    let frame = requestAnimationFrame(function step(t: number) {
      s = smoothLevel(s, level.current);
      bars.current.forEach((bar, n) => bar && (bar.style.transform = `scaleY(${barScale(s, n, t)})`));
      frame = requestAnimationFrame(step);
    });
    return () => cancelAnimationFrame(frame);
  }, [enabled, barsMove]);

  if (!enabled) return null;
  const shape = shapeOf(params.nw);
  const box = islandBox(shape, state, params.nw, params.nh);
  return (
    <div
      class={`island island-${shape} island-mood-${mood}`}
      data-state={state}
      style={{ width: `${box.width}px`, height: `${box.height}px`, borderRadius: `0 0 ${box.radius}px ${box.radius}px` }}
    >
      <div class="island-row" style={shape === 'notch' ? { height: `${params.nh}px` } : undefined}>
        <div class="island-left">
          <Face />
        </div>
        <div />
        <div class="island-right">
          {mood === 'thinking' ? (
            <div class="island-dots">
              <i />
              <i />
              <i />
            </div>
          ) : (
            <div class="island-bars">
              {[0, 1, 2, 3, 4].map((n) => (
                <i key={n} ref={(el) => void (bars.current[n] = el)} />
              ))}
            </div>
          )}
        </div>
      </div>
      {note && (
        <div class="island-note" data-tone={note.tone}>
          <div class="island-text">{note.text}</div>
          <div class="island-hint">{note.hint}</div>
        </div>
      )}
    </div>
  );
}
