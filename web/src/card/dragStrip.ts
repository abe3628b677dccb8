// A drag strip: the pointer's movement in screen points, summed and sent at
// most once per display frame. Buttons inside the strip never start a drag.

export type Frames = { request: (fn: () => void) => number; cancel: (id: number) => void };

const WINDOW_FRAMES: Frames = {
  request: (fn) => requestAnimationFrame(fn),
  cancel: (id) => cancelAnimationFrame(id),
};

export class DragStrip {
  private last: { x: number; y: number } | undefined;
  private pending = { dx: 0, dy: 0 };
  private frame: number | undefined;
  private strip: Element | undefined;

  constructor(
    private readonly send: (dx: number, dy: number) => void,
    private readonly frames: Frames = WINDOW_FRAMES,
  ) {}

  get dragging(): boolean {
    return this.last !== undefined;
  }

  down(e: PointerEvent): void {
    if (e.button !== 0) return;
    if ((e.target as Element | null)?.closest?.('button')) return;
    const strip = e.currentTarget as Element | null;
    strip?.setPointerCapture?.(e.pointerId);
    strip?.classList.add('card-grabbing');
    this.strip = strip ?? undefined;
    this.last = { x: e.screenX, y: e.screenY };
    this.pending = { dx: 0, dy: 0 };
    e.preventDefault();
  }

  move(e: PointerEvent): void {
    if (!this.last) return;
    this.pending.dx += e.screenX - this.last.x;
    this.pending.dy += e.screenY - this.last.y;
    this.last = { x: e.screenX, y: e.screenY };
    if (this.frame === undefined)
      this.frame = this.frames.request(() => {
        this.frame = undefined;
        this.flush();
      });
  }

  up(): void {
    if (!this.last) return;
    this.stop();
    this.flush();
  }

  cancel(): void {
    this.stop();
    this.pending = { dx: 0, dy: 0 };
  }

  private stop(): void {
    this.last = undefined;
    this.strip?.classList.remove('card-grabbing');
    this.strip = undefined;
    if (this.frame !== undefined) this.frames.cancel(this.frame);
    this.frame = undefined;
  }

  private flush(): void {
    const { dx, dy } = this.pending;
    this.pending = { dx: 0, dy: 0 };
    if (dx !== 0 || dy !== 0) this.send(dx, dy);
  }
}
