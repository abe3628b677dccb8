// @vitest-environment node
// The tray popover in headless Chromium with the fake shell and the dev server.
import { describe, expect, it } from 'vitest';
import type { OpenPage } from '../testing/browser';
import { withHarnessAndDevServer } from '../testing/devserver';
import type { FakeShellTable } from '../testing/fakeShell';

// A page harness and a dev server for the file, the server reset before each test.
const env = withHarnessAndDevServer();

const open = (url: string, extra: FakeShellTable = {}, mac = false) =>
  env.harness.open('/index.html?view=tray', {
    shell: {
      server_info: { ok: { url, token: 'app' } },
      auth_token: { ok: 'tok' },
      get_ui_settings: { ok: { hotkey: 'Ctrl+Alt' } },
      set_ui_settings: { ok: { hotkey: 'Ctrl+Alt', paused: true } },
      tray_action: { ok: null },
      'app:version': { ok: '1.4.2' },
      ...extra,
    },
    passThrough: [url],
    viewport: { width: 316, height: 452 },
    mac,
  });

const actions = async (p: OpenPage) =>
  (await p.calls()).filter((c) => c.name === 'tray_action').map((c) => (c.args as { action: string }).action);

describe('tray in Chromium', () => {
  it('badge counts two running and one waiting job; refreshes on tray-open; Escape only hides', async () => {
    const job = (id: string, status: string) => ({ id, status, task: id });
    await env.dev.control('POST', '/control/backend/seed', {
      token: 'tok',
      jobs: [job('a', 'running'), job('b', 'running'), job('c', 'needs_confirm'), job('d', 'done')],
    });
    const p = await open(env.dev.url);
    await p.page.getByText('3 working').waitFor();
    expect(await p.page.textContent('.tray-version')).toBe('v1.4.2');
    expect(await p.page.getAttribute('.tray-ask', 'aria-label')).toBe('Hold Ctrl + Alt to ask Zolt');
    await env.dev.control('POST', '/control/backend/job', { token: 'tok', job: { id: 'a', status: 'done' }, push: false });
    await p.deliver('zolt://tray-open', null);
    await p.page.getByText('2 working').waitFor();
    await p.page.keyboard.press('Escape');
    await expect.poll(() => actions(p)).toEqual(['hide']);
    await p.page.getByRole('button', { name: /Jobs/ }).click();
    await p.page.getByRole('button', { name: /Quit Zolt/ }).click();
    await expect.poll(() => actions(p)).toEqual(['hide', 'jobs', 'quit']);
    await p.close();
  }, 60_000);

  it('with the backend down: no badge, and the pause switch still works', async () => {
    const p = await open('http://127.0.0.1:9', {}, true);
    await p.page.getByText('Ready').waitFor();
    await p.page.waitForTimeout(300);
    expect(await p.page.locator('.tray-badge').count()).toBe(0);
    expect(await p.page.locator('.tray-key').allTextContents()).toEqual(['Option', 'Command']);
    const toggle = p.page.getByRole('switch', { name: 'Pause Zolt' });
    expect(await toggle.getAttribute('aria-checked')).toBe('false');
    await toggle.click();
    await p.page.getByText('Paused').waitFor();
    expect(await toggle.getAttribute('aria-checked')).toBe('true');
    expect((await p.calls()).find((c) => c.name === 'set_ui_settings')?.args).toEqual({ patch: { paused: true } });
    await p.close();
  }, 60_000);
});
