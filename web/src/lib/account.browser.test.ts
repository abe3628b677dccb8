// @vitest-environment node
// The account functions in headless Chromium against the dev server's sign-in
// stand-in, inside the fake shell whose session store and token slot are the
// test's: links, sign-up and sign-in outcomes, sign-out, deletion, export and
// the one refresher shared by the dashboard and the other windows.
import { describe, expect, it } from 'vitest';
import type { OpenPage, Outcome } from '../testing/browser';
import { withHarnessAndDevServer, type LogEntry } from '../testing/devserver';
import type { FakeShellTable } from '../testing/fakeShell';
import { nativeSession, type NativeSession } from '../testing/nativeSession';

const env = withHarnessAndDevServer();
const CLIENT = '/src/lib/client.ts';
const JOBS = '/src/lib/jobs.ts';
const SITE = 'https://zolt.app';
const LINK_FAILED = "That link didn't work. Ask for a new one.";
const PASSWORD = 'a long enough password';

const account = (p: OpenPage, name: string, ...args: unknown[]) => p.attempt(CLIENT, name, ...args);

const shell = (): FakeShellTable => ({
  public_supabase_config: {
    ok: { url: env.dev.url, anonKey: 'anon-dev', siteUrl: SITE, authCallbackUrl: SITE + '/auth/callback' },
  },
  server_info: { ok: { url: env.dev.url } },
  'opener:open_url': { ok: null },
});

const open = (native: NativeSession, view = 'dashboard') =>
  env.harness.open(`/src/testing/blank.html?view=${view}`, {
    shell: shell(),
    commands: native.commands,
    passThrough: [env.dev.url],
  });

const config = (switches: Record<string, unknown>) => env.dev.control('POST', '/control/auth/config', switches);
const addUser = (email: string, confirmed = true) =>
  env.dev.control('POST', '/control/auth/user', { email, password: PASSWORD, confirmed });
const outbox = async (): Promise<{ to: string; type: string; token: string; tokenHash: string }[]> =>
  (await env.dev.control('GET', '/control/auth/outbox')).outbox;
const click = async (token: string): Promise<string> => (await env.dev.control('POST', '/control/auth/click', { token })).link;
const authLog = async (): Promise<LogEntry[]> => (await env.dev.control('GET', '/control/log?service=auth')).entries;

/** Asks the stand-in directly, as another browser would. */
const direct = (path: string, body: unknown) =>
  fetch(env.dev.url + path, {
    method: 'POST',
    headers: { apikey: 'anon-dev', 'content-type': 'application/json' },
    body: JSON.stringify(body),
  });

describe('sign-in links', () => {
  it('parse only this app\'s callback links, with bounded values and flow ids', async () => {
    const p = await open(nativeSession());
    const long = 'c'.repeat(2049);
    const cases: [string, Record<string, string> | null][] = [
      ['zolt://auth/callback?code=abc', { code: 'abc' }],
      [`${SITE}/auth/callback?code=abc&type=signup`, { code: 'abc', type: 'signup' }],
      ['https://www.zolt.app/auth/callback?token_hash=h&type=recovery', { tokenHash: 'h', type: 'recovery' }],
      ['http://zolt.app/auth/callback?code=abc', null],
      ['https://zolt.app.evil.example/auth/callback?code=abc', null],
      ['zolt://auth/other?code=abc', null],
      ['zolt://else/callback?code=abc', null],
      ['zolt://auth/callback?type=recovery&access_token=a', null],
      ['zolt://auth/callback?access_token=a&refresh_token=r', { accessToken: 'a', refreshToken: 'r' }],
      [`zolt://auth/callback?code=${long}`, null],
      [`zolt://auth/callback?code=${long}&token_hash=h`, { tokenHash: 'h' }],
      [`zolt://auth/callback?code=${'c'.repeat(2048)}`, { code: 'c'.repeat(2048) }],
      ['zolt://auth/callback?code=x&sb_flow_id=abcdefg', { code: 'x' }],
      ['zolt://auth/callback?code=x&sb_flow_id=abcd.efgh', { code: 'x' }],
      ['zolt://auth/callback?code=x&sb_flow_id=abcd-ef_h', { code: 'x', flowId: 'abcd-ef_h' }],
      ['no link at all', null],
    ];
    const empty = { code: '', tokenHash: '', type: '', accessToken: '', refreshToken: '', flowId: '' };
    for (const [text, want] of cases) {
      const got = await p.call(CLIENT, 'parseAuthCallback', text, SITE);
      expect(got, text.slice(0, 80)).toEqual(want && { ...empty, ...want });
    }
    expect(await account(p, 'applyAuthCallback', 'zolt://auth/other?code=abc')).toEqual({ ok: null });
  });

  it('apply a code link without a pending record, again when opened twice, and hand the token over', async () => {
    const native = nativeSession();
    const p = await open(native);
    expect(await account(p, 'signUpAccount', ' Ada@Example.com ', PASSWORD, 'Ada <L>')).toEqual({
      ok: { needsVerify: true, email: 'Ada@Example.com' },
    });
    const [mail] = await outbox();
    const link = await click(mail!.token);
    native.store.delete('zolt.auth.pending');
    expect((await account(p, 'applyAuthCallback', link)).ok).toMatchObject({ code: expect.any(String), type: '' });
    expect(await account(p, 'currentAccount')).toEqual({ ok: { email: 'ada@example.com', name: 'Ada L', verified: true } });
    expect(native.token).toMatch(/^ey/);
    expect(native.companion.at(-1)).toBe(true);
    // Opened twice: the code is spent but the session stands.
    expect((await account(p, 'applyAuthCallback', link)).ok).toBeTruthy();
    const state = await env.dev.control('GET', '/control/auth/state');
    expect(state.rows.devices.map((d: { label: string }) => d.label)).toContain('Linux PC');
    // Nothing of the session is left in the page's own storage.
    expect(await p.page.evaluate(() => Object.keys(localStorage))).toEqual([]);
  });

  it('refuse token links not asked for here, expired records, other accounts and foreign codes', async () => {
    const native = nativeSession();
    const p = await open(native);
    await addUser('a@x.co');
    await addUser('b@x.co');
    await direct('/auth/v1/recover', { email: 'b@x.co' });
    const bHash = (await outbox())[0]!.tokenHash;
    const bLink = `zolt://auth/callback?token_hash=${bHash}&type=recovery`;
    expect(await account(p, 'applyAuthCallback', bLink)).toEqual({
      error: "That link wasn't asked for on this computer. Ask for a new one from Zolt.",
    });
    // A record a millisecond past 24 hours is no record.
    const write = (at: number) => native.store.set('zolt.auth.pending', JSON.stringify({ email: 'a@x.co', at }));
    write(Date.now() - 86_400_001);
    expect(await account(p, 'readPendingLink')).toEqual({ ok: null });
    write(Date.now() - 60_000);
    expect(await account(p, 'readPendingLink')).toEqual({ ok: 'a@x.co' });
    // Asked for a@x.co, opened b@x.co's link: signed out again.
    expect(await account(p, 'sendPasswordReset', 'A@x.co')).toEqual({ ok: null });
    expect(await account(p, 'applyAuthCallback', bLink)).toEqual({ error: 'That link was for a different account.' });
    expect(await account(p, 'currentAccount')).toEqual({ ok: null });
    // A code minted for another verifier.
    await direct('/auth/v1/signup?redirect_to=zolt%3A%2F%2Fauth%2Fcallback', {
      email: 'c@x.co',
      password: PASSWORD,
      code_challenge: 'another-verifiers-challenge-aaaaaaaaaaaaaaaaa',
      code_challenge_method: 's256',
    });
    const cMail = (await outbox()).find((m) => m.to === 'c@x.co')!;
    expect(await account(p, 'applyAuthCallback', await click(cMail.token))).toEqual({ error: LINK_FAILED });
    expect(await account(p, 'currentAccount')).toEqual({ ok: null });
    expect(native.token).toBeNull();
  });

  it('a recovery code opens as recovery and the new password signs in', async () => {
    const p = await open(nativeSession());
    await addUser('r@x.co');
    expect(await account(p, 'sendPasswordReset', 'r@x.co')).toEqual({ ok: null });
    const link = await click((await outbox())[0]!.token);
    const applied = await account(p, 'applyAuthCallback', link);
    expect(await p.call(CLIENT, 'callbackKind', applied.ok)).toBe('recovery');
    expect(await account(p, 'setNewPassword', 'brand new password!')).toEqual({ ok: null });
    expect(await account(p, 'signOutAccount')).toEqual({ ok: null });
    expect(await account(p, 'signInAccount', 'r@x.co', 'brand new password!')).toEqual({
      ok: { needsVerify: false, email: 'r@x.co' },
    });
  });
});

describe('sign-up and sign-in', () => {
  it('name the settings file when the project address or key is missing', async () => {
    const p = await env.harness.open('/src/testing/blank.html', {
      shell: { public_supabase_config: { ok: { url: '', anonKey: 'k', siteUrl: SITE, authCallbackUrl: '' } } },
    });
    expect(await account(p, 'signInAccount', 'a@x.co', PASSWORD)).toEqual({
      error: 'Add the Supabase URL and anon key in $XDG_CONFIG_HOME/ZOLT/supabase.json.',
    });
    expect(await account(p, 'currentAccount')).toEqual({ ok: null });
  });

  it('answer each outcome with its text', async () => {
    const p = await open(nativeSession());
    await addUser('known@x.co');
    await addUser('pending@x.co', false);
    const paused = 'Confirmation emails are paused for a bit. If this address is already confirmed, sign in with its password.';
    const cases: [Record<string, unknown>, string, unknown[], Outcome][] = [
      [{}, 'signUpAccount', ['me@mailinator.com', PASSWORD, ''], { error: 'Use a regular email address.' }],
      [{}, 'signUpAccount', ['known@x.co', PASSWORD, ''], { error: 'That email already has an account. Sign in.' }],
      [{ autoConfirm: true }, 'signUpAccount', ['known@x.co', PASSWORD, ''], { error: 'That email already has an account. Sign in.' }],
      [{ rateLimit: true }, 'signUpAccount', ['new@x.co', PASSWORD, ''], { error: paused }],
      [{}, 'signUpAccount', ['short@x.co', 'abc', ''], { error: 'Use at least 12 characters.' }],
      [{ autoConfirm: true }, 'signUpAccount', ['quick@x.co', PASSWORD, 'Q'], { ok: { needsVerify: false, email: 'quick@x.co' } }],
      [{}, 'signInAccount', ['known@x.co', 'wrong password'], { error: "That email or password didn't work." }],
      [{}, 'signInAccount', ['pending@x.co', PASSWORD], { ok: { needsVerify: true, email: 'pending@x.co' } }],
      [{ rateLimit: true }, 'signInAccount', ['known@x.co', PASSWORD], { error: 'Too many tries. Wait a minute.' }],
      [{}, 'signInAccount', ['known@x.co', PASSWORD], { ok: { needsVerify: false, email: 'known@x.co' } }],
      [{}, 'sendPasswordReset', ['nobody@x.co'], { ok: null }],
      [{ rateLimit: true }, 'sendPasswordReset', ['known@x.co'], { error: paused }],
      [{ rateLimit: true }, 'resendVerification', ['pending@x.co'], { error: paused }],
    ];
    for (const [switches, name, args, want] of cases) {
      await config({ autoConfirm: false, rateLimit: false, ...switches });
      expect(await account(p, name, ...args), `${name} ${JSON.stringify(args)}`).toEqual(want);
    }
    expect((await outbox()).map((m) => m.to)).toEqual([]);
  });

  it('sign out against a hung service within the wait, clearing the native session', async () => {
    const native = nativeSession();
    const p = await open(native);
    await addUser('o@x.co');
    await account(p, 'signInAccount', 'o@x.co', PASSWORD);
    expect(native.token).not.toBeNull();
    await config({ hang: true });
    expect(await account(p, 'signOutAccount')).toEqual({ ok: null });
    expect(native.cleared).toBe(1);
    expect(native.token).toBeNull();
    expect(native.store.size).toBe(0);
    expect(await account(p, 'currentAccount')).toEqual({ ok: null });
    // The hung request holds nothing: signing in again works.
    await config({ hang: false });
    expect((await account(p, 'signInAccount', 'o@x.co', PASSWORD)).ok).toEqual({ needsVerify: false, email: 'o@x.co' });
    expect(await account(p, 'currentAccount')).toMatchObject({ ok: { email: 'o@x.co' } });
  });

  it('delete the account after the typed phrase, wiping the server first; export with a failing part', async () => {
    const native = nativeSession();
    const p = await open(native);
    await addUser('d@x.co');
    await account(p, 'signInAccount', 'd@x.co', PASSWORD);
    expect(await account(p, 'saveAccountName', `  "Dee"\n${'x'.repeat(100)}`)).toEqual({ ok: `Dee ${'x'.repeat(76)}` });
    await env.dev.control('POST', '/control/backend/fail', { status: 502, count: 1 });
    expect(await account(p, 'exportMyData')).toEqual({ ok: '/home/user/Downloads/zolt-data.json' });
    const exported = native.exported[0] as Record<string, unknown>;
    expect(Object.keys(exported)).toEqual(['id', 'email', 'createdAt', 'lastSignIn', 'profile', 'devices', 'settings', 'connectedApps', 'jobs']);
    expect(exported.profile).toEqual([expect.objectContaining({ display_name: `Dee ${'x'.repeat(76)}` })]);
    const unreachable = "Couldn't reach the Zolt server for this part.";
    expect([exported.connectedApps, exported.jobs].filter((part) => part === unreachable)).toHaveLength(1);

    expect(await account(p, 'deleteAccount', 'delete')).toEqual({ error: 'Type "delete my account" to confirm.' });
    expect(await account(p, 'deleteAccount', '  DELETE My Account ')).toEqual({ ok: null });
    const log: LogEntry[] = (await env.dev.control('GET', '/control/log')).entries;
    const order = log
      .filter((e) => e.path === '/v1/account/wipe' || e.path === '/functions/v1/delete-account')
      .map((e) => e.path);
    expect(order).toEqual(['/v1/account/wipe', '/functions/v1/delete-account']);
    expect(native.wiped).toBe(1);
    const state = await env.dev.control('GET', '/control/auth/state');
    expect(state.users).toEqual([]);
  });
});

describe('one refresher', () => {
  it('the hidden dashboard refreshes before each expiry; other windows only read the handed token', async () => {
    await config({ tokenLifetime: 6 });
    await addUser('t@x.co');
    const native = nativeSession();
    const dashboard = await open(native);
    await dashboard.page.evaluate(() => {
      Object.defineProperty(document, 'visibilityState', { get: () => 'hidden' });
      Object.defineProperty(document, 'hidden', { get: () => true });
      document.dispatchEvent(new Event('visibilitychange'));
    });
    const jobs = await open(native, 'jobs');
    const fromJobs: string[] = [];
    jobs.page.on('request', (r) => {
      if (r.url().includes('/auth/v1/')) fromJobs.push(r.url());
    });
    await account(dashboard, 'signInAccount', 't@x.co', PASSWORD);
    const seen = new Set<string>();
    // Three lifetimes of asking, as a jobs window does.
    const until = Date.now() + 18_000;
    while (Date.now() < until) {
      seen.add(native.token ?? '');
      expect(await jobs.attempt(JOBS, 'listJobs')).toEqual({ ok: [] });
      await new Promise((r) => setTimeout(r, 500));
    }
    const log = await authLog();
    expect(log.filter((e) => e.event === 'refresh').length).toBeGreaterThanOrEqual(2);
    expect(log.filter((e) => e.event === 'refresh-reused')).toEqual([]);
    expect(seen.size).toBeGreaterThanOrEqual(3);
    expect(fromJobs).toEqual([]);
    expect((await jobs.calls()).map((c) => c.name)).not.toContain('auth_session_get');
  }, 40_000);
});
