// @vitest-environment node
// The overlay's status island, tour stage, confetti and send-off in Chromium,
// and outside text in them and in the card window staying text.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Relay, startHarness, type Harness, type OpenPage } from '../testing/browser';

let harness: Harness;

beforeAll(async () => {
  harness = await startHarness();
}, 60_000);

afterAll(async () => {
  await harness?.close();
});

const VIEWPORT = { width: 1440, height: 900 };

async function overlay(ox = 0, settings: object = {}, relay?: Relay): Promise<OpenPage> {
  const p = await harness.open(`/index.html?view=overlay&ox=${ox}&oy=0&scale=1`, {
    shell: { get_ui_settings: { ok: settings } },
    clock: true,
    viewport: VIEWPORT,
    relay,
  });
  // The layers and then the page itself read the settings once they listen.
  await p.page.waitForFunction(() => window.__fakeShell!.calls.filter((c) => c.name === 'get_ui_settings').length >= 2);
  return p;
}

const island = (p: OpenPage) =>
  p.page.evaluate(() => {
    const el = document.querySelector<HTMLElement>('.island');
    return el ? { state: el.dataset.state, width: el.style.width, text: el.querySelector('.island-note')?.textContent ?? '' } : undefined;
  });

describe('status island', () => {
  it('opens on the display under the pointer and shows job notes', async () => {
    const p = await overlay();
    expect(await island(p)).toEqual({ state: 'closed', width: '56px', text: '' });
    await p.deliver('zolt://phase', { phase: 'listening' });
    await p.deliver('zolt://pulse', { x: 2000, y: 10, level: 0.5 });
    expect((await island(p))!.state).toBe('closed');
    await p.deliver('zolt://pulse', { x: 200, y: 10, level: 0.5 });
    expect(await island(p)).toMatchObject({ state: 'active', width: '148px' });
    await p.deliver('zolt://job', { id: 'j', status: 'running', title: 'Weekly report' });
    await p.deliver('zolt://job', { id: 'j', status: 'done', title: 'Weekly report' });
    expect(await island(p)).toEqual({ state: 'note', width: '300px', text: 'Job doneWeekly report' });
    await p.page.clock.runFor(4600);
    expect((await island(p))!.state).toBe('active');
    await p.deliver('zolt://island-enabled', { on: false });
    expect(await island(p)).toBeUndefined();
    await p.deliver('zolt://island-enabled', {});
    expect(await island(p)).toBeDefined();
    await p.close();
  }, 60_000);

  it('hugs the notch and stays away when the setting is off', async () => {
    const p = await harness.open('/index.html?view=overlay&ox=0&oy=0&scale=1&nw=200&nh=32', {
      shell: { get_ui_settings: { ok: {} } },
      viewport: VIEWPORT,
    });
    await p.page.waitForSelector('.island');
    expect(await p.page.locator('.island').evaluate((el) => [el.className, (el as HTMLElement).style.width, (el as HTMLElement).style.height])).toEqual([
      'island island-notch island-mood-idle',
      '200px',
      '32px',
    ]);
    await p.close();
    const off = await overlay(0, { showIsland: false });
    await off.page.waitForTimeout(50);
    expect(await island(off)).toBeUndefined();
    await off.close();
  }, 60_000);
});

describe('tour stage and confetti', () => {
  it('the last step with cheer throws 220 particles for 3.2 s; what was heard shows for 6 s', async () => {
    const p = await overlay();
    await p.page.clock.pauseAt(100_000);
    await p.deliver('zolt://pulse', { x: 200, y: 200, level: 0 });
    await p.deliver('zolt://tour', { stage: 'done', line: 'All set!', keys: ['Ctrl', 'Alt'], cheer: true });
    const particles = () => p.page.locator('.confetti').getAttribute('data-particles');
    await p.page.clock.runFor(100);
    expect(await particles()).toBe('220');
    expect(await p.page.locator('.tour-stage').getAttribute('class')).toContain('tour-on');
    expect(await p.page.locator('.tour-hint').textContent()).toBe('Hold these any time you need me');
    await p.page.clock.runFor(3000);
    expect(await particles()).toBe('220');
    await p.page.clock.runFor(200);
    expect(await particles()).toBe('0');
    expect(await p.page.locator('.tour-line').textContent()).toBe('All set!');

    // What was heard stays 6 s after the last caption of kind "heard".
    await p.deliver('zolt://caption', { kind: 'heard', text: 'hello' });
    await p.deliver('zolt://caption', { kind: 'answer', text: 'not this' });
    await p.page.clock.runFor(5000);
    await p.deliver('zolt://caption', { kind: 'heard', text: 'hello there' });
    await p.page.clock.runFor(5000);
    expect(await p.page.locator('.tour-heard').textContent()).toBe('You said“hello there”');
    await p.page.clock.runFor(1000);
    expect(await p.page.locator('.tour-heard').count()).toBe(0);
    await p.close();
  }, 60_000);
});

describe('send-off', () => {
  it('acts only on the page with the visible mascot; a target elsewhere gets no landing; reduced motion only fades', async () => {
    const relay = new Relay();
    const [left, right] = [await overlay(0, {}, relay), await overlay(1440, {}, relay)];
    const all = (event: string, payload: unknown) => relay.pass(undefined, event, payload);
    await all('zolt://pulse', { x: 300, y: 400, level: 0 });
    await all('zolt://phase', { phase: 'thinking', x: 300, y: 400 });
    await left.page.clock.runFor(1500);
    const pieces = (p: OpenPage) =>
      p.page.evaluate(() => ['.send-off', '.send-off-dot', '.send-off-ring', '.send-off-spark'].map((s) => document.querySelectorAll(s).length));
    const finishAll = (p: OpenPage) => p.page.evaluate(() => document.querySelector('.send-off-layer')!.getAnimations({ subtree: true }).forEach((a) => a.finish()));

    await all('zolt://send-off', { label: 'Summarise the thread', to: { x: 1300, y: 860 } });
    expect(await pieces(left)).toEqual([1, 8, 0, 0]);
    expect(await pieces(right)).toEqual([0, 0, 0, 0]);
    expect(await left.page.locator('.send-off-label').textContent()).toBe('Summarise the thread');
    expect(await left.page.locator('.buddy').getAttribute('data-clip')).toBe('success');
    await finishAll(left);
    await left.page.waitForFunction(() => document.querySelectorAll('.send-off').length === 0);
    expect((await pieces(left)).slice(2)).toEqual([1, 8]);
    await finishAll(left);
    await left.page.waitForFunction(() => document.querySelectorAll('.send-off-layer *').length === 0);

    // The job chip on the right display: the card leaves this page and nothing lands.
    await all('zolt://send-off', { label: '', to: { x: 2800, y: 860 } });
    expect(await left.page.locator('.send-off-label').textContent()).toBe('On it in the background');
    const last = await left.page.evaluate(() => {
      const a = document.querySelector('.send-off')!.getAnimations()[0];
      const frames = (a.effect as KeyframeEffect).getKeyframes();
      return frames[frames.length - 1].transform as string;
    });
    const [x, y] = /translate\(([-\d.]+)px, ([-\d.]+)px\)/.exec(last)!.slice(1).map(Number);
    expect(x).toBeCloseTo(1500);
    expect(y).toBeGreaterThan(0);
    expect(y).toBeLessThan(900);
    await finishAll(left);
    await left.page.waitForFunction(() => document.querySelectorAll('.send-off').length === 0);
    await left.page.waitForTimeout(50);
    expect((await pieces(left)).slice(2)).toEqual([0, 0]);
    expect(await pieces(right)).toEqual([0, 0, 0, 0]);

    // Reduced motion: the card only fades in and out beside the mascot.
    await left.page.emulateMedia({ reducedMotion: 'reduce' });
    await all('zolt://send-off', { label: 'Quietly', to: { x: 1300, y: 860 } });
    expect(await pieces(left)).toEqual([1, 0, 0, 0]);
    expect(await left.page.evaluate(() => document.querySelector('.send-off')!.getAnimations()[0].effect!.getComputedTiming().duration)).toBe(1600);
    await left.close();
    await right.close();
  }, 60_000);
});

const HOSTILE = `<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>&amp; &lt;b&gt;`;

/** No element the text asked for, nothing run, and the text shown as written. */
const untouched = (p: OpenPage, selector: string) =>
  p.page.evaluate(
    ([sel, text]) => ({
      shown: [...document.querySelectorAll(sel)].map((e) => e.textContent),
      injected: document.querySelectorAll('img[src="x"], script:not([src]):not([type="module"]), b').length,
      ran: (window as { __pwned?: unknown }).__pwned ?? null,
      text,
    }),
    [selector, HOSTILE] as const,
  );

describe('outside text stays text', () => {
  it('in the island, the send-off and the tour line', async () => {
    const p = await overlay();
    await p.page.clock.pauseAt(100_000);
    await p.deliver('zolt://pulse', { x: 300, y: 400, level: 0 });
    await p.deliver('zolt://phase', { phase: 'thinking', x: 300, y: 400 });
    await p.page.clock.runFor(1500);
    await p.deliver('zolt://job', { id: 'j', status: 'running', title: HOSTILE });
    await p.deliver('zolt://job', { id: 'j', status: 'needs_confirm', title: HOSTILE });
    await p.deliver('zolt://send-off', { label: HOSTILE, to: { x: 1300, y: 860 } });
    await p.deliver('zolt://tour', { stage: 'hold', line: HOSTILE, keys: [HOSTILE], say: HOSTILE, perms: undefined });
    await p.deliver('zolt://caption', { kind: 'heard', text: HOSTILE });
    await p.page.clock.runFor(34 * (HOSTILE.length + 2));
    const cut = HOSTILE.slice(0, 55) + '…';
    const r = await untouched(p, '.island-hint, .send-off-label, .tour-line, .tour-cap');
    // In page order: the tour line and key cap, the send-off label, the island's hint cut to 56.
    expect(r.shown).toEqual([HOSTILE, HOSTILE, HOSTILE, cut]);
    expect([r.injected, r.ran]).toEqual([0, null]);
    expect(await p.page.locator('.tour-say').textContent()).toBe(`Try saying“${HOSTILE}”`);
    expect(await p.page.locator('.tour-heard').textContent()).toBe(`You said“${HOSTILE}”`);
    await p.close();
  }, 60_000);

  it('in every card field', async () => {
    const cards = [
      { mode: 'tap', job: 'j', line: HOSTILE, summary: HOSTILE },
      { mode: 'whatsnew', version: HOSTILE, notes: [HOSTILE] },
      {
        mode: 'fixes',
        file: HOSTILE,
        busy: false,
        fixes: [{ n: 1, line: 1, lineEnd: 1, status: 'pending', why: HOSTILE, before: HOSTILE, after: HOSTILE, note: HOSTILE }],
      },
    ];
    const fields = '.card-tap-line, .card-tap-summary, .card-notes li, .card-file, .card-fix-why, .card-diff-text, .card-fix-note';
    const p = await harness.open('/index.html?view=card', { shell: { card_current: { ok: null } }, viewport: { width: 420, height: 520 } });
    await p.page.waitForFunction(() => window.__fakeShell!.calls.length > 0);
    for (const card of cards) {
      await p.deliver('zolt://card', card);
      const r = await untouched(p, fields);
      expect(r.shown.length, card.mode).toBeGreaterThan(0);
      expect(r.shown.every((t) => t === HOSTILE), card.mode).toBe(true);
      expect([r.injected, r.ran], card.mode).toEqual([0, null]);
    }
    await p.deliver('zolt://card', cards[1]);
    expect(await p.page.locator('.card-kicker').textContent()).toBe(`Updated to ${HOSTILE}`);
    expect(await p.page.getByRole('dialog').getAttribute('aria-label')).toBe(`What's new in Zolt ${HOSTILE}`);
    await p.close();
  }, 60_000);
});
