// The permission guide: a small card beside the settings program while the
// user switches a permission on there; it celebrates and hands on when the
// permission is on.
import { useEffect, useRef, useState } from 'preact/hooks';
import { emitEvent, invokeCommand, listenEvent, shellOperation } from '../lib/bridge';
import { granted, watchPermissionStatus, type GuideState } from '../lib/permissions';
import { isMac } from '../lib/platform';
import { guideCardFor, guideLabel, restartTextFor } from '../permissions/texts';
import { events } from '../generated/protocol';
import '../permissions/permissions.css';

export const DONE_MS = 1600;
export const SLOW_MS = 12000;
const DRAG_START_POINTS = 3;

export default function PermHelp() {
  const status = watchPermissionStatus();
  const [state, setState] = useState<GuideState | null>(null);
  const [dropped, setDropped] = useState(false);
  const [done, setDone] = useState(false);
  const [slow, setSlow] = useState(false);
  const announced = useRef<string>();
  const press = useRef<{ x: number; y: number }>();
  const dragging = useRef(false);

  const statusRef = useRef(status);
  statusRef.current = status;
  // The status as it was when the guide came: only a later read can end it.
  const before = useRef<typeof status>(null);
  const take = (s: GuideState) => {
    before.current = statusRef.current;
    announced.current = undefined;
    setDropped(false);
    setDone(false);
    setSlow(false);
    setState(s);
  };

  useEffect(() => {
    document.body.classList.add('glass');
    void invokeCommand<GuideState | null>('guide_state')
      .then((s) => {
        if (s) take(s);
      })
      .catch(() => undefined);
    return listenEvent<GuideState>(events.permhelp, ({ payload }) => take(payload));
  }, []);

  // Slow: 12 s after each state, unless done first.
  useEffect(() => {
    if (!state || done) return;
    const timer = window.setTimeout(() => setSlow(true), SLOW_MS);
    return () => window.clearTimeout(timer);
  }, [state, done]);

  useEffect(() => {
    if (!state || status === before.current) return;
    if (!granted(status, state.kind) || announced.current === state.kind) return;
    const kind = state.kind;
    const label = guideLabel(kind);
    announced.current = kind;
    setDone(true);
    emitEvent(events.island, { text: `${label} is on`, hint: "Thanks! That's all Zolt needed there.", tone: 'good', ms: 2600 });
    emitEvent(events.celebrate, { text: `${label} is on. Thanks!` });
    window.setTimeout(() => {
      void invokeCommand('end_guide').catch(() => undefined);
      emitEvent(events.perm_done, { kind });
    }, DONE_MS);
  }, [state, status]);

  if (!state) return null;
  const card = guideCardFor(isMac, { kind: state.kind, dropped, done });
  const restart = restartTextFor(isMac, state.kind, dropped, slow, done);
  const draggable = card.tile === 'drag';

  const onDown = (e: PointerEvent) => {
    press.current = { x: e.clientX, y: e.clientY };
  };
  const onMove = (e: PointerEvent) => {
    const at = press.current;
    if (!at || (e.buttons & 1) === 0) return;
    if (Math.hypot(e.clientX - at.x, e.clientY - at.y) < DRAG_START_POINTS) return;
    press.current = undefined;
    if (dragging.current) return;
    dragging.current = true;
    shellOperation('drag:start_drag', { item: [state.appPath], image: state.iconPath })
      .then((result) => {
        const r = result as { result?: string } | string | null | undefined;
        if (r === 'Dropped' || (typeof r === 'object' && r?.result === 'Dropped')) setDropped(true);
      })
      .catch(() => undefined)
      .finally(() => {
        dragging.current = false;
      });
  };

  return (
    <div class={`guide-card${done ? ' done' : ''}`} data-kind={state.kind}>
      <div class="guide-side">
        {card.tile === 'check' ? (
          <div class="guide-check" aria-hidden="true">
            ✓
          </div>
        ) : (
          <div
            class={`guide-tile${draggable ? ' draggable' : ''}`}
            aria-label={draggable ? 'Drag Zolt into the list' : undefined}
            role={draggable ? 'button' : undefined}
            onPointerDown={draggable ? onDown : undefined}
            onPointerMove={draggable ? onMove : undefined}
            onPointerUp={() => {
              press.current = undefined;
            }}
          >
            <div class="guide-icon" />
            <span>{card.tile === 'drag' ? 'Drag me' : card.tile === 'dropped' ? 'Dropped!' : 'Zolt'}</span>
          </div>
        )}
      </div>
      <div class="guide-main">
        <button class="guide-close" aria-label="Close" onClick={() => void invokeCommand('end_guide').catch(() => undefined)}>
          ×
        </button>
        <div class="guide-kicker">{card.kicker}</div>
        <div class="guide-heading">{card.heading}</div>
        <div class="guide-text">{card.text}</div>
        {restart && (
          <button class="guide-restart" onClick={() => void invokeCommand('restart_app').catch(() => undefined)}>
            {restart}
          </button>
        )}
      </div>
    </div>
  );
}
