// @vitest-environment node
// The backend request functions in headless Chromium against the dev server:
// what goes out (method, path, query, body, headers) signed in and out, how
// failures read, and the time limit on the page clock.
import { describe, expect, it } from 'vitest';
import { withHarnessAndDevServer, type LogEntry } from '../testing/devserver';
import type { FakeShellTable } from '../testing/fakeShell';

// A page harness and a dev server for the file, the server reset before each test.
const env = withHarnessAndDevServer();

const JOBS = '/src/lib/jobs.ts';
const CLIENT = '/src/lib/client.ts';

const shell = (token: string | null, url = env.dev.url): FakeShellTable => ({
  server_info: { ok: { url: url + '/', token: 'app' } },
  auth_token: { ok: token },
  'opener:open_url': { ok: null },
});

const openWith = (token: string | null, url?: string) =>
  env.harness.open('/index.html?view=fixture', { shell: shell(token, url), passThrough: [url ?? env.dev.url] });

// What the browser adds on its own; everything else was the page's doing.
const BROWSER_HEADERS = /^(accept|accept-encoding|accept-language|user-agent|origin|referer|connection|host|pragma|cache-control|sec-.*)$/;
const pageHeaders = (e: LogEntry) =>
  Object.fromEntries(Object.entries(e.headers ?? {}).filter(([k]) => !BROWSER_HEADERS.test(k)));
const line = (e: LogEntry) => `${e.method} ${e.path}${e.query ? '?' + e.query : ''}`;

describe('backend requests in Chromium', () => {
  it('send each request with its method, encoded path, query, body and only their own headers', async () => {
    await env.dev.control('POST', '/control/backend/seed', {
      token: 'tok',
      jobs: [
        {
          id: '../connections/gmail',
          status: 'needs_confirm',
          actions: [
            { id: 'loc', kind: 'share_location', status: 'pending', label: 'Where', preview: '' },
            { id: 'a/b', kind: 'choose_email', status: 'pending', label: 'To', preview: '', options: [{ id: 'me & you', label: 'M' }] },
            { id: 'u', kind: 'send', status: 'done', label: 'Sent', preview: '', undo: true },
          ],
        },
      ],
      connections: [
        { id: 'gmail', provider: 'google', available: true, connected: true, revocable: true },
        { id: 'cal', provider: 'google', available: true, connected: false, revocable: true },
      ],
    });
    const p = await openWith('tok');
    const id = '../connections/gmail';
    const steps: [string, string, unknown[], unknown][] = [
      [JOBS, 'listJobs', [], expect.arrayContaining([expect.objectContaining({ id })])],
      [JOBS, 'startJob', ['Plan a trip'], expect.objectContaining({ task: 'Plan a trip', status: 'queued' })],
      [JOBS, 'answerAction', [id, 'loc', 'confirm', { always: true }], {}],
      [JOBS, 'answerAction', [id, 'a/b', 'confirm', { choice: 'me & you' }], {}],
      [JOBS, 'answerAction', [id, 'u', 'undo'], {}],
      [JOBS, 'markSeen', [id], null],
      [JOBS, 'removeJob', [id], null],
      [CLIENT, 'getLocationPref', [], { choice: 'always' }],
      [CLIENT, 'setLocationPref', [{ choice: 'never' }], null],
      [CLIENT, 'sendSupport', [{ kind: 'problem', topic: 'Voice', message: 'It stopped talking.' }], null],
      [CLIENT, 'getConnections', [], expect.arrayContaining([expect.objectContaining({ id: 'gmail', connected: true })])],
      [CLIENT, 'beginConnection', ['cal'], null],
      [CLIENT, 'revokeConnection', ['gmail'], expect.objectContaining({ revoked: true, removed: true })],
      [CLIENT, 'wipeAccount', [], null],
    ];
    for (const [module, name, args, answer] of steps) {
      expect(await p.attempt(module, name, ...args), name).toEqual({ ok: answer });
    }
    const enc = encodeURIComponent(id);
    const sent = await env.dev.requests();
    expect(sent.map(line)).toEqual([
      'GET /v1/jobs',
      'POST /v1/jobs',
      `POST /v1/jobs/${enc}/actions/loc/confirm?always=1`,
      `POST /v1/jobs/${enc}/actions/a%2Fb/confirm?choice=me+%26+you`,
      `POST /v1/jobs/${enc}/actions/u/undo`,
      `POST /v1/jobs/${enc}/seen`,
      `DELETE /v1/jobs/${enc}`,
      'GET /v1/prefs/location',
      'POST /v1/prefs/location',
      'POST /v1/support',
      'GET /v1/connections',
      'POST /v1/connections/cal/oauth',
      'DELETE /v1/connections/gmail',
      'POST /v1/account/wipe',
    ]);
    const withBody = new Set([1, 8, 9, 11]);
    sent.forEach((e, i) => {
      expect(pageHeaders(e), line(e)).toEqual(
        withBody.has(i) ? { 'content-type': 'application/json', 'x-zolt-user': 'tok' } : { 'x-zolt-user': 'tok' },
      );
    });
    expect(sent[1].body).toEqual({ task: 'Plan a trip' });
    expect(sent[11].body).toEqual({ consent: true });
    // The consent page leaves through the opener only.
    const opened = (await p.calls()).filter((c) => c.name === 'opener:open_url');
    expect(opened).toEqual([{ name: 'opener:open_url', args: { url: 'https://consent.invalid/authorize?app=cal' } }]);
    await p.close();
  }, 60_000);

  it('signed out: no token header, and the refusal reads as the server wrote it', async () => {
    for (const token of [null, '']) {
      const p = await openWith(token);
      expect(await p.attempt(JOBS, 'listJobs')).toEqual({ error: 'Sign in to Zolt first.' });
      expect(await p.attempt(CLIENT, 'getConnections')).toEqual({ error: 'Sign in to Zolt first.' });
      await p.close();
    }
    const sent = await env.dev.requests();
    expect(sent).toHaveLength(4);
    for (const e of sent) expect(pageHeaders(e)).toEqual({});
  }, 60_000);

  it('map failures to the server text, each twin its fallback, or the browser network text', async () => {
    await env.dev.control('POST', '/control/backend/token', { token: 'tok' });
    const p = await openWith('tok');
    await env.dev.control('POST', '/control/backend/fail', { status: 503, body: { error: 'Busy, try later.' } });
    expect(await p.attempt(JOBS, 'listJobs')).toEqual({ error: 'Busy, try later.' });
    await env.dev.control('POST', '/control/backend/fail', { status: 502, raw: '<html>Bad gateway</html>', count: 2 });
    expect(await p.attempt(JOBS, 'listJobs')).toEqual({ error: "Couldn't reach the Zolt server." });
    expect(await p.attempt(CLIENT, 'getConnections')).toEqual({ error: 'Server said 502' });
    await env.dev.control('POST', '/control/backend/seed', {
      token: 'tok',
      connections: [{ id: 'x', provider: 'p', available: true, connected: false, revocable: false, oauthUrl: 'http://plain.example/' }],
    });
    expect(await p.attempt(CLIENT, 'beginConnection', 'x')).toEqual({ error: "That sign-in link doesn't look right." });
    expect((await p.calls()).some((c) => c.name === 'opener:open_url')).toBe(false);
    // An id that URL parsing would fold into the path above never leaves.
    expect(await p.attempt(JOBS, 'removeJob', '..')).toEqual({ error: 'That id cannot name anything.' });
    await p.close();

    const refused = await openWith('tok', 'http://127.0.0.1:9');
    const outcome = await refused.attempt(JOBS, 'listJobs');
    expect(outcome.error).toMatch(/fetch/i);
    await refused.close();
  }, 60_000);

  it('a hung server holds one poll, which fails after 30 s with the fallback text', async () => {
    await env.dev.control('POST', '/control/backend/token', { token: 'tok' });
    await env.dev.control('POST', '/control/backend/fail', { hang: true, count: 2 });
    const p = await env.harness.open('/index.html?view=fixture', { shell: shell('tok'), passThrough: [env.dev.url], clock: true });
    await p.page.evaluate(async () => {
      const jobs = await window.__zoltImport!('/src/lib/jobs.ts');
      const client = await window.__zoltImport!('/src/lib/client.ts');
      const poll = jobs.singleFlight(jobs.listJobs);
      const settle = (promise: Promise<unknown>) =>
        promise.then(
          () => 'answered',
          (e: Error) => e.message,
        );
      const w = window as any;
      w.first = settle(poll());
      w.second = poll();
      w.dashboard = settle(client.getConnections());
    });
    await env.dev.control('GET', '/control/wait?service=backend&count=2');
    expect(await p.page.evaluate(() => (window as any).second)).toBeUndefined();
    await p.page.clock.runFor(29_000);
    expect((await env.dev.requests()).length).toBe(2);
    await p.page.clock.runFor(1_000);
    expect(await p.page.evaluate(() => (window as any).first)).toBe("Couldn't reach the Zolt server.");
    expect(await p.page.evaluate(() => (window as any).dashboard)).toBe("Couldn't reach the Zolt server.");
    await p.close();
  }, 60_000);

  it('in a plain browser go to the development address without a token', async () => {
    const p = await env.harness.open('/index.html?view=fixture');
    expect(await p.attempt(JOBS, 'listJobs')).toEqual({ ok: [] });
    expect(p.outside.map((r) => `${r.method} ${r.url}`)).toEqual(['GET http://127.0.0.1:8787/v1/jobs']);
    await p.close();
  }, 60_000);
});
