// The overlay's layers beside the answers: the status island, the tour stage,
// the confetti canvas and the send-off. Each listens for itself.
import { useCallback, useEffect, useMemo, useRef } from 'preact/hooks';
import type { EventHandler, EventName } from '../lib/bridge';
import { urlParams } from '../lib/bridge';
import { events } from '../generated/protocol';
import type { Buddy } from './buddy';
import { Confetti } from './confetti';
import { onDisplay, readParams, toLocal } from './coords';
import { Island } from './Island';
import { exitPoint, playSendOff, startPoint } from './sendoff';
import { TourStage } from './TourStage';
import type { ConfettiKind } from './tour';
import './layers.css';

export type Subscribe = <T = unknown>(name: EventName, handler: EventHandler<T>) => () => void;

const num = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

const reducedMotion = () =>
  document.body.classList.contains('reduce-motion') ||
  (typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches);

const pageSize = () => ({ width: window.innerWidth, height: window.innerHeight });

export function StatusLayers({ subscribe, mascot }: { subscribe: Subscribe; mascot: () => Pick<Buddy, 'isVisible' | 'position' | 'play'> | undefined }) {
  const params = useMemo(() => readParams(urlParams(), window.devicePixelRatio), []);
  const canvas = useRef<HTMLCanvasElement>(null);
  const confetti = useRef<Confetti>();
  const sendOffs = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const c = new Confetti(canvas.current!);
    confetti.current = c;
    return () => c.dispose();
  }, []);
  const throwConfetti = useCallback((kind: ConfettiKind) => confetti.current?.throw(kind), []);

  useEffect(
    () =>
      subscribe(events.send_off, (m) => {
        const p = (m.payload ?? {}) as { label?: unknown; to?: { x?: unknown; y?: unknown } };
        const b = mascot();
        const { width, height } = pageSize();
        if (!b?.isVisible() || !onDisplay(b.position(), width, height) || !sendOffs.current) return;
        b.play('success', 'idle');
        const w = startPoint(b.position());
        const to = p.to && num(p.to.x) && num(p.to.y) ? toLocal(params, p.to.x, p.to.y) : undefined;
        const lands = !!to && onDisplay(to, width, height);
        const target = to ? (lands ? to : exitPoint(w, to, width, height)) : w;
        void playSendOff(sendOffs.current, typeof p.label === 'string' ? p.label : '', w, target, lands, reducedMotion());
      }),
    [subscribe, mascot, params],
  );

  return (
    <>
      <TourStage subscribe={subscribe} params={params} size={pageSize} confetti={throwConfetti} />
      <div class="send-off-layer" ref={sendOffs} />
      <Island subscribe={subscribe} params={params} size={pageSize} />
      <canvas class="confetti" ref={canvas} data-particles="0" />
    </>
  );
}
