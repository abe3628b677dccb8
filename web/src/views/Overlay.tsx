// The overlay page of one display: the mascot at the pointer and the answer
// layers. The rules live in overlay/, ink/ and drawing/; this wires events.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { emitEvent, invokeCommand, listenEvent, urlParams, type EventHandler, type EventName } from '../lib/bridge';
import { getSettings } from '../lib/preferences';
import { events } from '../generated/protocol';
import type { InkMark } from '../ink/geometry';
import { Buddy } from '../overlay/buddy';
import { readParams } from '../overlay/coords';
import { DEFAULT_LOOK, lookOf, type OverlayLook } from '../overlay/look';
import { MascotStage, type AnswerSeams, type StageMessage } from '../overlay/stage';
import { StatusLayers } from '../overlay/layers';
import { Answers } from '../overlay/answers';
import { AnswerLayers, CaptionLayer } from '../overlay/AnswerLayers';
import { renderDrawingPng } from '../drawing/render';
import '../overlay/overlay.css';

export type Subscribe = <T = unknown>(name: EventName, handler: EventHandler<T>) => () => void;

export type OverlayProps = {
  /** Event subscription; the bridge by default, the page's local bus in developer scenes. */
  subscribe?: Subscribe;
  emit?: (name: EventName, payload?: unknown) => void;
  seams?: AnswerSeams;
  /** Marks drawn besides the answers' own (the ink layer's tests). */
  marks?: readonly InkMark[];
};

const systemReduced = () => typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;

export default function Overlay({ subscribe = listenEvent, emit = emitEvent, seams, marks = [] }: OverlayProps) {
  const root = useRef<HTMLDivElement>(null);
  const [look, setLook] = useState<OverlayLook>(DEFAULT_LOOK);
  const buddy = useRef<Buddy>();
  const mascotOf = useCallback(() => buddy.current, []);
  const [answers, setAnswers] = useState<Answers>();
  const [size, setSize] = useState(() => ({ width: window.innerWidth, height: window.innerHeight }));

  useEffect(() => {
    const onResize = () => setSize({ width: window.innerWidth, height: window.innerHeight });
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);

  useEffect(() => {
    const b = new Buddy(root.current!, 'light');
    buddy.current = b;
    const params = readParams(urlParams(), window.devicePixelRatio);
    const pageSize = () => ({ width: window.innerWidth, height: window.innerHeight });
    // The stage reads its seams at call time; the answers fill them in below.
    const answerSeams: AnswerSeams = {};
    const stage = new MascotStage({
      buddy: b,
      params,
      size: pageSize,
      emitStage: (message: StageMessage) => emit(events.stage, message),
      seams: seams ?? answerSeams,
    });
    const a = new Answers({
      buddy: b,
      stage,
      params,
      size: pageSize,
      invoke: (name, args) => invokeCommand(name, args as never),
      render: renderDrawingPng,
    });
    Object.assign(answerSeams, a.seams());
    setAnswers(a);
    const payload = <T,>(handle: (p: T) => void): EventHandler<T> => (m) => handle((m.payload ?? {}) as T);
    const stops = [
      subscribe(events.pulse, payload((p: object) => (a.pulse(p), stage.pulse(p)))),
      subscribe(events.prepare, payload((p: object) => a.prepare(p))),
      subscribe(events.reveal, payload((p: object) => a.reveal(p))),
      subscribe(events.caption, payload((p: object) => a.captionEvent(p))),
      subscribe(events.clear, payload((p: object) => a.clear(p))),
      subscribe(events.guide, payload((p: object) => a.guideEvent(p))),
      subscribe(events.lasso, (m) => a.lassoEvent(m.payload)),
      subscribe(events.ink_view, payload((p: object) => a.inkView(p))),
      subscribe(events.drawing_move, payload((p: object) => a.drawingMove(p))),
      subscribe(events.save_drawing, () => void a.saveDrawing()),
      subscribe(events.celebrate, payload((p: object) => a.celebrate(p))),
      subscribe(events.phase, payload((p: object) => stage.phaseChanged(p))),
      subscribe(events.stage, payload((p: object) => stage.stage(p))),
      subscribe(events.home, () => void stage.home()),
      subscribe(events.error, () => stage.error()),
      subscribe(events.prefs, (m) => setLook((current) => lookOf(m.payload, current))),
    ];
    let live = true;
    void getSettings().then((prefs) => live && setLook((current) => lookOf(prefs, current)));
    return () => {
      live = false;
      stops.forEach((stop) => stop());
      stage.dispose();
      a.dispose();
      b.destroy();
      buddy.current = undefined;
    };
  }, [subscribe, emit, seams]);

  useEffect(() => {
    buddy.current?.setScale(look.scale);
    buddy.current?.setReduced(look.reduceMotion || systemReduced());
  }, [look.scale, look.reduceMotion]);

  return (
    <div class="overlay-root" ref={root}>
      {/* Both holders exist before the mascot joins the root, so the layers stay under it; the caption's own z-index lifts it above. */}
      <div class="answer-layers">
        {answers && <AnswerLayers answers={answers} width={size.width} height={size.height} showPointers={look.showPointers} extra={marks} />}
      </div>
      <StatusLayers subscribe={subscribe} mascot={mascotOf} />
      <div class="caption-layer">{answers && <CaptionLayer answers={answers} />}</div>
    </div>
  );
}
