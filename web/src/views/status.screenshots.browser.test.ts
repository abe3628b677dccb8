// @vitest-environment node
// The status island and the fixes card, pixel for pixel against the
// references in src/testing/references.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startHarness, type Harness, type OpenPage } from '../testing/browser';
import { compareScreenshot } from '../testing/screenshots';

let harness: Harness;

beforeAll(async () => {
  harness = await startHarness();
}, 60_000);

afterAll(async () => {
  await harness?.close();
});

/** Fonts loaded and every finite animation at its end. */
async function atRest(p: OpenPage) {
  await p.page.evaluate(async () => {
    await Promise.all(['400 12.5px "DM Sans"', '600 13px "DM Sans"', '700 15px "DM Sans"'].map((f) => document.fonts.load(f)));
    await new Promise((r) => requestAnimationFrame(() => r(undefined)));
    for (const a of document.getAnimations()) if (a.effect?.getComputedTiming().endTime !== Infinity) a.finish();
  });
  await p.page.waitForTimeout(50);
}

async function open(path: string, shell: Record<string, { ok: unknown }>, viewport: { width: number; height: number }): Promise<OpenPage> {
  const p = await harness.open(path, { shell, viewport });
  // Still eyes and bars: the picture does not depend on timing.
  await p.page.emulateMedia({ reducedMotion: 'reduce' });
  await p.page.addStyleTag({ content: 'body { background: #ffffff }' });
  await p.page.waitForFunction(() => window.__fakeShell!.calls.length > 0);
  return p;
}

describe('status island screenshots', () => {
  it('the pill closed, active and with a note', async () => {
    const p = await open('/index.html?view=overlay&ox=0&oy=0&scale=1', { get_ui_settings: { ok: {} } }, { width: 1000, height: 600 });
    await p.page.waitForSelector('.island');
    const clip = { x: 340, y: 0, width: 320, height: 90 };
    const shots: [string, () => Promise<void>][] = [
      ['island-closed', async () => p.deliver('zolt://pulse', { x: 100, y: 500, level: 0 })],
      ['island-active', async () => p.deliver('zolt://phase', { phase: 'listening' })],
      ['island-note', async () => p.deliver('zolt://island', { text: 'Microphone is on', hint: 'Zolt can hear you now', tone: 'good', ms: 0 })],
    ];
    for (const [name, step] of shots) {
      await step();
      await atRest(p);
      expect(compareScreenshot(name, await p.page.screenshot({ clip }))).toBeUndefined();
    }
    await p.close();
  }, 60_000);
});

describe('card screenshots', () => {
  it('a fixes card with pending, applied and failed fixes', async () => {
    const card = {
      mode: 'fixes',
      file: 'report.py',
      busy: false,
      fixes: [
        { n: 1, line: 12, lineEnd: 12, status: 'applied', why: 'Close the file when done.', before: 'f = open(p)', after: 'with open(p) as f:' },
        { n: 2, line: 20, lineEnd: 22, status: 'pending', why: 'Avoid dividing by zero.', before: 'avg = total / n', after: 'avg = total / n if n else 0' },
        { n: 3, line: 31, lineEnd: 31, status: 'failed', before: 'print x', after: 'print(x)', note: 'The editor had changed.' },
      ],
    };
    const p = await open('/index.html?view=card', { card_current: { ok: card } }, { width: 420, height: 600 });
    await p.page.waitForSelector('.card-fixes');
    await atRest(p);
    expect(compareScreenshot('card-fixes', await p.page.screenshot())).toBeUndefined();
    await p.close();
  }, 60_000);
});
