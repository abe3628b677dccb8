// @vitest-environment node
// The card window in Chromium with the fake shell: which card shows when, the
// drag strips, the toolbar's buttons and the fixes card's commands.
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

const BASE: FakeShellTable = {
  card_current: { ok: null },
  hide_card: { ok: null },
  pin_drawing: { ok: null },
  save_drawing_now: { ok: null },
  close_drawing: { ok: null },
  drag_drawing: { ok: null },
  drag_card: { ok: null },
  tap_open: { ok: null },
  fix_action: { ok: null },
  'opener:reveal_item_in_dir': { error: 'No such file' },
};

const TAP = { mode: 'tap', job: 'j1', line: 'Your report is ready', summary: 'Three pages' };

async function cardPage(shell: FakeShellTable = {}, clock = false, scale = 1): Promise<OpenPage> {
  const p = await harness.open('/index.html?view=card', { shell: { ...BASE, ...shell }, clock, scale, viewport: { width: 360, height: 44 } });
  await p.page.waitForFunction(() => window.__fakeShell!.calls.some((c) => c.name === 'card_current'));
  // Frames run only when the test moves the clock.
  if (clock) await p.page.clock.pauseAt(100_000);
  return p;
}

const names = async (p: OpenPage) => (await p.calls()).map((c) => c.name).filter((n) => n !== 'card_current');

describe('which card shows', () => {
  it('a card that arrives before card_current answers wins', async () => {
    const p = await harness.open('/index.html?view=fixture', { shell: { ...BASE, card_current: { ok: { mode: 'whatsnew', version: '1.0', notes: [] } } } });
    await p.page.evaluate(async () => {
      const shell = window.__ZOLT__!;
      const invoke = shell.invoke.bind(shell);
      let release!: () => void;
      const held = new Promise<void>((r) => (release = r));
      (window as { __release?: () => void }).__release = release;
      shell.invoke = async (cmd, args) => {
        const answer = await invoke(cmd, args);
        if (cmd === 'card_current') await held;
        return answer;
      };
      const { mount } = await window.__zoltImport!('/src/testing/mount.tsx');
      mount('Card', {});
    });
    await p.page.waitForFunction(() => window.__fakeShell!.calls.some((c) => c.name === 'card_current'));
    await p.deliver('zolt://card', TAP);
    await p.page.evaluate(() => (window as { __release?: () => void }).__release!());
    await p.page.waitForTimeout(50);
    expect(await p.page.locator('.card-tap-line').textContent()).toBe('Your report is ready');
    expect(await p.page.locator('.card-whatsnew').count()).toBe(0);
    await p.close();
  }, 60_000);

  it('shows what card_current answers, and nothing when it fails', async () => {
    const p = await cardPage({ card_current: { ok: TAP } });
    await p.page.waitForSelector('.card-tap');
    expect(await p.page.evaluate(() => document.body.classList.contains('glass'))).toBe(true);
    await p.close();
    const q = await cardPage({ card_current: { error: 'not ready' } });
    await q.page.waitForTimeout(50);
    expect(await q.page.evaluate(() => document.getElementById('root')?.childNodes.length)).toBe(0);
    await q.deliver('zolt://card', { mode: 'drawing' });
    await q.page.waitForSelector('.card-toolbar');
    await q.close();
  }, 60_000);

  it('a timeout hides only the tap card of its own job; a tap or "Nice" drops the card', async () => {
    const p = await cardPage();
    await p.deliver('zolt://card', TAP);
    await p.deliver('zolt://card-timeout', { job: 'j2' });
    expect(await p.page.locator('.card-tap').count()).toBe(1);
    expect(await names(p)).toEqual([]);
    await p.deliver('zolt://card-timeout', { job: 'j1' });
    expect(await p.page.locator('.card-tap').count()).toBe(0);
    expect(await names(p)).toEqual(['hide_card']);

    // A tap opens the job and drops the card.
    await p.deliver('zolt://card', TAP);
    await p.page.click('.card-tap');
    expect((await p.calls()).at(-1)).toEqual({ name: 'tap_open', args: { job: 'j1' } });
    expect(await p.page.locator('.card-tap').count()).toBe(0);

    // The what's-new card's button drops it and hides the window.
    await p.page.setViewportSize({ width: 360, height: 260 });
    await p.deliver('zolt://card', { mode: 'whatsnew', version: '2.1', notes: ['Faster answers'] });
    await p.page.getByRole('dialog', { name: "What's new in Zolt 2.1" }).getByRole('button', { name: 'Nice' }).click();
    expect((await p.calls()).at(-1)!.name).toBe('hide_card');
    expect(await p.page.locator('.card-whatsnew').count()).toBe(0);
    await p.close();
  }, 60_000);
});

describe('the drawing toolbar', () => {
  it('sends at most one drag_drawing per frame in screen points, the rest on release, nothing on cancel', async () => {
    // At pixel ratio 2 a move of 10 points is still 10.
    const p = await cardPage({}, true, 2);
    expect(await p.page.evaluate(() => window.devicePixelRatio)).toBe(2);
    await p.deliver('zolt://card', { mode: 'drawing' });
    await p.page.waitForSelector('.card-toolbar');
    const m = p.page.mouse;
    await m.move(20, 20);
    await m.down();
    await m.move(25, 22);
    await m.move(30, 21);
    expect(await names(p)).toEqual([]);
    await p.page.clock.runFor(20);
    await m.move(34, 21);
    await m.move(30, 21);
    await p.page.clock.runFor(20);
    await m.move(31, 23);
    await m.up();
    const drags = (await p.calls()).filter((c) => c.name === 'drag_drawing').map((c) => c.args);
    // The step that came back to where it was sends nothing.
    expect(drags).toEqual([
      { dx: 10, dy: 1 },
      { dx: 1, dy: 2 },
    ]);

    await m.move(20, 20);
    await m.down();
    await m.move(40, 30);
    await p.page.evaluate(() => document.querySelector('.card-toolbar')!.dispatchEvent(new PointerEvent('pointercancel', { bubbles: true, pointerId: 1 })));
    await p.page.clock.runFor(50);
    await m.up();
    expect((await p.calls()).filter((c) => c.name === 'drag_drawing')).toHaveLength(2);
    await p.close();
  }, 60_000);

  it('pin, save and close act and never drag', async () => {
    const p = await cardPage({}, true);
    await p.deliver('zolt://card', { mode: 'drawing' });
    for (const name of ['Keep open', 'Save', 'Close drawing']) {
      const box = (await p.page.getByRole('button', { name, exact: true }).boundingBox())!;
      await p.page.mouse.move(box.x + 10, box.y + 10);
      await p.page.mouse.down();
      await p.page.mouse.move(box.x + 14, box.y + 12);
      await p.page.clock.runFor(20);
      await p.page.mouse.up();
    }
    expect(await names(p)).toEqual(['pin_drawing', 'save_drawing_now', 'close_drawing']);
    expect((await p.calls()).find((c) => c.name === 'pin_drawing')!.args).toEqual({ pinned: true });
    expect(await p.page.getByRole('button', { name: 'Let it fade' }).getAttribute('aria-pressed')).toBe('true');

    // A saved card keeps the pin; a new drawing card resets it.
    await p.deliver('zolt://card', { mode: 'saved', path: '/home/u/Pictures/ZOLT/a.png' });
    expect(await p.page.getByRole('button', { name: 'Let it fade' }).count()).toBe(1);
    // The reveal fails (the file is gone): nothing changes.
    await p.page.getByRole('button', { name: 'Show saved image' }).click();
    expect((await p.calls()).at(-1)).toEqual({ name: 'opener:reveal_item_in_dir', args: { path: '/home/u/Pictures/ZOLT/a.png' } });
    expect(await p.page.locator('.card-toolbar').count()).toBe(1);
    await p.deliver('zolt://card', { mode: 'drawing' });
    expect(await p.page.getByRole('button', { name: 'Keep open' }).getAttribute('aria-pressed')).toBe('false');
    await p.close();
  }, 60_000);
});

describe('the fixes card', () => {
  it('sends each button with its fix position and drags by its header', async () => {
    const p = await cardPage({}, true);
    await p.page.setViewportSize({ width: 420, height: 520 });
    const fixes = [
      { n: 4, line: 12, lineEnd: 12, status: 'pending', before: 'a', after: 'b' },
      { n: 5, line: 12, lineEnd: 15, status: 'applied', after: 'c' },
      { n: 6, line: 20, lineEnd: 20, status: 'failed', before: 'd', after: 'e' },
      { n: 7, line: 30, lineEnd: 30, status: 'pending', after: 'f' },
    ];
    await p.deliver('zolt://card', { mode: 'fixes', file: 'main.py', fixes, busy: false });
    await p.page.getByRole('button', { name: 'Undo' }).click();
    await p.page.getByRole('button', { name: 'Try again' }).click();
    await p.page.getByRole('button', { name: 'Apply all 2' }).click();
    await p.page.getByRole('button', { name: 'Close fixes' }).click();
    const actions = (await p.calls()).filter((c) => c.name === 'fix_action').map((c) => c.args);
    expect(actions).toEqual([
      { index: 1, action: 'undo' },
      { index: 2, action: 'apply' },
      { index: null, action: 'apply_all' },
      { index: null, action: 'close' },
    ]);
    const head = (await p.page.locator('.card-count').boundingBox())!;
    await p.page.mouse.move(head.x + 2, head.y + 2);
    await p.page.mouse.down();
    await p.page.mouse.move(head.x + 12, head.y + 2);
    await p.page.mouse.up();
    expect((await p.calls()).filter((c) => c.name === 'drag_card').map((c) => c.args)).toEqual([{ dx: 10, dy: 0 }]);

    await p.deliver('zolt://card', { mode: 'fixes', fixes, busy: true });
    const buttons = p.page.locator('.card-fix-list button, .card-fixes-foot button');
    expect(await buttons.count()).toBe(8);
    expect(await buttons.evaluateAll((els) => els.every((b) => (b as HTMLButtonElement).disabled))).toBe(true);
    expect(await p.page.locator('.card-foot-text').textContent()).toBe('Working in your editor…');
    await p.close();
  }, 60_000);
});
