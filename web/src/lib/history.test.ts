import { describe, expect, it } from 'vitest';
import { entryTime, filterHistory, historyGroups, type HistoryEntry } from './history';

const NOW = new Date(2026, 11, 18, 15, 0, 0).getTime();
const entry = (id: string, fields: Partial<HistoryEntry> = {}): HistoryEntry => ({
  id,
  at: NOW,
  asked: '',
  answered: '',
  app: '',
  saved: false,
  ...fields,
});

describe('history rules', () => {
  const entries = [
    entry('a', { asked: 'What is this chart?', answered: 'Sales', app: 'Spreadsheet Pro', saved: true }),
    entry('b', { asked: 'Fix my code', answered: 'Line 3', app: 'Editor' }),
    entry('c', { asked: 'Summarise', answered: 'A chart of sales', saved: false }),
  ];
  it.each([
    ['no query', '', false, ['a', 'b', 'c']],
    ['a word only in the app name, any case', '  SPREADSHEET ', false, ['a']],
    ['question and answer', 'chart', false, ['a', 'c']],
    ['starred with a query', 'chart', true, ['a']],
    ['nothing matches', 'zebra', false, []],
  ])('%s', (_name, query, starred, ids) => {
    expect(filterHistory(entries, query, starred).map((e) => e.id)).toEqual(ids);
  });

  it('groups Today, Yesterday evening and a weekday with its date, in list order', () => {
    const list = [
      entry('t', { at: NOW - 3600_000 }),
      entry('y', { at: new Date(2026, 11, 17, 21, 30).getTime() }),
      entry('six', { at: new Date(2026, 11, 12, 9, 5).getTime() }),
      entry('six2', { at: new Date(2026, 11, 12, 8, 0).getTime() }),
    ];
    expect(historyGroups(list, NOW, 'en-GB').map((g) => `${g.label}: ${g.entries.map((e) => e.id).join(' ')}`)).toEqual([
      'Today: t',
      'Yesterday: y',
      'Saturday 12 December: six six2',
    ]);
    expect(entryTime(new Date(2026, 11, 12, 9, 5).getTime(), 'en-US')).toBe('9:05 AM');
  });
});
