// The history API: the saved conversations through the native history
// commands, and the history preferences. Outside the shell the commands do
// nothing and the list is empty.
import { inShell, invokeCommand } from './bridge';
import { getSettings, setSettings } from './preferences';

export type HistoryEntry = {
  id: string;
  at: number;
  asked: string;
  answered: string;
  app: string;
  saved: boolean;
};

export type HistoryInfo = { resolved: true; enabled: boolean; count: number; retainDays: number };

export async function historyInfo(): Promise<HistoryInfo> {
  const [settings, count] = await Promise.all([
    getSettings(),
    inShell ? invokeCommand<unknown>('history_count').catch(() => 0) : Promise.resolve(0),
  ]);
  return {
    resolved: true,
    enabled: settings.historyEnabled === true,
    count: typeof count === 'number' ? count : 0,
    retainDays: Number(settings.historyDays),
  };
}

export async function setHistoryEnabled(on: boolean): Promise<HistoryInfo> {
  await setSettings({ historyEnabled: on });
  return historyInfo();
}

export async function setHistoryDays(days: number): Promise<HistoryInfo> {
  await setSettings({ historyDays: days });
  return historyInfo();
}

export async function listHistory(): Promise<HistoryEntry[]> {
  if (!inShell) return [];
  const list = await invokeCommand<unknown>('history_list');
  return Array.isArray(list) ? (list as HistoryEntry[]) : [];
}

export async function deleteHistoryEntry(id: string): Promise<void> {
  if (inShell) await invokeCommand('history_delete', { id });
}

export async function setHistorySaved(id: string, saved: boolean): Promise<void> {
  if (inShell) await invokeCommand('history_set_saved', { id, saved });
}

export async function clearHistory(): Promise<void> {
  if (inShell) await invokeCommand('history_clear');
}

export async function openHistory(): Promise<void> {
  if (inShell) await invokeCommand('open_history');
}

/** Entries that pass the star filter and hold the query in what was asked, answered or the app. */
export function filterHistory(entries: readonly HistoryEntry[], query: string, starredOnly: boolean): HistoryEntry[] {
  const q = query.trim().toLowerCase();
  return entries.filter(
    (e) =>
      (!starredOnly || e.saved) &&
      (q === '' || `${e.asked ?? ''} ${e.answered ?? ''} ${e.app ?? ''}`.toLowerCase().includes(q)),
  );
}

export type HistoryGroup = { label: string; entries: HistoryEntry[] };

/** Day groups against local midnight: "Today", "Yesterday", else weekday and date in the locale. */
export function historyGroups(entries: readonly HistoryEntry[], now: number, locale?: string): HistoryGroup[] {
  const midnight = new Date(now);
  midnight.setHours(0, 0, 0, 0);
  const today = midnight.getTime();
  const groups = new Map<string, HistoryEntry[]>();
  for (const entry of entries) {
    const label =
      entry.at >= today
        ? 'Today'
        : entry.at >= today - 86_400_000
          ? 'Yesterday'
          : new Date(entry.at).toLocaleDateString(locale, { weekday: 'long', day: 'numeric', month: 'long' });
    if (!groups.has(label)) groups.set(label, []);
    groups.get(label)!.push(entry);
  }
  return [...groups].map(([label, list]) => ({ label, entries: list }));
}

export const entryTime = (at: number, locale?: string): string =>
  new Date(at).toLocaleTimeString(locale, { hour: 'numeric', minute: '2-digit' });
