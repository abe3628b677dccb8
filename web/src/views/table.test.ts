import { describe, expect, it } from 'vitest';
import { pickView } from './table';

describe('view table', () => {
  it('picks the view of the query and the dashboard otherwise', () => {
    const cases: [string | null, string][] = [
      [null, 'SettingsApp'],
      ['dashboard', 'SettingsApp'],
      ['tour', 'SettingsApp'],
      ['tourctl', 'Tour'],
      ['overlay', 'Overlay'],
      ['card', 'Card'],
      ['demo', 'Demo'],
      ['jobs', 'JobsApp'],
      ['history', 'HistoryApp'],
      ['tray', 'TrayApp'],
      ['alert', 'Alert'],
      ['permhelp', 'PermHelp'],
      ['jobchip', 'JobChip'],
      ['fixture', 'Fixtures'],
      ['toString', 'SettingsApp'],
      ['nope', 'SettingsApp'],
    ];
    for (const [view, name] of cases) expect(pickView(view).name, String(view)).toBe(name);
  });

  it('makes only the overlay, card and job chip pages transparent', () => {
    const glass = ['overlay', 'card', 'jobchip', 'tray', 'dashboard', 'fixture'].filter((v) => pickView(v).glass);
    expect(glass).toEqual(['overlay', 'card', 'jobchip']);
    expect(pickView('jobs').sheets).toEqual(['kit', 'entry']);
    expect(pickView(null).sheets).toEqual(['kit', 'entry']);
  });
});
