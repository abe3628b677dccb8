import { describe, expect, it } from 'vitest';
import { applyAllText, countText, diffRows, fixButtons, footerText, linesText, readCard, statusText, type Fix } from './texts';

const fix = (n: number, status: Fix['status'], extra: Partial<Fix> = {}): Fix => ({ n, line: 12, lineEnd: 12, status, before: 'a', after: 'b', ...extra });

describe('card texts', () => {
  it('names the lines, the status and the count', () => {
    expect([linesText({ line: 12, lineEnd: 12 }), linesText({ line: 12, lineEnd: 15 })]).toEqual(['Line 12', 'Lines 12–15']);
    expect((['pending', 'applying', 'applied', 'skipped', 'failed'] as const).map(statusText)).toEqual(['', 'Applying…', 'Applied', 'Skipped', "Didn't apply"]);
    expect([countText(1), countText(3), countText(0)]).toEqual(['1 fix', '3 fixes', '0 fixes']);
  });

  it('offers "Apply all" for more than one pending fix and words the footer', () => {
    const cases: { name: string; fixes: Fix[]; busy: boolean; all: string | undefined; footer: string }[] = [
      { name: 'one pending', fixes: [fix(1, 'pending'), fix(2, 'applied')], busy: false, all: undefined, footer: '1 applied. Say "undo that" to put the last one back.' },
      { name: 'two pending', fixes: [fix(1, 'pending'), fix(2, 'failed'), fix(3, 'pending')], busy: false, all: 'Apply all 2', footer: 'Keep your editor in front when you tap Apply.' },
      { name: 'two applied', fixes: [fix(1, 'applied'), fix(2, 'applied'), fix(3, 'skipped')], busy: false, all: undefined, footer: '2 applied. Say "undo that" to put the last one back.' },
      { name: 'busy', fixes: [fix(1, 'applying'), fix(2, 'pending'), fix(3, 'pending')], busy: true, all: 'Apply all 2', footer: 'Working in your editor…' },
    ];
    for (const c of cases) {
      expect(applyAllText(c.fixes), c.name).toBe(c.all);
      expect(footerText(c.fixes, c.busy), c.name).toBe(c.footer);
    }
  });

  it('gives each status its buttons, every one disabled while busy', () => {
    const labels = (f: Fix, busy = false) => fixButtons(f, busy).map((b) => `${b.label}:${b.action}${b.disabled ? ':off' : ''}`);
    expect(labels(fix(1, 'pending'))).toEqual(['Skip:skip', 'Apply:apply']);
    expect(labels(fix(1, 'failed'))).toEqual(['Skip:skip', 'Try again:apply']);
    expect(labels(fix(1, 'applied'))).toEqual(['Undo:undo']);
    expect([labels(fix(1, 'skipped')), labels(fix(1, 'applying'))]).toEqual([[], []]);
    expect([...labels(fix(1, 'pending'), true), ...labels(fix(1, 'applied'), true)]).toEqual(['Skip:skip:off', 'Apply:apply:off', 'Undo:undo:off']);
  });

  it('draws removed then added lines, hiding the removed ones once applied', () => {
    const f = fix(1, 'pending', { before: 'x\n\ny', after: 'z' });
    expect(diffRows(f)).toEqual([
      { kind: 'removed', text: 'x' },
      { kind: 'removed', text: ' ' },
      { kind: 'removed', text: 'y' },
      { kind: 'added', text: 'z' },
    ]);
    expect(diffRows({ ...f, status: 'applied' })).toEqual([{ kind: 'added', text: 'z' }]);
  });

  it('reads only the five modes', () => {
    expect(readCard({ mode: 'tap', job: 'j1', line: 'Done', summary: '' })).toEqual({ mode: 'tap', job: 'j1', line: 'Done' });
    expect(readCard({ mode: 'fixes', fixes: [{ n: 1, status: 'weird' }] })).toMatchObject({ busy: false, fixes: [{ n: 1, status: 'pending' }] });
    expect([readCard(null), readCard({ mode: 'other' }), readCard('drawing')]).toEqual([undefined, undefined, undefined]);
  });
});
