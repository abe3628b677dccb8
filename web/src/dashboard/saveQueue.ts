// The settings pages' save queue: changes show at once, are saved in order
// with at most one save in flight, sliders gathered for 180 ms, and a failed
// save keeps its keys for the next one (newer values winning).
import type { UiSettings } from '../lib/preferences';

export const SLIDER_DEBOUNCE_MS = 180;
export const SAVED_TEXT = 'Changes saved';
export const SAVING_TEXT = 'Saving…';
export const FAILED_TEXT = "Couldn't save changes";

type Patch = Partial<UiSettings>;

export type SaveQueueHooks = {
  save: (patch: Patch) => Promise<UiSettings>;
  /** The saved settings with whatever became pending meanwhile on top. */
  saved: (settings: UiSettings) => void;
  status: (text: string, failed: boolean) => void;
};

export class SaveQueue {
  private pending: Patch = {};
  private inFlight = false;
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly hooks: SaveQueueHooks) {}

  get hasPending(): boolean {
    return Object.keys(this.pending).length > 0;
  }

  stage(patch: Patch, debounce = false): void {
    this.pending = { ...this.pending, ...patch };
    clearTimeout(this.timer);
    this.timer = undefined;
    if (debounce) this.timer = setTimeout(() => void this.flush(), SLIDER_DEBOUNCE_MS);
    else void this.flush();
  }

  async flush(): Promise<void> {
    clearTimeout(this.timer);
    this.timer = undefined;
    // The running save picks up what is pending.
    if (this.inFlight || !this.hasPending) return;
    const taken = this.pending;
    this.pending = {};
    this.inFlight = true;
    this.hooks.status(SAVING_TEXT, false);
    let failed = false;
    try {
      const answer = await this.hooks.save(taken);
      this.inFlight = false;
      this.hooks.saved({ ...answer, ...this.pending } as UiSettings);
      this.hooks.status(this.hasPending ? SAVING_TEXT : SAVED_TEXT, false);
    } catch {
      this.inFlight = false;
      failed = true;
      this.pending = { ...taken, ...this.pending };
      this.hooks.status(FAILED_TEXT, true);
    }
    if (!failed && this.hasPending) await this.flush();
  }
}
