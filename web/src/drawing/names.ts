// The title and file name a saved drawing gets.
import { templateShapes } from './templates';

export type Drawing =
  | { kind: 'diagram'; title?: string; template: string; params?: Record<string, unknown> }
  | { kind: 'illustration'; title?: string; shapes: readonly unknown[] };

export function drawingTitle(drawing: Drawing): string {
  const title = typeof drawing.title === 'string' ? drawing.title.trim() : '';
  if (title) return title;
  if (drawing.kind === 'diagram') return templateShapes(String(drawing.template), drawing.params).title;
  return 'Drawing';
}

const two = (v: number) => String(v).padStart(2, '0');

export function drawingFileName(title: string, date: Date = new Date()): string {
  const clean = Array.from(
    String(title)
      .replace(/[\\/:*?"<>|]+/g, ' ')
      .replace(/\s+/g, ' ')
      .trim(),
  )
    .slice(0, 60)
    .join('')
    .trim();
  const stamp =
    `${String(date.getFullYear()).padStart(4, '0')}-${two(date.getMonth() + 1)}-${two(date.getDate())} ` +
    `${two(date.getHours())}.${two(date.getMinutes())}`;
  return `${clean || 'Zolt drawing'} ${stamp}.png`;
}
