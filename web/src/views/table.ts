// The view table: the query key "view" picks the one view a window shows.
import type { ComponentType } from 'preact';

// A view renders with no props; some take optional ones for developer scenes.
export type ViewModule = { default: ComponentType<any> };

export type ViewEntry = {
  /** The view's component name. */
  name: string;
  /** Loads the view's module. */
  load: () => Promise<ViewModule>;
  /** Extra style sheets loaded before the module, by sheet name. */
  sheets: readonly ('kit' | 'entry' | 'demo')[];
  /** Views whose page the frame makes transparent. */
  glass: boolean;
};

const entry = (name: string, extra: Partial<ViewEntry> & Pick<ViewEntry, 'load'>): ViewEntry => ({
  name,
  sheets: [],
  glass: false,
  ...extra,
});

export const VIEWS: Readonly<Record<string, ViewEntry>> = {
  tourctl: entry('Tour', { glass: true, load: () => import('./Tour') }),
  overlay: entry('Overlay', { glass: true, load: () => import('./Overlay') }),
  card: entry('Card', { glass: true, load: () => import('./Card') }),
  demo: entry('Demo', { sheets: ['demo'], load: () => import('./Demo') }),
  jobs: entry('JobsApp', { sheets: ['kit', 'entry'], load: () => import('./JobsApp') }),
  history: entry('HistoryApp', { sheets: ['kit', 'entry'], load: () => import('./HistoryApp') }),
  tray: entry('TrayApp', { load: () => import('./TrayApp') }),
  alert: entry('Alert', { glass: true, load: () => import('./Alert') }),
  permhelp: entry('PermHelp', { glass: true, load: () => import('./PermHelp') }),
  jobchip: entry('JobChip', { glass: true, load: () => import('./JobChip') }),
  fixture: entry('Fixtures', { load: () => import('./Fixtures') }),
};

export const DASHBOARD: ViewEntry = entry('SettingsApp', { sheets: ['kit', 'entry'], load: () => import('./SettingsApp') });

/** The view of a "view" query value; anything unlisted is the dashboard. */
export function pickView(view: string | null): ViewEntry {
  return (view !== null && Object.prototype.hasOwnProperty.call(VIEWS, view) && VIEWS[view]) || DASHBOARD;
}
