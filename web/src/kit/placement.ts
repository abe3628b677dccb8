// Where a drop-down list opens: below its button unless there is little room
// there and more above, never narrower than 180 px nor shorter than 120 px.
export type Rect = { left: number; top: number; bottom: number; width: number };
export type Placement = { left: number; width: number; maxHeight: number; upward: boolean; top?: number; bottom?: number };

const EDGE = 12;
const GAP = 6;

export function menuPlacement(button: Rect, viewport: { width: number; height: number }): Placement {
  const width = Math.max(button.width, 180);
  const left = Math.max(8, Math.min(button.left, viewport.width - width - EDGE));
  const below = viewport.height - button.bottom - EDGE;
  const above = button.top - EDGE;
  const upward = below < 160 && above > below;
  const maxHeight = Math.max(120, (upward ? above : below) - GAP);
  return upward
    ? { left, width, maxHeight, upward, bottom: viewport.height - button.top + GAP }
    : { left, width, maxHeight, upward, top: button.bottom + GAP };
}

/** The filled part of a slider's track, 0..1 (0 when the range is empty). */
export const sliderFill = (value: number, min: number, max: number): number =>
  max <= min ? 0 : Math.min(1, Math.max(0, (value - min) / (max - min)));

/** Names a held key answers to on key caps: Control is also "Ctrl", Meta "Win" and "Command". */
export function capNames(e: { key: string }): string[] {
  if (e.key === 'Control') return ['Ctrl', 'Control'];
  if (e.key === 'Alt') return ['Alt', 'Option'];
  if (e.key === 'Meta') return ['Win', 'Command'];
  if (e.key === 'Shift') return ['Shift'];
  if (e.key === ' ') return ['Space'];
  return [e.key.length === 1 ? e.key.toUpperCase() : e.key];
}
