// A drawing rendered to a PNG for saving: a title band, the drawing at twice
// the density, and a footer. Texts are drawn with fillText, so backend titles
// and labels stay text.
import { shapePath, shapeText, type IllustrationShape } from './illustration';
import { drawingTitle, type Drawing } from './names';
import { DIAGRAM_H, DIAGRAM_W, templateShapes, type DiagramShape, type Fill } from './templates';

const CLAY = '#B95539';
const INK = '#29261F';
const PAPER = '#FFFBF5';
const LINE = '#D8CDBD';
const FILLS: Readonly<Record<Fill, string>> = {
  tint: 'rgba(185, 85, 57, 0.10)',
  clay: 'rgba(185, 85, 57, 0.55)',
  ink: INK,
};
const HAND = 'Caveat';
const DISPLAY = '"Bricolage Grotesque", "Segoe UI", sans-serif';
const MARGIN = 28;
const BAND = 64;
const SCALE = 2;

/** Image size in pixels for a kind of drawing. */
export function imageSize(kind: Drawing['kind']): { width: number; height: number } {
  const h = kind === 'diagram' ? DIAGRAM_H : 520;
  return { width: (DIAGRAM_W + 2 * MARGIN) * SCALE, height: (h + 2 * MARGIN + BAND) * SCALE };
}

async function fontsReady(): Promise<void> {
  const fonts = typeof document !== 'undefined' ? document.fonts : undefined;
  if (!fonts) return;
  await Promise.all(
    [`500 20px ${HAND}`, `700 20px ${HAND}`, '650 20px "Bricolage Grotesque"'].map((f) => fonts.load(f).catch(() => [])),
  );
}

function drawDiagramShape(ctx: CanvasRenderingContext2D, s: DiagramShape): void {
  ctx.save();
  ctx.strokeStyle = CLAY;
  switch (s.kind) {
    case 'line': {
      ctx.lineWidth = s.weight ?? 2.5;
      if (s.dash) {
        ctx.setLineDash([6, 6]);
        ctx.globalAlpha = 0.35;
      }
      ctx.beginPath();
      ctx.moveTo(s.x1, s.y1);
      ctx.lineTo(s.x2, s.y2);
      if (s.arrow) {
        const a = Math.atan2(s.y2 - s.y1, s.x2 - s.x1);
        for (const turn of [2.6, -2.6]) {
          ctx.moveTo(s.x2, s.y2);
          ctx.lineTo(s.x2 + 11 * Math.cos(a + turn), s.y2 + 11 * Math.sin(a + turn));
        }
      }
      ctx.stroke();
      break;
    }
    case 'path': {
      const p = new Path2D(s.d);
      if (s.fill) {
        ctx.fillStyle = FILLS[s.fill];
        ctx.fill(p);
      }
      ctx.lineWidth = s.weight ?? 2.5;
      ctx.stroke(p);
      break;
    }
    case 'rect':
    case 'circle': {
      ctx.beginPath();
      if (s.kind === 'rect') ctx.rect(s.x, s.y, s.w, s.h);
      else ctx.arc(s.cx, s.cy, s.r, 0, 2 * Math.PI);
      if (s.fill) {
        ctx.fillStyle = FILLS[s.fill];
        ctx.fill();
      }
      ctx.lineWidth = 2.5;
      ctx.stroke();
      break;
    }
    case 'text': {
      ctx.font = `${s.strong ? 700 : 500} ${s.size}px ${HAND}`;
      ctx.fillStyle = s.strong ? CLAY : INK;
      ctx.textAlign = s.anchor === 'middle' ? 'center' : s.anchor === 'end' ? 'right' : 'left';
      if (s.rotate) {
        const cy = s.y - 0.3 * s.size;
        ctx.translate(s.x, cy);
        ctx.rotate((s.rotate * Math.PI) / 180);
        ctx.translate(-s.x, -cy);
      }
      ctx.fillText(s.text, s.x, s.y);
      break;
    }
  }
  ctx.restore();
}

function drawIllustration(ctx: CanvasRenderingContext2D, shapes: readonly unknown[]): void {
  ctx.save();
  ctx.scale(5.2, 5.2);
  ctx.lineWidth = 0.9;
  ctx.strokeStyle = CLAY;
  for (const raw of shapes) {
    if (!raw || typeof raw !== 'object') continue;
    const s = raw as IllustrationShape;
    const text = shapeText(s);
    if (text) {
      ctx.font = `700 6px ${HAND}`;
      ctx.fillStyle = CLAY;
      ctx.textAlign = 'left';
      ctx.fillText(text.text, text.x, text.y);
      continue;
    }
    const d = shapePath(s);
    if (!d) continue;
    const p = new Path2D(d);
    if (s.fill) {
      ctx.fillStyle = FILLS.tint;
      ctx.fill(p);
    }
    ctx.stroke(p);
  }
  ctx.restore();
}

/** The drawing as a PNG, base64 without the data-URL prefix. */
export async function renderDrawingPng(drawing: Drawing): Promise<string> {
  await fontsReady();
  const { width, height } = imageSize(drawing.kind);
  const w = width / SCALE - 2 * MARGIN;
  const h = height / SCALE - 2 * MARGIN - BAND;
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('Could not draw the image');
  ctx.scale(SCALE, SCALE);
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  ctx.fillStyle = PAPER;
  ctx.fillRect(0, 0, width / SCALE, height / SCALE);
  ctx.strokeStyle = LINE;
  ctx.lineWidth = 1;
  ctx.strokeRect(0.5, 0.5, width / SCALE - 1, height / SCALE - 1);
  ctx.fillStyle = INK;
  ctx.font = `650 26px ${DISPLAY}`;
  ctx.textAlign = 'left';
  ctx.fillText(drawingTitle(drawing), MARGIN, 54);

  ctx.save();
  ctx.translate(MARGIN, MARGIN + BAND);
  if (drawing.kind === 'diagram') {
    for (const s of templateShapes(String(drawing.template), drawing.params).shapes) drawDiagramShape(ctx, s);
  } else drawIllustration(ctx, Array.isArray(drawing.shapes) ? drawing.shapes : []);
  ctx.restore();

  ctx.fillStyle = CLAY;
  ctx.font = `700 13px ${DISPLAY}`;
  ctx.textAlign = 'right';
  ctx.fillText('Drawn by Zolt', w + MARGIN, h + MARGIN + BAND + 14);

  const url = canvas.toDataURL('image/png');
  const comma = url.indexOf(',');
  if (!url.startsWith('data:image/png') || comma < 0) throw new Error('Could not encode the image');
  return url.slice(comma + 1);
}
