// @vitest-environment node
// The history window in headless Chromium with the fake shell.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startHarness, type Harness, type OpenPage } from '../testing/browser';
import type { FakeShellTable } from '../testing/fakeShell';

let harness: Harness;

beforeAll(async () => {
  harness = await startHarness();
}, 60_000);

afterAll(async () => {
  await harness?.close();
});

const now = Date.now();
const ENTRIES = [
  { id: 'a', at: now - 60_000, asked: 'What is on this chart?', answered: 'Sales by month.\nUp in May.', app: 'Spreadsheet Pro', saved: true },
  { id: 'b', at: now - 120_000, asked: 'Fix this line', answered: '', app: '', saved: false },
  { id: 'c', at: now - 180_000, asked: 'Summarise the page', answered: 'It is about tea.', app: 'Browser', saved: false },
];

const open = (table: FakeShellTable) =>
  harness.open('/index.html?view=history', {
    shell: {
      history_count: { ok: 0 },
      history_list: { ok: [] },
      set_ui_settings: { ok: {} },
      history_set_saved: { ok: null },
      history_delete: { ok: null },
      history_clear: { ok: null },
      ...table,
    },
  });

const setAnswer = (p: OpenPage, name: string, ok: unknown) =>
  p.page.evaluate(([n, v]) => void (window.__fakeShell!.table[n as string] = { ok: v }), [name, ok] as const);
const callNames = async (p: OpenPage) => (await p.calls()).map((c) => c.name);

describe('history window in Chromium', () => {
  it('off and empty: only the off note; turning it on shows "Nothing yet"', async () => {
    const p = await open({ get_ui_settings: { ok: { historyEnabled: false, historyDays: 14 } } });
    await p.page.getByText('History is off').waitFor();
    expect(await p.page.locator('.history-note').count()).toBe(1);
    expect(await p.page.getByText('Nothing matches that.').count()).toBe(0);
    await setAnswer(p, 'get_ui_settings', { historyEnabled: true, historyDays: 14 });
    await p.page.getByRole('button', { name: 'Turn on history' }).click();
    await p.page.getByText('Nothing yet').waitFor();
    expect(await p.page.textContent('.history-note p')).toContain('Unstarred conversations go after 14 days.');
    expect(await p.page.textContent('.history-badge')).toBe('On this computer only');
    expect((await p.calls()).find((c) => c.name === 'set_ui_settings')?.args).toEqual({ patch: { historyEnabled: true } });
    await p.close();
  }, 60_000);

  it('search, stars, Clear all counting every entry and staying open after a failed clear', async () => {
    const p = await open({
      get_ui_settings: { ok: { historyEnabled: true } },
      history_list: { ok: ENTRIES },
      history_clear: { error: 'The history file is locked.' },
    });
    await p.page.locator('.history-entry').first().waitFor();
    expect(await p.page.locator('.history-entry').count()).toBe(3);
    expect(await p.page.textContent('[data-entry="a"] .history-answer p')).toBe('Sales by month.\nUp in May.');
    await p.page.getByLabel('Search conversations').fill('SPREADSHEET');
    expect(await p.page.locator('.history-entry').count()).toBe(1);
    await p.page.getByLabel('Search conversations').fill('zebra');
    await p.page.getByText('Nothing matches that.').waitFor();
    await p.page.getByLabel('Search conversations').fill('');
    await p.page.getByRole('button', { name: 'Starred' }).click();
    expect(await p.page.locator('.history-entry').count()).toBe(1);
    await p.page.getByLabel('Search conversations').fill('tea');
    expect(await p.page.locator('.history-entry').count()).toBe(0);

    await p.page.getByRole('button', { name: 'Clear all' }).click();
    expect(await p.page.getByText('Delete all 3?').count()).toBe(1);
    const before = (await callNames(p)).filter((n) => n === 'history_list').length;
    await p.page.getByRole('button', { name: 'Delete all' }).click();
    await expect.poll(async () => (await callNames(p)).includes('history_clear')).toBe(true);
    await p.page.waitForTimeout(200);
    expect(await p.page.getByText('Delete all 3?').count()).toBe(1);
    expect((await callNames(p)).filter((n) => n === 'history_list').length).toBe(before);
    await p.page.getByRole('button', { name: 'Keep' }).click();
    expect(await p.page.getByRole('button', { name: 'Clear all' }).count()).toBe(1);

    await p.page.getByLabel('Search conversations').fill('');
    await p.page.getByRole('button', { name: 'Unstar' }).click();
    await expect
      .poll(async () => (await p.calls()).filter((c) => c.name === 'history_set_saved').map((c) => c.args))
      .toEqual([{ id: 'a', saved: false }]);
    await p.close();
  }, 60_000);

  it('a history change from another window reloads the list', async () => {
    const p = await open({ get_ui_settings: { ok: { historyEnabled: true } }, history_list: { ok: ENTRIES } });
    await p.page.locator('[data-entry="a"]').waitFor();
    await setAnswer(p, 'history_list', ENTRIES.slice(1));
    await p.deliver('zolt://history-changed', null);
    await p.page.locator('[data-entry="a"]').waitFor({ state: 'detached' });
    expect(await p.page.locator('.history-entry').count()).toBe(2);
    await p.close();
  }, 60_000);
});
