// What the answers of one overlay page draw: the marks, the lasso, the
// drawing panels, the guide's arrow and note, and the caption bubble. Every
// text here comes from the backend and is only ever a text node.
import { useEffect, useLayoutEffect, useReducer, useRef } from 'preact/hooks';
import { InkLayer } from '../ink/InkLayer';
import type { InkMark } from '../ink/geometry';
import { DiagramPanel, IllustrationPanel } from '../drawing/Panels';
import type { Answers, Caption } from './answers';
import type { Rect } from './coords';
import './answers.css';

/** The marching-ants box around the user's lasso, 3 px larger on every side. */
export function Lasso({ rect }: { rect: Rect }) {
  const w = Math.max(1, rect.w);
  const h = Math.max(1, rect.h);
  return (
    <svg class="lasso" style={{ left: `${rect.x - 3}px`, top: `${rect.y - 3}px` }} width={w + 6} height={h + 6}>
      <rect class="lasso-fill" x={3} y={3} width={w} height={h} rx={8} />
      <rect class="lasso-ants" x={3} y={3} width={w} height={h} rx={8} />
    </svg>
  );
}

/** The caption bubble; while it follows the mascot, it reports its rendered size every frame. */
export function CaptionBubble({ caption, onFrame }: { caption: Caption; onFrame?: (w: number, h: number) => boolean }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!onFrame) return;
    let id = 0;
    const step = () => {
      const el = ref.current;
      if (!el || !onFrame(el.offsetWidth, el.offsetHeight)) return;
      id = requestAnimationFrame(step);
    };
    id = requestAnimationFrame(step);
    return () => cancelAnimationFrame(id);
  }, [onFrame, caption.key]);
  const classes = ['caption', `caption-${caption.kind}`];
  if (caption.flipped) classes.push('caption-flipped');
  if (caption.docked) classes.push('caption-docked');
  if (caption.leaving) classes.push('caption-leaving');
  return (
    <div ref={ref} class={classes.join(' ')} style={{ left: `${caption.x}px`, top: `${caption.y}px` }}>
      {!caption.docked && <div class="caption-tail" />}
      <div class="caption-text">{caption.text}</div>
      {caption.working && <div class="caption-working" />}
    </div>
  );
}

/** The guide's own ink layer and its note. */
export function GuideLayer({ arrow, note, width, height }: { arrow?: InkMark; note?: { text: string; x: number; y: number }; width: number; height: number }) {
  return (
    <div class="guide-layer">
      <InkLayer marks={arrow ? [arrow] : []} width={width} height={height} />
      {note && (
        <div class="caption caption-notice guide-note" style={{ left: `${note.x}px`, top: `${note.y}px` }}>
          <div class="caption-tail" />
          <div class="caption-text">{note.text}</div>
        </div>
      )}
    </div>
  );
}

export type AnswerLayersProps = {
  answers: Answers;
  width: number;
  height: number;
  showPointers: boolean;
  /** Marks given from outside (tests of the ink layer). */
  extra?: readonly InkMark[];
};

/** The layers under the mascot. */
export function AnswerLayers({ answers, width, height, showPointers, extra = [] }: AnswerLayersProps) {
  useRedraw(answers);
  const a = answers;
  const { view } = a;
  const p = a.panel;
  return (
    <>
      <div
        class={view.visible ? 'answer-ink' : 'answer-ink answer-ink-hidden'}
        style={{ transform: `translate(${view.dx}px, ${view.dy}px)` }}
      >
        <InkLayer marks={showPointers ? [...extra, ...a.marks] : []} width={width} height={height} pass={view.pass} />
      </div>
      {a.lasso && <Lasso rect={a.lasso} />}
      {p?.kind === 'diagram' && (
        <DiagramPanel title={p.title} template={p.template} params={p.params} shown={p.shown} position={p.rect} width={p.rect.w} />
      )}
      {p?.kind === 'illustration' && (
        <IllustrationPanel title={p.title} shapes={p.shapes} shown={p.shown} position={p.rect} width={p.rect.w} />
      )}
      {a.guideActive && <GuideLayer arrow={a.guide.arrow} note={a.guide.note} width={width} height={height} />}
    </>
  );
}

/** The caption, above the mascot. */
export function CaptionLayer({ answers }: { answers: Answers }) {
  useRedraw(answers);
  const follow = useRef((w: number, h: number) => {
    answers.follow(w, h);
    return true;
  });
  const c = answers.caption;
  if (!c) return null;
  return <CaptionBubble key={c.key} caption={c} onFrame={c.docked || c.leaving ? undefined : follow.current} />;
}

function useRedraw(answers: Answers): void {
  const [, redraw] = useReducer((n: number, _: undefined) => n + 1, 0);
  useLayoutEffect(() => answers.subscribe(() => redraw(undefined)), [answers]);
}
