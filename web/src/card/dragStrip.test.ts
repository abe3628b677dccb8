// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { DragStrip } from './dragStrip';

function setup() {
  const sent: [number, number][] = [];
  const queue: (() => void)[] = [];
  const strip = new DragStrip((dx, dy) => sent.push([dx, dy]), {
    request: (fn) => queue.push(fn),
    cancel: (id) => void (queue[id - 1] = () => undefined),
  });
  const frame = () => queue.splice(0).forEach((fn) => fn());
  const el = document.createElement('div');
  el.appendChild(document.createElement('button'));
  const ev = (x: number, y: number, target: Element = el, button = 0) =>
    ({ button, screenX: x, screenY: y, pointerId: 1, target, currentTarget: el, preventDefault: () => undefined }) as unknown as PointerEvent;
  return { sent, strip, frame, el, ev };
}

describe('drag strip', () => {
  it('sends the summed screen-point movement once per frame, never a zero step', () => {
    const { sent, strip, frame, ev } = setup();
    strip.down(ev(100, 100));
    strip.move(ev(103, 101));
    strip.move(ev(110, 99));
    frame();
    strip.move(ev(115, 99));
    strip.move(ev(110, 99));
    frame();
    strip.move(ev(112, 100));
    strip.up();
    frame();
    expect(sent).toEqual([
      [10, -1],
      [2, 1],
    ]);
  });

  it('sends nothing after a cancel, and never drags from a button or a secondary press', () => {
    const { sent, strip, frame, el, ev } = setup();
    strip.down(ev(0, 0));
    strip.move(ev(5, 5));
    strip.cancel();
    frame();
    strip.down(ev(0, 0, el.querySelector('button')!));
    strip.down(ev(0, 0, el, 2));
    strip.move(ev(9, 9));
    strip.up();
    frame();
    expect(sent).toEqual([]);
    expect(strip.dragging).toBe(false);
  });
});
