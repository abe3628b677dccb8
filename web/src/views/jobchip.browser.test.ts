// @vitest-environment node
// The job chip in headless Chromium with the fake shell and the dev server:
// the size it asks for holds what it draws, hover, clicks, the location
// question, and finish announcements against late answers.
import { describe, expect, it } from 'vitest';
import type { OpenPage } from '../testing/browser';
import { withHarnessAndDevServer } from '../testing/devserver';

// A page harness and a dev server for the file, the server reset before each test.
const env = withHarnessAndDevServer();

const open = (clock = false) =>
  env.harness.open('/index.html?view=jobchip', {
    shell: {
      server_info: { ok: { url: env.dev.url, token: 'app' } },
      auth_token: { ok: 'tok' },
      jobchip_layout: { ok: null },
      open_jobs: { ok: null },
      play_sound: { ok: null },
    },
    passThrough: [env.dev.url],
    viewport: { width: 800, height: 800 },
    clock,
  });

const seed = (jobs: object[]) => env.dev.control('POST', '/control/backend/seed', { token: 'tok', jobs });

type Layout = { visible: boolean; width: number; height: number };
const calls = async (p: OpenPage, name: string) => (await p.calls()).filter((c) => c.name === name).map((c) => c.args);
const layouts = async (p: OpenPage) => (await calls(p, 'jobchip_layout')) as Layout[];
const lastLayout = async (p: OpenPage) => (await layouts(p)).at(-1);
const waitLayout = (p: OpenPage, want: Partial<Layout>) =>
  expect.poll(() => lastLayout(p), { timeout: 5000 }).toMatchObject(want);

/** The box, from the window's bottom-right corner, that every drawn part of the chip takes. */
const drawnBox = (p: OpenPage) =>
  p.page.evaluate(() => {
    let left = innerWidth;
    let top = innerHeight;
    for (const el of document.querySelectorAll('.chip-icon, .chip-panel, .chip-bubble, .chip-row, .chip-head, .chip-more')) {
      const r = el.getBoundingClientRect();
      left = Math.min(left, r.left);
      top = Math.min(top, r.top);
    }
    return { width: Math.ceil(innerWidth - left), height: Math.ceil(innerHeight - top) };
  });

/** Once the bubble is measured, the last size sent holds everything drawn. */
const expectFits = (p: OpenPage) =>
  expect
    .poll(async () => {
      const [sent, drawn] = [await lastLayout(p), await drawnBox(p)];
      return drawn.width <= sent!.width && drawn.height <= sent!.height;
    })
    .toBe(true);

const T0 = 1_000_000;
const working = (i: number) => ({
  id: `w${i}`,
  status: 'running',
  task: `Working task ${i}`,
  steps: ['one', 'two', 'three', 'four'],
  createdAt: T0,
  updatedAt: T0,
});

describe('job chip in Chromium', () => {
  it('asks for the size its icon, five working rows and both bubbles take, and draws within it', async () => {
    await seed([0, 1, 2, 3, 4].map(working));
    const p = await open();
    await waitLayout(p, { visible: true, width: 64, height: 64 });
    expect(await drawnBox(p)).toEqual({ width: 64, height: 64 });
    expect(await p.page.getAttribute('.chip-icon', 'aria-label')).toBe("Zolt's jobs");
    expect(await p.page.textContent('.chip-badge')).toBe('5');

    await p.page.hover('.chip-icon');
    await waitLayout(p, { visible: true, width: 360, height: 712 });
    expect(await p.page.textContent('.chip-head-title')).toBe('Working on 5');
    expect(await p.page.locator('.chip-row').count()).toBe(4);
    expect(await p.page.textContent('.chip-more')).toBe('+1 more in Jobs');
    const panel = await drawnBox(p);
    expect(await layouts(p)).toEqual([
      { visible: false, width: 64, height: 64 },
      { visible: true, width: 64, height: 64 },
      { visible: true, width: 360, height: 712 },
    ]);
    expect(panel.width).toBeLessThanOrEqual(360);
    expect(panel.height).toBeLessThanOrEqual(712);
    expect(panel.height).toBeGreaterThan(700);

    // A leave right after the size change is the window moving under the pointer: the panel stays.
    await p.page.mouse.move(10, 10);
    await p.page.waitForTimeout(600);
    expect(await lastLayout(p)).toMatchObject({ width: 360, height: 712 });
    await p.page.hover('.chip-head');
    await p.page.waitForTimeout(400);
    await p.page.mouse.move(10, 10);
    await waitLayout(p, { width: 64, height: 64 });
    // A finish pushed as an event: the ready bubble, the chime once.
    await p.deliver('zolt://job', { ...working(2), title: 'Cafés', status: 'done', summary: 'Found **three** good cafés near the station', updatedAt: Date.now() });
    await expect.poll(() => p.page.locator('.chip-bubble-done').count()).toBe(1);
    await waitLayout(p, { visible: true, width: 360 });
    await expectFits(p);
    expect((await lastLayout(p))!.height).toBeGreaterThanOrEqual(104);
    expect(await p.page.textContent('.chip-bubble-title')).toBe('Cafés is ready');
    expect(await calls(p, 'play_sound')).toEqual([{ kind: 'done' }]);
    expect(await p.page.locator('.chip-confetti i').count()).toBe(14);
    await p.close();
  }, 60_000);

  it('a location question: width 410, no hover panel, answers go to the backend', async () => {
    await seed([
      { ...working(1) },
      {
        id: 'loc',
        status: 'needs_confirm',
        task: 'Find a bakery near me',
        actions: [{ id: 'where', kind: 'share_location', status: 'pending', label: 'Location', preview: '' }],
        createdAt: T0,
        updatedAt: T0,
      },
    ]);
    const p = await open();
    await waitLayout(p, { visible: true, width: 410 });
    await expectFits(p);
    expect(await p.page.textContent('[role=dialog][aria-label="Location request"]')).toContain(
      'Just your town or city, for “Find a bakery near me”. Not saved.',
    );
    expect(await p.page.textContent('.chip-badge')).toBe('!');
    await p.page.hover('.chip-icon');
    await p.page.waitForTimeout(400);
    expect(await p.page.locator('.chip-panel').count()).toBe(0);
    await p.page.click('text=Always');
    await expect
      .poll(async () => (await env.dev.requests()).map((e) => `${e.method} ${e.path}?${e.query}`))
      .toContain('POST /v1/jobs/loc/actions/where/confirm?always=1');
    await p.close();
  }, 60_000);

  it('the icon with two finished jobs opens the first, marks both seen and hides 360 ms later', async () => {
    await seed([
      { id: 'd1', status: 'done', task: 'First', createdAt: -5000, updatedAt: -5000 },
      { id: 'd2', status: 'error', task: 'Second', createdAt: -4000, updatedAt: -4000 },
    ]);
    const p = await open(true);
    await waitLayout(p, { visible: true, width: 64, height: 64 });
    expect(await p.page.getAttribute('.chip-icon', 'aria-label')).toBe("Zolt's jobs: 2 ready");
    // The first list after start announces nothing.
    expect(await calls(p, 'play_sound')).toEqual([]);
    await p.page.clock.pauseAt(await p.page.evaluate(() => Date.now() + 50));
    await p.page.click('.chip-icon');
    expect(await calls(p, 'open_jobs')).toEqual([{ job: 'd1' }]);
    await expect
      .poll(async () => (await env.dev.requests()).filter((e) => e.path?.endsWith('/seen')).map((e) => e.path))
      .toEqual(['/v1/jobs/d1/seen', '/v1/jobs/d2/seen']);
    await p.page.clock.runFor(359);
    expect(await lastLayout(p)).toMatchObject({ visible: true });
    // Effects run a frame after the click: the window hides by 400 ms.
    await p.page.clock.runFor(41);
    await waitLayout(p, { visible: false });
    expect(await p.page.locator('.chip').count()).toBe(0);
    await p.close();
  }, 60_000);

  it('an event "done", then a late "running" answer, keeps done; the next "done" poll announces nothing', async () => {
    const job = { id: 'j', task: 'Sort receipts', createdAt: 0, updatedAt: 10 };
    await seed([{ ...job, status: 'running' }]);
    const p = await open(true);
    await waitLayout(p, { visible: true });
    await p.deliver('zolt://job', { ...job, status: 'done', updatedAt: 20, steps: [], actions: [], seen: false });
    await expect.poll(() => p.page.locator('.chip-bubble-done').count()).toBe(1);
    // The server still answers with the older record, then with the finish.
    for (const status of ['running', 'done']) {
      await env.dev.control('POST', '/control/backend/job', {
        token: 'tok',
        job: { id: 'j', status, updatedAt: status === 'running' ? 10 : 20 },
        push: false,
      });
      const before = (await env.dev.requests()).length;
      await p.page.clock.runFor(3000);
      await expect.poll(async () => (await env.dev.requests()).length).toBeGreaterThan(before);
      // The answer arrives and is folded in; a late one must change nothing.
      await p.page.waitForTimeout(200);
      expect(await p.page.locator('.chip-row-working').count()).toBe(0);
    }
    expect(await calls(p, 'play_sound')).toEqual([{ kind: 'done' }]);
    await p.close();
  }, 60_000);
});
