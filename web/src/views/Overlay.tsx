// The overlay page of one display: the mascot at the pointer and the answer
// layers. The rules live in overlay/, ink/ and drawing/; this wires events.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { emitEvent, listenEvent, urlParams, type EventHandler, type EventName } from '../lib/bridge';
import { getSettings } from '../lib/preferences';
import { events } from '../generated/protocol';
import { InkLayer } from '../ink/InkLayer';
import type { InkMark } from '../ink/geometry';
import { Buddy } from '../overlay/buddy';
import { readParams } from '../overlay/coords';
import { DEFAULT_LOOK, lookOf, type OverlayLook } from '../overlay/look';
import { MascotStage, type AnswerSeams, type StageMessage } from '../overlay/stage';
import { StatusLayers } from '../overlay/layers';
import '../overlay/overlay.css';

export type Subscribe = <T = unknown>(name: EventName, handler: EventHandler<T>) => () => void;

export type OverlayProps = {
  /** Event subscription; the bridge by default, the page's local bus in developer scenes. */
  subscribe?: Subscribe;
  emit?: (name: EventName, payload?: unknown) => void;
  seams?: AnswerSeams;
  /** The marks the answer layers show. */
  marks?: readonly InkMark[];
};

const systemReduced = () => typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;

export default function Overlay({ subscribe = listenEvent, emit = emitEvent, seams, marks = [] }: OverlayProps) {
  const root = useRef<HTMLDivElement>(null);
  const [look, setLook] = useState<OverlayLook>(DEFAULT_LOOK);
  const buddy = useRef<Buddy>();
  const mascotOf = useCallback(() => buddy.current, []);
  const [size, setSize] = useState(() => ({ width: window.innerWidth, height: window.innerHeight }));

  useEffect(() => {
    const onResize = () => setSize({ width: window.innerWidth, height: window.innerHeight });
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);

  useEffect(() => {
    const b = new Buddy(root.current!, 'light');
    buddy.current = b;
    const stage = new MascotStage({
      buddy: b,
      params: readParams(urlParams(), window.devicePixelRatio),
      size: () => ({ width: window.innerWidth, height: window.innerHeight }),
      emitStage: (message: StageMessage) => emit(events.stage, message),
      seams,
    });
    const payload = <T,>(handle: (p: T) => void): EventHandler<T> => (m) => handle((m.payload ?? {}) as T);
    const stops = [
      subscribe(events.pulse, payload((p: object) => stage.pulse(p))),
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
      <InkLayer marks={look.showPointers ? marks : []} width={size.width} height={size.height} />
      <StatusLayers subscribe={subscribe} mascot={mascotOf} />
    </div>
  );
}
