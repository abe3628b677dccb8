// Extra style sheets some views load before their module. Each resolves to
// nothing until the view issue that owns the sheet adds it here.
export const SHEETS: Record<'kit' | 'entry' | 'demo', (() => Promise<unknown>) | undefined> = {
  kit: () => import('../kit/kit.css'),
  entry: () => import('../kit/entry.css'),
  demo: () => import('./demo.css'),
};
