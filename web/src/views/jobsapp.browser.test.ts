// @vitest-environment node
// The jobs window in headless Chromium with the fake shell and the dev server.
import { beforeEach, describe, expect, it } from 'vitest';
import type { OpenPage } from '../testing/browser';
import { withHarnessAndDevServer } from '../testing/devserver';

// A page harness and a dev server for the file, the server reset before each test.
const env = withHarnessAndDevServer();

beforeEach(async () => {
  await env.dev.control('POST', '/control/backend/token', { token: 'tok' });
});

const open = async () => {
  const p = await env.harness.open('/index.html?view=jobs', {
    shell: {
      server_info: { ok: { url: env.dev.url, token: 'app' } },
      auth_token: { ok: 'tok' },
      'opener:open_url': { ok: null },
      'window:hide': { ok: null },
      'window:minimize': { ok: null },
      'window:toggle_maximize': { ok: null },
    },
    passThrough: [env.dev.url],
    viewport: { width: 980, height: 700 },
  });
  await p.page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  return p;
};

const seed = (jobs: object[]) => env.dev.control('POST', '/control/backend/seed', { token: 'tok', jobs });
const lines = async () => (await env.dev.requests()).map((e) => `${e.method} ${e.path}${e.query ? '?' + e.query : ''}`);
const started = async () => (await env.dev.requests()).filter((e) => e.method === 'POST' && e.path === '/v1/jobs').map((e) => (e.body as { task: string }).task);

describe('jobs window in Chromium', () => {
  it('composer: Enter starts, Shift+Enter breaks the line, spaces start nothing, ideas start their task', async () => {
    const p = await open();
    await p.page.getByText('Hand Zolt the long stuff.').waitFor();
    const input = p.page.getByPlaceholder('Ask Zolt to do something in the background…');
    await input.fill('   ');
    expect(await p.page.getByRole('button', { name: 'Start' }).isDisabled()).toBe(true);
    await input.press('Enter');
    await input.fill('Find a');
    await input.press('Shift+Enter');
    await input.type('quiet cafe');
    expect(await input.inputValue()).toBe('Find a\nquiet cafe');
    await p.page.getByRole('button', { name: 'Steak for dinner' }).click();
    await expect.poll(started).toEqual(['Find me a great steak recipe for tonight, with what to buy and timings.']);
    // The idea did not read the composer, and success clears it.
    await expect.poll(() => input.inputValue()).toBe('');
    await input.fill('  Find a quiet cafe  ');
    await input.press('Enter');
    await expect.poll(started).toHaveLength(2);
    expect((await started())[1]).toBe('Find a quiet cafe');
    // The started job is open and the feed shows it under Today.
    await p.page.locator('.jobs-card-open').getByText('Find a quiet cafe').first().waitFor();
    expect(await p.page.locator('.jobs-day-label').allTextContents()).toEqual(['Today']);
    await p.close();
  }, 60_000);

  it('marks seen only a finished job the user opened, and copies and mails its content', async () => {
    const now = Date.now();
    await seed([
      { id: 'run', status: 'running', task: 'Still going', createdAt: now - 1000, updatedAt: now - 1000 },
      {
        id: 'fin',
        status: 'done',
        task: 'Write to Sam',
        summary: 'Drafted it',
        email: { to: 'sam@example.com', subject: 'Lunch on Friday', body: 'Hi Sam,\nlunch?' },
        result: 'not shown',
        createdAt: now - 5000,
        updatedAt: now - 5000,
      },
    ]);
    const p = await open();
    // The running job is open by default; the finished one is not marked seen.
    await p.page.locator('.jobs-card-open[data-job="run"]').waitFor();
    await p.page.waitForTimeout(300);
    expect((await lines()).filter((l) => l.endsWith('/seen'))).toEqual([]);
    await p.page.locator('[data-job="fin"] .jobs-card-head').click();
    await expect.poll(async () => (await lines()).filter((l) => l.endsWith('/seen'))[0]).toBe('POST /v1/jobs/fin/seen');
    const card = p.page.locator('[data-job="fin"]');
    expect(await card.locator('.md').count()).toBe(0);
    await card.getByRole('button', { name: 'Copy', exact: true }).click();
    expect(await card.getByRole('button', { name: 'Copied' }).count()).toBe(1);
    expect(await p.page.evaluate(() => navigator.clipboard.readText())).toBe(
      'Drafted it\n\nSubject: Lunch on Friday\n\nHi Sam,\nlunch?',
    );
    await card.getByRole('button', { name: 'Open in email app' }).click();
    const opened = (await p.calls()).filter((c) => c.name === 'opener:open_url');
    expect(opened).toEqual([
      {
        name: 'opener:open_url',
        args: { url: 'mailto:sam%40example.com?subject=Lunch%20on%20Friday&body=Hi%20Sam%2C%0Alunch%3F' },
      },
    ]);
    await p.close();
  }, 60_000);

  it('focus-job opens the named card; failures show in the error line until a read succeeds', async () => {
    const now = Date.now();
    await seed([
      { id: 'a', status: 'running', task: 'First', createdAt: now - 1000, updatedAt: now },
      { id: 'b', status: 'running', task: 'Second', createdAt: now - 9000, updatedAt: now },
    ]);
    const p = await open();
    await p.page.locator('.jobs-card-open[data-job="a"]').waitFor();
    await p.deliver('zolt://focus-job', { job: 'b' });
    await p.page.locator('.jobs-card-open[data-job="b"]').waitFor();
    expect(await p.page.locator('.jobs-card-open').count()).toBe(1);
    await env.dev.control('POST', '/control/backend/fail', { status: 500, body: { error: 'Jobs are resting.' } });
    await p.page.getByText('Jobs are resting.').waitFor();
    await p.page.getByText('Jobs are resting.').waitFor({ state: 'detached', timeout: 5000 });
    await p.page.getByRole('tab', { name: /Done/ }).click();
    await p.page.getByText('Nothing finished yet.').waitFor();
    // The kit's look: keycap by default, classic as soon as the preference says so.
    expect(await p.page.locator('.jobs.zolt-kit.keycap').count()).toBe(1);
    await p.deliver('zolt://prefs', { uiStyle: 'classic' });
    await p.page.locator('.jobs.zolt-kit:not(.keycap)').waitFor();
    await p.page.getByRole('button', { name: 'Close' }).click();
    expect((await p.calls()).some((c) => c.name === 'window:hide')).toBe(true);
    await p.close();
  }, 60_000);
});
