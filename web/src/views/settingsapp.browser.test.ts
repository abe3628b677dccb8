// @vitest-environment node
// The dashboard in headless Chromium inside the fake shell, signing in
// against the dev server: the setup flow with its sign-in links and the
// hand-off to the tour, and the settings pages' own behaviour.
import { describe, expect, it } from 'vitest';
import type { OpenPage } from '../testing/browser';
import { withHarnessAndDevServer } from '../testing/devserver';
import type { FakeShellTable } from '../testing/fakeShell';
import { nativeSession, type NativeSession } from '../testing/nativeSession';

const env = withHarnessAndDevServer();
const SITE = 'https://zolt.app';
const PASSWORD = 'a long enough password';

type Native = NativeSession & { settings: Record<string, unknown> };

function native(settings: Record<string, unknown> = {}): Native {
  const n = nativeSession() as Native;
  n.settings = { ...settings };
  n.commands.get_ui_settings = () => n.settings;
  n.commands.set_ui_settings = ({ patch }: { patch: Record<string, unknown> }) => {
    n.settings = { ...n.settings, ...patch };
    return n.settings;
  };
  return n;
}

const shell = (extra: FakeShellTable = {}): FakeShellTable => ({
  public_supabase_config: {
    ok: { url: env.dev.url, anonKey: 'anon-dev', siteUrl: SITE, authCallbackUrl: SITE + '/auth/callback' },
  },
  server_info: { ok: { url: env.dev.url } },
  take_auth_link: { ok: null },
  start_tour: { ok: null },
  close_settings: { ok: null },
  mic_devices: { ok: ['default'] },
  'app:version': { ok: '1.0.13' },
  history_count: { ok: 0 },
  'window:inner_size': { ok: { width: 1200, height: 800 } },
  'window:scale_factor': { ok: 1 },
  'window:set_size': { ok: null },
  'window:center': { ok: null },
  'opener:open_url': { ok: null },
  ...extra,
});

const open = (n: Native, extra: FakeShellTable = {}, query = '') =>
  env.harness.open(`/index.html?view=dashboard${query}`, {
    shell: shell(extra),
    commands: n.commands,
    passThrough: [env.dev.url],
    viewport: { width: 1200, height: 800 },
  });

const outbox = async (): Promise<{ to: string; type: string; token: string }[]> =>
  (await env.dev.control('GET', '/control/auth/outbox')).outbox;
const click = async (token: string): Promise<string> => (await env.dev.control('POST', '/control/auth/click', { token })).link;
const text = (p: OpenPage, selector: string) => p.page.locator(selector).first().innerText();
// Sign-in calls go over the network to the dev server: give them time.
const until = <T>(read: () => Promise<T>) => expect.poll(read, { timeout: 10_000 });

describe('setup flow', () => {
  it('signs a new user up, confirms by the link from the mail, hands over to the tour and lands on the pages', async () => {
    const n = native({ onboardingComplete: false });
    const p = await open(n);
    await p.page.getByRole('button', { name: 'Create account' }).click();
    await p.page.getByLabel('Name').fill('Ada Lovelace');
    await p.page.getByLabel('Email').fill('ada@example.com');
    await p.page.locator('input[autocomplete="new-password"]').fill('short');
    await p.page.getByRole('checkbox').check();
    await p.page.locator('form').evaluate((f: HTMLFormElement) => f.requestSubmit());
    await until(() => text(p, '.setup-error')).toBe('Use at least 12 characters.');
    await p.page.locator('input[autocomplete="new-password"]').fill(PASSWORD);
    await p.page.getByRole('button', { name: 'Create account' }).click();
    await until(() => text(p, '.setup-lead')).toBe('We sent a link to ada@example.com.');
    expect(n.settings.email).toBe('ada@example.com');

    const [mail] = await outbox();
    await p.deliver('auth-deep-link', await click(mail!.token));
    await until(async () => (await p.calls()).filter((c) => c.name === 'start_tour')).toEqual([{ name: 'start_tour', args: { preview: false } }]);
    expect(n.token).toMatch(/^ey/);
    // The tour's end marks onboarding complete; the pages follow.
    n.settings.onboardingComplete = true;
    await p.deliver('zolt://onboarding-done');
    await until(() => p.page.locator('.pages-heading h1').innerText()).toBe('Home');
    await until(() => p.page.locator('.kit-home-title').innerText()).toBe("Hi Ada, I'm Zolt.");
  });

  it('a reset link opens "reset" with its notice, and the new password signs in', async () => {
    await env.dev.control('POST', '/control/auth/user', { email: 'r@x.co', password: PASSWORD });
    const n = native({ onboardingComplete: true });
    const p = await open(n);
    await until(() => p.page.locator('.setup-heading').innerText()).toBe('Good to\nsee you.');
    await p.page.getByRole('button', { name: 'Forgot password?' }).click();
    await p.page.getByLabel('Email').fill('r@x.co');
    await p.page.getByRole('button', { name: 'Send reset link' }).click();
    await until(() => text(p, '.setup-lead')).toBe('If that email has an account, we sent a link.');
    const link = await click((await outbox())[0]!.token);
    await p.deliver('auth-deep-link', link);
    await until(() => text(p, '.setup-lead')).toBe('Choose a new password.');
    await p.page.locator('input[autocomplete="new-password"]').fill('my brand new password');
    await p.page.getByRole('button', { name: 'Update password' }).click();
    await until(() => p.page.locator('.pages-heading h1').count()).toBe(1);
    await p.call('/src/lib/client.ts', 'signOutAccount');
    expect(await p.call('/src/lib/client.ts', 'signInAccount', 'r@x.co', 'my brand new password')).toEqual({ needsVerify: false, email: 'r@x.co' });
  });
});

describe('settings pages', () => {
  const signedIn = async (n: Native) => {
    await env.dev.control('POST', '/control/auth/user', { email: 's@x.co', password: PASSWORD, name: 'Sam' });
    const session = await env.dev.control('POST', '/control/auth/session', { email: 's@x.co', password: PASSWORD });
    const key = `sb-127-auth-token`;
    n.store.set(key, JSON.stringify(session));
    return session as { user: { id: string } };
  };

  it('Conversations focuses the history switch; the blocked apps list leaves the built-in ones out', async () => {
    const n = native({
      onboardingComplete: true,
      analyticsAsked: true,
      historyEnabled: true,
      denylist: [
        { id: 1, kind: 'process', pattern: 'BITWARDEN' },
        { id: 2, kind: 'process', pattern: '/usr/bin/keepassxc' },
      ],
    });
    await signedIn(n);
    const p = await open(n, { history_count: { ok: 3 } }, '&page=General');
    await until(() => p.page.locator('.pages-heading h1').innerText()).toBe('General');
    await p.deliver('settings-nav', { page: 'Home' });
    await p.deliver('settings-nav', { page: 'Conversations' });
    await until(() => p.page.evaluate(() => document.activeElement?.id)).toBe('history-save-toggle');
    expect(await p.page.locator('.pages-blocked-app strong').allInnerTexts()).toEqual(['Keepassxc']);
    expect(await p.page.getByRole('button', { name: 'Remove Keepassxc' }).count()).toBe(1);
  });

  it('the update row follows the check and the updater events', async () => {
    const n = native({ onboardingComplete: true, analyticsAsked: true });
    await signedIn(n);
    const p = await open(n, { check_for_update: { ok: { current: '1.0.13', available: true, version: '1.1.0' } } }, '&page=About');
    const status = () => text(p, '.pages-update [role="status"]');
    await until(status).toBe('Updates are signed by Zolt and install in a few seconds.');
    await p.page.getByRole('button', { name: 'Check for updates' }).click();
    await until(status).toBe('Downloading version 1.1.0…');
    await p.deliver('zolt://update-progress', { downloaded: 30, total: 120 });
    await until(status).toBe('Downloading version 1.1.0 · 25%');
    await p.deliver('zolt://update-ready', { version: '1.1.0' });
    await until(status).toBe('Version 1.1.0 is ready. Restart Zolt to finish.');
    expect(await p.page.getByRole('button', { name: 'Restart to update' }).count()).toBe(1);
  });

  it('the delete gate opens on the phrase; a support message needs ten characters', async () => {
    const n = native({ onboardingComplete: true, analyticsAsked: true });
    await signedIn(n);
    const p = await open(n, {}, '&page=Account');
    await until(() => p.page.getByRole('button', { name: 'Delete account' }).isEnabled()).toBe(true);
    await p.page.getByRole('button', { name: 'Delete account' }).click();
    const forever = p.page.getByRole('button', { name: 'Delete forever' });
    const field = p.page.locator('dialog input');
    for (const [typed, enabled] of [
      ['delete my', false],
      ['  DELETE MY ACCOUNT ', true],
    ] as const) {
      await field.fill(typed);
      expect(await forever.isEnabled(), typed).toBe(enabled);
    }
    await p.page.getByRole('button', { name: 'Keep my account' }).click();
    await p.page.getByRole('button', { name: 'Contact support' }).click();
    const send = p.page.getByRole('button', { name: 'Send message' });
    await p.page.locator('dialog textarea').fill('123456789');
    expect(await send.isEnabled()).toBe(false);
    expect(await text(p, '.pages-counter')).toBe('9/5000');
    await p.page.locator('dialog textarea').fill('1234567890');
    expect(await send.isEnabled()).toBe(true);
  });

  it('the microphone test: a silent device says so, a refused one says so and stops', async () => {
    const n = native({ onboardingComplete: true, analyticsAsked: true });
    await signedIn(n);
    const p = await open(n, {}, '&page=Voice');
    // A real silent stream: a muted oscillator into a stream destination.
    await p.page.evaluate(() => {
      navigator.mediaDevices.getUserMedia = async () => {
        const ctx = new AudioContext();
        const gain = ctx.createGain();
        gain.gain.value = 0;
        const osc = ctx.createOscillator();
        const out = ctx.createMediaStreamDestination();
        osc.connect(gain).connect(out);
        osc.start();
        return out.stream;
      };
    });
    await p.page.getByRole('button', { name: 'Test microphone' }).click();
    await until(() => text(p, '.pages-hint')).toBe('No input from this microphone.');
    await p.page.getByRole('button', { name: 'Stop test' }).click();
    await p.page.evaluate(() => {
      navigator.mediaDevices.getUserMedia = async () => {
        throw new DOMException('no', 'NotAllowedError');
      };
    });
    await p.page.getByRole('button', { name: 'Test microphone' }).click();
    await until(() => text(p, '.pages-hint')).toBe('Microphone permission denied.');
    expect(await p.page.getByRole('button', { name: 'Test microphone' }).count()).toBe(1);
  });

  it('connections: groups, search, the shared sign-in on disconnect, and the consent wait done, closed and timed out', async () => {
    const n = native({ onboardingComplete: true, analyticsAsked: true });
    const session = await signedIn(n);
    const google = { provider: 'google', providerName: 'Google', available: true, revocable: true };
    const seed = (connections: unknown[]) =>
      env.dev.control('POST', '/control/backend/seed', { token: `user:${session.user.id}`, connections });
    const base = [
      { id: 'gmail', ...google, connected: true, lastUsed: { what: 'Read 3 emails', at: Date.now() - 86_400_000 } },
      { id: 'docs', ...google, connected: true },
      { id: 'calendar', ...google, connected: false },
      { id: 'drive', ...google, connected: false },
    ];
    await seed(base);
    const p = await open(n, {}, '&page=Integrations');
    await until(() => p.page.locator('.conn-group h3').allInnerTexts()).toEqual([
      'Email & calendar',
      'Files & docs',
      'Tasks & projects',
      'Notes & chat',
      'Code',
      'Meetings & music',
    ]);
    await until(() => text(p, '.conn-count')).toBe('2\nof 25 connected');
    expect(await p.page.locator('.conn-card', { hasText: 'Gmail' }).innerText()).toContain('Read 3 emails · 1 day ago');
    await p.page.getByLabel('Search apps').fill('calendar');
    // A flat list: the category label "Email & calendar" matches too.
    expect(await p.page.locator('.conn-card strong').allInnerTexts()).toEqual(['Gmail', 'Outlook Mail', 'Google Calendar', 'Outlook Calendar']);
    expect(await p.page.locator('.conn-group').count()).toBe(0);
    await p.page.getByLabel('Search apps').fill('');

    await p.page.locator('.conn-card', { hasText: 'Google Docs' }).getByRole('button', { name: 'Disconnect' }).click();
    expect(await text(p, 'dialog p')).toBe("Jobs won't be able to use Google Docs any more. Your Gmail stays connected through the same Google sign-in.");
    await p.page.locator('dialog').getByRole('button', { name: 'Disconnect' }).click();
    await until(() => text(p, 'dialog p')).toBe('Zolt has forgotten its access to Google Docs. Google has been told to cancel it too.');
    await p.page.getByRole('button', { name: 'Done' }).click();

    // Consent: waiting, then done once the backend lists the app connected, then the sheet closes itself.
    await p.page.locator('.conn-card', { hasText: 'Google Calendar' }).getByRole('button', { name: 'Connect' }).click();
    await p.page.getByRole('button', { name: 'Continue to Google' }).click();
    await until(() => text(p, 'dialog h3')).toBe('Finish signing in in your browser');
    await until(async () => (await p.calls()).filter((c) => c.name === 'opener:open_url').map((c) => c.args)).toEqual([
      { url: 'https://consent.invalid/authorize?app=calendar' },
    ]);
    expect(await p.page.locator('.conn-card', { hasText: 'Google Calendar' }).innerText()).toContain('Connecting');
    await seed([...base.filter((c) => c.id !== 'calendar' && c.id !== 'docs'), { id: 'calendar', ...google, connected: true }]);
    await until(() => text(p, 'dialog h3')).toBe('All set');
    await until(() => p.page.locator('dialog').count()).toBe(0);

    // Closing the sheet ends the wait.
    await p.page.locator('.conn-card', { hasText: 'Google Drive' }).getByRole('button', { name: 'Connect' }).click();
    await p.page.getByRole('button', { name: 'Continue to Google' }).click();
    await until(() => text(p, 'dialog h3')).toBe('Finish signing in in your browser');
    await p.page.getByRole('button', { name: 'Cancel' }).click();
    expect(await p.page.locator('dialog').count()).toBe(0);

    // A consent never given: after five minutes the wait gives up.
    await p.page.locator('.conn-card', { hasText: 'Google Drive' }).getByRole('button', { name: 'Connect' }).click();
    await p.page.getByRole('button', { name: 'Continue to Google' }).click();
    await until(() => text(p, 'dialog h3')).toBe('Finish signing in in your browser');
    // The wait starts its clock once the page has drawn the sheet: fake the
    // clock only after its first poll, or the five minutes count from the jump.
    const asked = async () => (await p.calls()).filter((c) => c.name === 'server_info').length;
    const before = await asked();
    await until(asked).toBeGreaterThan(before);
    await p.page.clock.install();
    await p.page.clock.fastForward(301_000);
    await p.page.clock.resume();
    await until(() => text(p, 'dialog [role="alert"]')).toBe("That took too long. Try again when you're ready.");
    expect(await p.page.locator('.conn-card', { hasText: 'Google Drive' }).getByRole('button', { name: 'Connect' }).isEnabled()).toBe(true);
  }, 60_000); // seven seconds alone; three times that while the whole suite loads the machine
});
