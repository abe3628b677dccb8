// A page clock for the mascot's tests: display frames run only when a test steps them.
export class SteppedFrames {
  t = 1000;
  private next = 1;
  private queue = new Map<number, (t: number) => void>();
  now = () => this.t;
  request = (step: (t: number) => void) => {
    const id = this.next++;
    this.queue.set(id, step);
    return id;
  };
  cancel = (id: number) => void this.queue.delete(id);
  get scheduled(): number {
    return this.queue.size;
  }
  /** Runs display frames every `every` ms for `ms` ms. */
  run(ms: number, every = 16): void {
    const end = this.t + ms;
    while (this.t < end) {
      this.t = Math.min(end, this.t + every);
      const due = [...this.queue.values()];
      this.queue.clear();
      for (const step of due) step(this.t);
    }
  }
  /** Moves the clock without a display frame (time passing while asleep). */
  idle(ms: number): void {
    this.t += ms;
  }
}

