// The ink layer: one SVG as large as the page, one group per mark keyed by the
// mark's id, so a mark that stays keeps its element and only new ids write
// themselves.
import { useLayoutEffect, useMemo, useRef } from 'preact/hooks';
import {
  INK_MS,
  arrowGeometry,
  circlePath,
  highlightGeometry,
  tickPath,
  underlinePath,
  type InkMark,
} from './geometry';
import './ink.css';

const EASE = 'cubic-bezier(0.22, 0.9, 0.3, 1)';

/** Writes a path like a pen: its dash moves from its full length to 0. */
function Stroke({ d, ms, delay = 0, className = 'stroke' }: { d: string; ms: number; delay?: number; className?: string }) {
  const ref = useRef<SVGPathElement>(null);
  useLayoutEffect(() => {
    const path = ref.current;
    if (!path) return;
    let length = 400;
    try {
      const measured = path.getTotalLength();
      if (Number.isFinite(measured) && measured > 0) length = measured;
    } catch {
      // Unmeasurable (not rendered): the fallback length serves.
    }
    path.style.strokeDasharray = `${length}`;
    path.style.strokeDashoffset = `${length}`;
    void path.getBoundingClientRect();
    const run = path.animate?.([{ strokeDashoffset: length }, { strokeDashoffset: 0 }], {
      duration: ms,
      delay,
      easing: EASE,
      fill: 'forwards',
    });
    if (!run) path.style.strokeDashoffset = '0';
    return () => run?.cancel();
  }, [d, ms, delay]);
  return <path ref={ref} class={className} d={d} />;
}

function Arrow({ mark }: { mark: Extract<InkMark, { kind: 'arrow' }> }) {
  const g = useMemo(() => arrowGeometry(mark.from, mark.box), [mark.from.x, mark.from.y, mark.box.x, mark.box.y, mark.box.w, mark.box.h]);
  return (
    <g class="ink-arrow">
      <Stroke d={g.shaft} ms={g.shaftMs} />
      <Stroke d={g.head} ms={g.headMs} delay={g.headDelay} />
      {mark.ping && (
        <g class="ink-ping" style={{ '--ink-ping-at': `${g.shaftMs}ms` }}>
          <circle class="ink-ring" cx={g.centre.x} cy={g.centre.y} r={g.ring} />
          <circle class="ink-ring ink-ring-late" cx={g.centre.x} cy={g.centre.y} r={g.ring} />
          <circle class="ink-dot" cx={g.centre.x} cy={g.centre.y} r={3.5} />
        </g>
      )}
    </g>
  );
}

function Highlight({ mark, width, height }: { mark: Extract<InkMark, { kind: 'highlight' }>; width: number; height: number }) {
  const g = highlightGeometry(mark.box, width, height);
  return (
    <g class="ink-highlight">
      <rect class="ink-wash" x={g.box.x} y={g.box.y} width={g.box.w} height={g.box.h} rx={g.radius} />
      <Stroke d={g.outline} ms={INK_MS.highlight} className="stroke ink-outline" />
      {typeof mark.n === 'number' && Number.isFinite(mark.n) && (
        <g class="ink-badge">
          <circle cx={g.badge.x} cy={g.badge.y} r={11} />
          <text x={g.badge.x} y={g.badge.y + 4.5}>
            {String(mark.n)}
          </text>
        </g>
      )}
    </g>
  );
}

function Mark({ mark, width, height }: { mark: InkMark; width: number; height: number }) {
  switch (mark.kind) {
    case 'arrow':
      return <Arrow mark={mark} />;
    case 'circle':
      return <Stroke d={circlePath(mark.box)} ms={INK_MS.circle} className="stroke ink-loop" />;
    case 'highlight':
      return <Highlight mark={mark} width={width} height={height} />;
    case 'underline':
      return <Stroke d={underlinePath(mark.box)} ms={INK_MS.underline} />;
    case 'tick':
      return <Stroke d={tickPath(mark.at)} ms={INK_MS.tick} />;
    default:
      return null;
  }
}

export type InkLayerProps = {
  marks: readonly InkMark[];
  width: number;
  height: number;
  /** Changing it redraws every mark. */
  pass?: number;
};

export function InkLayer({ marks, width, height, pass = 0 }: InkLayerProps) {
  return (
    <svg class="ink" viewBox={`0 0 ${width} ${height}`} width={width} height={height} overflow="visible">
      {marks.map((mark) => (
        <g key={`${pass}:${String(mark.id)}`} data-mark={String(mark.id)}>
          <Mark mark={mark} width={width} height={height} />
        </g>
      ))}
    </svg>
  );
}
