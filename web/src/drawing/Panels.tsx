// The floating drawing panels: a diagram of a template or an illustration,
// drawn as hand-drawn SVG that reveals itself part by part. Each shape keeps
// its element while more parts are shown, so only new shapes animate.
import type { ComponentChildren } from 'preact';
import { shapeId, shapePath, shapeText, type IllustrationShape } from './illustration';
import { DIAGRAM_H, DIAGRAM_W, templateShapes, type DiagramShape, type Params } from './templates';
import './drawing.css';

export const TITLE_BAR = 36;

export type Shown = ReadonlySet<string>;
type Position = { x: number; y: number };

const isShown = (shown: Shown, name: string) => shown.has('*') || shown.has(name);
const delay = (index: number) => ({ '--draw-delay': `${(index % 6) * 90}ms` });

function Panel(props: { title: string; position: Position; width: number; height: number; children: ComponentChildren }) {
  return (
    <div
      class="drawing-panel"
      style={{ left: `${props.position.x}px`, top: `${props.position.y}px`, width: `${props.width}px`, height: `${props.height}px` }}
    >
      <div class="drawing-title">{props.title}</div>
      {props.children}
    </div>
  );
}

const ARROWHEAD = (
  <defs>
    <marker id="zolt-arrowhead" viewBox="0 0 10 10" refX="8" refY="5" markerWidth="7" markerHeight="7" orient="auto-start-reverse">
      <path class="drawing-head" d="M1 1 L9 5 L1 9" />
    </marker>
  </defs>
);

function DiagramShapeView({ shape, index }: { shape: DiagramShape; index: number }) {
  const style = delay(index);
  const fill = 'fill' in shape && shape.fill ? `drawing-fill-${shape.fill}` : '';
  switch (shape.kind) {
    case 'line':
      return (
        <line
          class={shape.dash ? 'drawing-dash' : `drawing-stroke ${fill}`}
          style={{ ...style, strokeWidth: shape.weight ?? 2.5 }}
          x1={shape.x1}
          y1={shape.y1}
          x2={shape.x2}
          y2={shape.y2}
          pathLength={1}
          marker-end={shape.arrow ? 'url(#zolt-arrowhead)' : undefined}
        />
      );
    case 'path':
      return (
        <path
          class={`drawing-stroke ${fill}`}
          style={{ ...style, strokeWidth: shape.weight ?? 2.5 }}
          d={shape.d}
          pathLength={1}
          marker-end={shape.arrow ? 'url(#zolt-arrowhead)' : undefined}
        />
      );
    case 'rect':
      return <rect class={`drawing-stroke ${fill}`} style={style} x={shape.x} y={shape.y} width={shape.w} height={shape.h} rx={3} pathLength={1} />;
    case 'circle':
      return <circle class={`drawing-stroke ${fill}`} style={style} cx={shape.cx} cy={shape.cy} r={shape.r} pathLength={1} />;
    case 'text':
      return (
        <text
          class={shape.strong ? 'drawing-text drawing-strong' : 'drawing-text'}
          style={style}
          x={shape.x}
          y={shape.y}
          font-size={shape.size}
          text-anchor={shape.anchor ?? 'start'}
          transform={shape.rotate ? `rotate(${shape.rotate} ${shape.x} ${shape.y - 0.3 * shape.size})` : undefined}
        >
          {shape.text}
        </text>
      );
  }
}

export type DiagramPanelProps = { title: string; template: string; params?: Params; shown: Shown; position: Position; width: number };

export function DiagramPanel({ title, template, params, shown, position, width }: DiagramPanelProps) {
  const diagram = templateShapes(template, params);
  const height = (width * DIAGRAM_H) / DIAGRAM_W;
  return (
    <Panel title={title.trim() ? title : diagram.title} position={position} width={width} height={height + TITLE_BAR}>
      <svg class="drawing-art" viewBox={`0 0 ${DIAGRAM_W} ${DIAGRAM_H}`} width={width} height={height}>
        {ARROWHEAD}
        {diagram.shapes.map((shape, index) =>
          isShown(shown, shape.part) ? <DiagramShapeView key={index} shape={shape} index={index} /> : null,
        )}
      </svg>
    </Panel>
  );
}

export type IllustrationPanelProps = { title: string; shapes: readonly unknown[]; shown: Shown; position: Position; width: number };

export function IllustrationPanel({ title, shapes, shown, position, width }: IllustrationPanelProps) {
  return (
    <Panel title={title} position={position} width={width} height={width + TITLE_BAR}>
      <svg class="drawing-art" viewBox="-4 -4 108 108" width={width} height={width}>
        {shapes.map((raw, index) => {
          if (!raw || typeof raw !== 'object') return null;
          const s = raw as IllustrationShape;
          const id = shapeId(s, index);
          if (!isShown(shown, id)) return null;
          const text = shapeText(s);
          if (text)
            return (
              <text key={`${index}:${id}`} class="drawing-text drawing-strong" style={delay(index)} x={text.x} y={text.y} font-size={6}>
                {text.text}
              </text>
            );
          const d = shapePath(s);
          if (!d) return null;
          return (
            <path
              key={`${index}:${id}`}
              class={s.fill ? 'drawing-stroke drawing-fill-tint' : 'drawing-stroke'}
              style={{ ...delay(index), strokeWidth: 0.9 }}
              d={d}
              pathLength={1}
            />
          );
        })}
      </svg>
    </Panel>
  );
}
