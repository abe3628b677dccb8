// @vitest-environment node
// The tour remote in headless Chromium with the fake shell and the page
// clock: attempts, the job narration, finishing, placement and the macOS
// permission step.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startHarness, type Harness, type OpenPage } from '../testing/browser';
import type { FakeShellTable } from '../testing/fakeShell';

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness.close();
});

const open = async (preview = false, mac = false, extra: FakeShellTable = {}) => {
  const p = await harness.open(`/index.html?view=tourctl&preview=${preview ? 1 : 0}`, {
    shell: {
      get_ui_settings: { ok: { hotkey: 'Ctrl+Alt', micDevice: 'USB Mic' } },
      set_ui_settings: { ok: {} },
      mic_devices: { ok: ['default', 'Built-in'] },
      zolt_say: { ok: null },
      set_tour_step: { ok: null },
      end_guide: { ok: null },
      end_tour: { ok: null },
      close_drawing: { ok: null },
      open_jobs: { ok: null },
      usable_area: { ok: { x: 1920, y: 0, w: 1920, h: 1040 } },
      permission_status: { ok: { platform: mac ? 'mac' : 'linux', accessibility: true, microphone: 'granted', screen: true } },
      'window:outer_size': { ok: { width: 560, height: 84 } },
      'window:current_monitor': { ok: { position: { x: 1920, y: 0 }, size: { width: 1920, height: 1080 }, scaleFactor: 1 } },
      'window:set_position': { ok: null },
      'window:show': { ok: null },
      ...extra,
    },
    clock: true,
    mac,
    viewport: { width: 560, height: 84 },
  });
  return p;
};

const callsOf = async (p: OpenPage, name: string) => (await p.calls()).filter((c) => c.name === name).map((c) => c.args);
const said = async (p: OpenPage) => ((await callsOf(p, 'zolt_say')) as { text: string }[]).map((a) => a.text);
const cues = async (p: OpenPage) =>
  (await p.emitted()).filter((e) => e.event === 'zolt://tour').map((e) => e.payload as Record<string, unknown>);
const title = (p: OpenPage) => p.page.textContent('.tour-title');

/** Opens the remote and lets its greeting be spoken. */
async function started(preview = false, mac = false, extra: FakeShellTable = {}) {
  const p = await open(preview, mac, extra);
  await expect.poll(() => callsOf(p, 'set_tour_step')).not.toEqual([]);
  await expect.poll(() => callsOf(p, 'mic_devices')).not.toEqual([]);
  // Mounted: from here time moves only when the test moves it.
  await p.page.clock.pauseAt(await p.page.evaluate(() => Date.now() + 10));
  await p.page.clock.runFor(900);
  await expect.poll(() => said(p)).toHaveLength(1);
  return p;
}

/** One push-to-talk attempt: listening, a voice level, the backend's verdict, then idle. */
async function attempt(p: OpenPage, level: number, ok?: boolean) {
  await p.deliver('zolt://phase', { phase: 'listening' });
  await p.deliver('zolt://pulse', { level });
  if (ok !== undefined) await p.deliver('zolt://tour-result', { ok });
  await p.deliver('zolt://phase', { phase: 'idle' });
}

describe('tour remote', () => {
  it('places itself centred 10 points above the work area, greets, and carries the step', async () => {
    const p = await started();
    expect(await callsOf(p, 'window:set_position')).toEqual([{ x: 2600, y: 946 }]);
    expect(await callsOf(p, 'window:show')).toHaveLength(1);
    expect(await said(p)).toEqual(["Hi, I'm Zolt! Hold Control and Alt, and say hi to me."]);
    expect(await title(p)).toBe('Say hi');
    expect(await p.page.locator('.tour-dot').count()).toBe(4); // no permission step off macOS
    expect((await callsOf(p, 'set_tour_step')).at(-1)).toEqual({ step: 'hi' });
    // The microphone picker adds the chosen device in front.
    expect(await p.page.locator('.tour-mic option').allTextContents()).toEqual(['USB Mic', 'System default', 'Built-in']);
    await p.close();
  });

  it('a successful "hi" shows the next step at once and speaks it 450 ms after idle; a refused one only re-cues', async () => {
    const p = await started();
    await p.deliver('zolt://phase', { phase: 'listening' });
    await p.deliver('zolt://tour-result', { ok: true });
    expect(await title(p)).toBe('Find something');
    expect((await cues(p)).at(-1)).toMatchObject({ stage: 'point', hidden: true });
    await p.deliver('zolt://phase', { phase: 'idle' });
    await p.page.clock.runFor(449);
    expect(await said(p)).toEqual(["Hi, I'm Zolt! Hold Control and Alt, and say hi to me."]);
    await p.page.clock.runFor(1);
    await expect.poll(() => said(p)).toHaveLength(2);
    expect((await said(p))[1]).toBe('I can hear you! Now ask me where the clock is, and watch me find it.');
    expect((await cues(p)).at(-1)).toMatchObject({ stage: 'point', cheer: true, say: "Where's the clock?" });

    const before = (await cues(p)).length;
    await attempt(p, 0.5, false);
    await p.page.clock.runFor(300);
    await expect.poll(async () => (await cues(p)).length).toBe(before + 1);
    expect((await cues(p)).at(-1)).toMatchObject({ stage: 'point', hidden: false, cheer: false });
    expect(await said(p)).toHaveLength(2);
    await p.close();
  });

  it('a silent attempt shows "Can\'t hear you" and the picker on any step; a loud one asks to repeat', async () => {
    const p = await started();
    await p.page.getByRole('button', { name: 'Next' }).click();
    expect(await title(p)).toBe('Find something');
    expect(await p.page.locator('.tour-mic').count()).toBe(0);
    await attempt(p, 0.01);
    await expect.poll(() => title(p)).toBe("Can't hear you");
    expect(await p.page.locator('.tour-mic').count()).toBe(1);
    expect((await said(p)).at(-1)).toBe(
      "Hmm, I couldn't hear anything. Pick your microphone down here, or check your sound settings.",
    );
    await p.page.getByRole('button', { name: 'Mic settings' }).waitFor();
    await attempt(p, 0.2);
    await expect.poll(async () => (await said(p)).at(-1)).toBe("Sorry, I didn't catch that. Hold the keys and say it again.");
    await p.close();
  });

  it('a successful "draw" closes the drawing and speaks the job line 3200 ms after idle', async () => {
    const p = await started();
    await p.page.getByRole('button', { name: 'Next' }).click();
    await p.page.getByRole('button', { name: 'Next' }).click();
    expect(await title(p)).toBe('Explain something');
    await attempt(p, 0.5, true);
    await p.page.clock.runFor(3199);
    expect(await callsOf(p, 'close_drawing')).toEqual([]);
    const spoken = (await said(p)).length;
    await p.page.clock.runFor(1);
    await expect.poll(() => callsOf(p, 'close_drawing')).toHaveLength(1);
    await expect.poll(async () => (await said(p)).length).toBe(spoken + 1);
    expect((await said(p)).at(-1)).toMatch(/^Nice! Last one\./);
    await p.close();
  });

  it('follows a job made 4 s before the attempt, not one made 6 s before; narrates only the latest step per 3.2 s', async () => {
    const p = await started();
    for (let i = 0; i < 3; i++) await p.page.getByRole('button', { name: 'Next' }).click();
    expect(await title(p)).toBe('Start a job');
    const t0 = await p.page.evaluate(() => Date.now());
    await p.deliver('zolt://job', { id: 'old', status: 'running', steps: [], createdAt: t0 - 6000 });
    await p.deliver('zolt://phase', { phase: 'listening' });
    await p.deliver('zolt://tour-result', { ok: true });
    await p.deliver('zolt://phase', { phase: 'idle' });
    await expect.poll(() => title(p)).toBe('Watching your job');
    await p.page.clock.runFor(20); // effects run after a frame
    await expect.poll(async () => (await callsOf(p, 'set_tour_step')).at(-1)).toEqual({ step: null });
    expect(await callsOf(p, 'open_jobs')).toEqual([]);

    await p.deliver('zolt://job', { id: 'new', status: 'running', steps: ['Searched the web for "laptops"'], createdAt: t0 - 4000 });
    expect(await callsOf(p, 'open_jobs')).toEqual([{ job: 'new' }]);
    await p.deliver('zolt://job', { id: 'new', status: 'running', steps: ['a', 'Read wirecutter.com'], createdAt: t0 - 4000 });
    await p.deliver('zolt://job', { id: 'new', status: 'running', steps: ['a', 'b', 'Looked at reviews'], createdAt: t0 - 4000 });
    expect((await said(p)).at(-1)).toBe("Here's your job. Watch, I'll tell you what I'm doing as I go.");
    await p.page.clock.runFor(3200);
    await expect.poll(async () => (await said(p)).at(-1)).toBe("Now I'm looking through reviews.");
    expect(await said(p)).not.toContain("I'm searching the web for laptops.");

    const ok = "It's asking for your OK before it does anything. That's how jobs always work: nothing happens without you.";
    await p.deliver('zolt://job', { id: 'new', status: 'needs_confirm', steps: ['a', 'b', 'c'], createdAt: t0 - 4000 });
    expect((await said(p)).at(-1)).toBe(ok);
    await p.page.clock.runFor(Math.min(9000, 2600 + 55 * ok.length) - 1);
    expect(await title(p)).not.toBe('All set');
    await p.page.clock.runFor(1);
    await expect.poll(() => title(p)).toBe('All set');
    await p.close();
  });

  it('with no job update in 120 s, says it keeps going in the background and the tour ends', async () => {
    const p = await started();
    for (let i = 0; i < 3; i++) await p.page.getByRole('button', { name: 'Next' }).click();
    await p.deliver('zolt://phase', { phase: 'listening' });
    await p.deliver('zolt://tour-result', { ok: true });
    await p.deliver('zolt://phase', { phase: 'idle' });
    await p.page.clock.runFor(120000);
    await expect.poll(async () => (await said(p)).at(-1)).toMatch(/^This one's taking a while/);
    await p.page.clock.runFor(9000);
    await expect.poll(() => title(p)).toBe('All set');
    await p.page.clock.runFor(6500);
    await expect.poll(() => callsOf(p, 'end_tour')).toHaveLength(1);
    // Finishing marks onboarding complete and tells the dashboard.
    expect(await callsOf(p, 'set_ui_settings')).toContainEqual({ patch: { onboardingComplete: true } });
    expect((await p.emitted()).map((e) => e.event)).toContain('zolt://onboarding-done');
    await p.close();
  });

  it('a preview sends no analytics, does not complete onboarding, and still closes', async () => {
    const p = await started(true);
    await p.page.getByRole('button', { name: 'Skip' }).click();
    await expect.poll(() => callsOf(p, 'end_tour')).toHaveLength(1);
    expect((await cues(p)).at(-1)).toEqual({ stage: 'off', line: '', keys: [] });
    expect(await callsOf(p, 'set_ui_settings')).toEqual([]);
    expect((await p.emitted()).map((e) => e.event)).not.toContain('zolt://onboarding-done');
    expect(p.outside.filter((r) => r.url.includes('/i/v0/e/'))).toEqual([]);
    await p.close();

    const first = await started(false);
    await expect.poll(() => first.outside.filter((r) => r.url.includes('/i/v0/e/')).length).toBeGreaterThan(0);
    expect(first.outside.find((r) => r.url.includes('/i/v0/e/'))!.body).toContain('tour_step');
    await first.close();
  });

  it('on macOS starts with the permission step and asks by itself 6500 ms in', async () => {
    const p = await started(false, true, {
      permission_status: { ok: { platform: 'mac', accessibility: false, microphone: 'granted', screen: true } },
      ask_permission: { ok: false },
      guide_permission: { ok: null },
    });
    expect(await title(p)).toBe('Switch me on');
    expect(await p.page.locator('.tour-dot').count()).toBe(5);
    expect((await cues(p)).at(-1)).toMatchObject({
      stage: 'allow',
      keys: ['⌥ Option', '⌘ Command'],
      perms: [
        { name: 'Accessibility', on: false },
        { name: 'Microphone', on: true },
        { name: 'Screen Recording', on: true },
      ],
    });
    await p.page.clock.runFor(6500 - 900);
    await expect.poll(() => callsOf(p, 'ask_permission')).toEqual([{ kind: 'accessibility' }]);
    await p.page.clock.runFor(600);
    await expect.poll(() => callsOf(p, 'guide_permission')).toEqual([{ kind: 'accessibility' }]);
    await p.close();
  });
});
