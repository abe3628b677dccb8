// The tray menu's rules: active jobs counted for the badge, and the chord's keys.
import { hotkeyLabelFor } from '../lib/prefs';
import { isActiveJob, type Job } from '../lib/jobs';

export const activeCount = (jobs: readonly Pick<Job, 'status'>[]): number => jobs.filter(isActiveJob).length;

/** The configured chord as single key labels, the platform's order and names. */
export function chordKeys(mac: boolean, hotkey: string | undefined): string[] {
  const label = hotkeyLabelFor(mac, hotkey || 'Ctrl+Alt');
  return label === '' ? [] : label.split(' + ');
}
