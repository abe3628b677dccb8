// @vitest-environment node
// The permission alert and guide in headless Chromium with the fake shell and
// the page clock, on Linux and on macOS.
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

type Status = { platform: string; accessibility: boolean; microphone: string; screen: boolean };
const linux = (over: Partial<Status> = {}): Status => ({
  platform: 'linux',
  accessibility: true,
  microphone: 'granted',
  screen: true,
  ...over,
});

const open = async (view: string, table: FakeShellTable, mac = false) => {
  const p = await harness.open(`/index.html?view=${view}`, {
    shell: { hide_alert: { ok: null }, end_guide: { ok: null }, guide_permission: { ok: null }, ...table },
    clock: true,
    mac,
    viewport: view === 'alert' ? { width: 480, height: 96 } : { width: 350, height: 258 },
  });
  // Mounted: from here time moves only when the test moves it.
  const state = view === 'alert' ? 'alert_state' : 'guide_state';
  await expect.poll(async () => (await p.calls()).map((c) => c.name)).toEqual(expect.arrayContaining(['permission_status', state]));
  await p.page.clock.pauseAt(await p.page.evaluate(() => Date.now() + 10));
  return p;
};

/** The next status the native side reports, seen at the next 1.5 s poll. */
const report = async (p: OpenPage, status: Status) => {
  await p.page.evaluate((s) => {
    window.__fakeShell!.table.permission_status = { ok: s };
  }, status);
  await p.page.clock.runFor(1500);
};
const names = async (p: OpenPage) => (await p.calls()).map((c) => c.name);
const callsOf = async (p: OpenPage, name: string) => (await p.calls()).filter((c) => c.name === name).map((c) => c.args);
const emittedOf = async (p: OpenPage, event: string) =>
  (await p.emitted()).filter((e) => e.event === event).map((e) => e.payload);

describe('permission alert', () => {
  it('announces a fixed permission and moves on to the next denied one; "ask" is not denied', async () => {
    const p = await open('alert', {
      alert_state: { ok: { kind: 'accessibility', notchW: 0, notchH: 0 } },
      permission_status: { ok: linux({ accessibility: false, microphone: 'ask', screen: false }) },
    });
    await p.page.clock.runFor(100);
    await p.page.getByText("Zolt can't point or type").waitFor({ timeout: 5000 });
    expect(await p.page.textContent('.alert-why')).toBe("The desktop's accessibility service is off.");
    expect(await p.page.evaluate(() => getComputedStyle(document.querySelector('.alert-pill')!).height)).toBe('66px');

    await report(p, linux({ microphone: 'ask', screen: false }));
    await p.page.getByText("Zolt can't see your screen").waitFor({ timeout: 5000 });
    expect(await emittedOf(p, 'zolt://island')).toEqual([
      { text: 'Accessibility is on', hint: 'Thanks! All good again.', tone: 'good', ms: 2600 },
    ]);
    expect(await names(p)).not.toContain('hide_alert');

    await report(p, linux({ microphone: 'ask' }));
    await expect.poll(() => names(p)).toContain('hide_alert');
    expect(await p.page.locator('.alert-pill').count()).toBe(0);

    // Raised again: the last status, read before the alert, does not dismiss it.
    await p.deliver('zolt://alert', { kind: 'accessibility', notchW: 0, notchH: 0 });
    await p.page.clock.runFor(100);
    await p.page.getByText("Zolt can't point or type").waitFor({ timeout: 5000 });
    await report(p, linux({ accessibility: false }));
    expect(await p.page.locator('.alert-pill').count()).toBe(1);
    expect((await names(p)).filter((n) => n === 'hide_alert')).toHaveLength(1);
    await p.close();
  });

  it('after the fix button, runs the next fix 1900 ms after each permission comes on; after "Not now" it does not', async () => {
    const p = await open('alert', {
      alert_state: { ok: null },
      permission_status: { ok: linux({ accessibility: false, screen: false }) },
      ask_permission: { ok: false },
    });
    await expect.poll(() => names(p)).toContain('alert_state'); // listening from here on
    await p.deliver('zolt://alert', { kind: 'accessibility', notchW: 200, notchH: 32 });
    await p.page.getByText('Switch it on').waitFor({ timeout: 5000 });
        expect(await p.page.evaluate(() => getComputedStyle(document.querySelector('.alert-pill')!).height)).toBe('90px');
    await p.page.getByText('Switch it on').click();
    await expect.poll(() => callsOf(p, 'ask_permission')).toEqual([{ kind: 'accessibility' }]);
    await p.page.clock.runFor(500);
    await expect.poll(() => callsOf(p, 'guide_permission')).toEqual([{ kind: 'accessibility' }]);

    await report(p, linux({ screen: false }));
    await p.page.getByText("Zolt can't see your screen").waitFor({ timeout: 5000 });
    // The status was read less than 1.5 s ago: the next fix is still to come.
    expect(await callsOf(p, 'ask_permission')).toHaveLength(1);
    await p.page.clock.runFor(1900);
    await expect.poll(() => callsOf(p, 'ask_permission')).toEqual([{ kind: 'accessibility' }, { kind: 'screen' }]);

    // "Not now": hidden, the guide ended, and no fix runs by itself any more.
    await p.page.getByLabel('Not now').click();
    await expect.poll(() => names(p)).toContain('end_guide');
    await report(p, linux({ accessibility: false, screen: false }));
    await p.deliver('zolt://alert', { kind: 'screen', notchW: 0, notchH: 0 });
    await report(p, linux({ accessibility: false }));
    await p.page.getByText("Zolt can't point or type").waitFor({ timeout: 5000 });
    await p.page.clock.runFor(2000);
    expect(await callsOf(p, 'ask_permission')).toHaveLength(2);
    await p.close();
  });

  it('no-mic points to the sound settings on Linux and to the Voice page on macOS', async () => {
    const lin = await open('alert', {
      alert_state: { ok: { kind: 'no-mic', notchW: 0, notchH: 0 } },
      permission_status: { ok: linux() },
      'opener:open_url': { ok: null },
    });
    await lin.page.clock.runFor(100);
    await lin.page.getByText('Plug one in, or check your sound settings.').waitFor({ timeout: 5000 });
    await lin.page.getByRole('button', { name: 'Sound settings' }).click();
    await expect.poll(() => callsOf(lin, 'opener:open_url')).toEqual([{ url: 'ms-settings:privacy-microphone' }]);
    // A no-mic alert never resolves itself here: the native watcher hides it.
    await lin.page.clock.runFor(3000);
    expect(await names(lin)).not.toContain('hide_alert');
    await lin.close();

    const mac = await open(
      'alert',
      {
        alert_state: { ok: { kind: 'no-mic', notchW: 0, notchH: 0 } },
        permission_status: { ok: { ...linux(), platform: 'mac' } },
        open_settings_page: { ok: null },
      },
      true,
    );
    await mac.page.clock.runFor(100);
    await mac.page.getByText('Plug one in, or choose another in Settings.').waitFor({ timeout: 5000 });
    await mac.page.getByRole('button', { name: 'Choose a mic' }).click();
    await expect.poll(() => callsOf(mac, 'open_settings_page')).toEqual([{ page: 'Voice', focus: null }]);
    await mac.close();
  });
});

describe('permission guide', () => {
  const guide = (kind: string) => ({ kind, appPath: '/opt/zolt/zolt', iconPath: '/run/user/1000/zolt-drag-icon-64.png' });

  it('on Linux: a still tile, no restart button, then the success card and the hand-on', async () => {
    const p = await open('permhelp', {
      guide_state: { ok: guide('accessibility') },
      permission_status: { ok: linux({ accessibility: false, microphone: 'ask' }) },
      restart_app: { ok: null },
    });
    await p.page.clock.runFor(100);
    await p.page.getByText('Switch on assistive technologies.').waitFor({ timeout: 5000 });
    expect(await p.page.textContent('.guide-text')).toBe(
      "Turn them on in your desktop's settings. No such switch? Install at-spi2-core, then sign out and in again.",
    );
    expect(await p.page.locator('.guide-tile.draggable').count()).toBe(0);
    await p.page.clock.runFor(12000);
    expect(await p.page.locator('.guide-restart').count()).toBe(0);

    await p.deliver('zolt://permhelp', guide('microphone'));
    await p.page.getByText('Choose a microphone.').waitFor({ timeout: 5000 });
    expect(await p.page.textContent('.guide-text')).toBe('Pick an input device in your sound settings.');

    await p.deliver('zolt://permhelp', guide('accessibility'));
    await report(p, linux({ microphone: 'ask' }));
    await p.page.getByText('Accessibility is on.').waitFor({ timeout: 5000 });
    expect(await emittedOf(p, 'zolt://island')).toEqual([
      { text: 'Accessibility is on', hint: "Thanks! That's all Zolt needed there.", tone: 'good', ms: 2600 },
    ]);
    expect(await emittedOf(p, 'zolt://celebrate')).toEqual([{ text: 'Accessibility is on. Thanks!' }]);
    // Read less than 1.5 s ago: the success card is still up.
    expect(await emittedOf(p, 'zolt://perm-done')).toEqual([]);
    await p.page.clock.runFor(1600);
    await expect.poll(() => emittedOf(p, 'zolt://perm-done')).toEqual([{ kind: 'accessibility' }]);
    expect(await names(p)).toContain('end_guide');
    await p.close();
  });

  it('on macOS: reopen offers, and a drag only past 3 points', async () => {
    const mac = { ...linux({ accessibility: false, screen: false }), platform: 'mac' };
    const p = await open(
      'permhelp',
      { guide_state: { ok: guide('screen') }, permission_status: { ok: mac }, 'drag:start_drag': { ok: 'Dropped' } },
      true,
    );
    await p.page.clock.runFor(100);
    await p.page.getByText('Reopen Zolt').waitFor({ timeout: 5000 });

    await p.deliver('zolt://permhelp', guide('accessibility'));
    await p.page.getByText('Drag Zolt in.').waitFor({ timeout: 5000 });
    expect(await p.page.locator('.guide-restart').count()).toBe(0);
    await p.page.clock.runFor(50); // the 12 s start once the new state is drawn
    await p.page.clock.runFor(12000);
    await p.page.getByText('Still off? Reopen Zolt').waitFor({ timeout: 5000 });

    await p.deliver('zolt://permhelp', guide('accessibility'));
    await expect.poll(() => p.page.locator('.guide-restart').count()).toBe(0);
    const tile = await p.page.getByLabel('Drag Zolt into the list').boundingBox();
    const x = tile!.x + 20;
    const y = tile!.y + 20;
    await p.page.mouse.move(x, y);
    await p.page.mouse.down();
    await p.page.mouse.move(x + 2, y);
    await p.page.mouse.up();
    expect(await callsOf(p, 'drag:start_drag')).toEqual([]);
    await p.page.mouse.down();
    await p.page.mouse.move(x + 6, y);
    await expect
      .poll(() => callsOf(p, 'drag:start_drag'))
      .toEqual([{ item: ['/opt/zolt/zolt'], image: '/run/user/1000/zolt-drag-icon-64.png' }]);
    await p.page.mouse.up();
    await p.page.getByText("Check he's on.").waitFor({ timeout: 5000 });
    await p.page.getByText('Still off? Reopen Zolt').waitFor({ timeout: 5000 });
    await p.close();
  });
});
