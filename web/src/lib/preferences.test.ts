import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeShellTable } from '../testing/fakeShell';

type Store = typeof import('./preferences');

/** The preferences module, fresh, in a plain browser or inside a fake shell. */
async function load(shell?: FakeShellTable): Promise<Store> {
  vi.resetModules();
  delete (window as { __ZOLT__?: unknown }).__ZOLT__;
  if (shell) installFakeShell(shell);
  return import('./preferences');
}

const calls = () => window.__fakeShell!.calls;

afterEach(() => {
  localStorage.clear();
  delete (window as { __ZOLT__?: unknown }).__ZOLT__;
  delete window.__fakeShell;
  vi.restoreAllMocks();
});

// Every key the front end gives a default, with that default.
const EXPECTED_DEFAULTS = {
  launchOnStartup: false, hotkey: 'Ctrl+Alt', captions: true, buddySize: 'M', reduceMotion: false,
  theme: 'light', voiceId: 'nova', speechRate: 1, volume: 1, micDevice: 'default', soundEffects: true,
  soundVolume: 0.4, captureScope: 'all', showInRecordings: false, onboardingComplete: false, paused: false,
  muteVoice: false, historyDays: 30, showPointers: true, showIsland: true, uiStyle: 'keycap',
  allowActions: true, allowCodeEdits: true, allowFiles: true, pauseOnLock: true, analytics: false,
  analyticsAsked: false, autoUpdate: true, analyticsAnonymous: true, textSize: 'Default', closeToTray: true,
  startInTray: false, showTranscript: false, email: '', holdToTalk: true, language: 'en', buddyOffsetX: 20,
  buddyOffsetY: 22, readCodeAloud: false, telemetry: false, crashReports: false, outputFolder: 'Documents/ZOLT',
  runAsAdmin: false, guideMode: true, guideRefine: true, guideUia: true, guideMediaKey: true,
  guideLoopback: false, useFable: false, actionMode: false, fileToolsGesture: true, fileToolsHintSeen: false,
};

describe('getSettings', () => {
  it.each<[string, () => Promise<Store>]>([
    ['an empty local store', () => load()],
    ['unreadable local text', () => (localStorage.setItem('zolt-ui-settings', '{oops'), load())],
    ['a local value that is no object', () => (localStorage.setItem('zolt-ui-settings', '[1,2]'), load())],
    ['an empty native store', () => load({ get_ui_settings: { ok: {} } })],
    ['a failing native store', () => load({ get_ui_settings: { error: 'settings are busy' } })],
    ['a native answer that is no object', () => load({ get_ui_settings: { ok: 'odd' } })],
  ])('gives exactly the defaults for %s', async (_, setup) => {
    const store = await setup();
    const settings = await store.getSettings();
    expect(settings).toEqual(EXPECTED_DEFAULTS);
    for (const key of ['denylist', 'historyEnabled', 'installId', 'lastVersion']) expect(settings).not.toHaveProperty(key);
  });

  it('lays stored values over the defaults, showTranscript included', async () => {
    localStorage.setItem('zolt-ui-settings', JSON.stringify({ showTranscript: true, hotkey: 'Alt+Shift', extra: 1 }));
    const settings = await (await load()).getSettings();
    expect(settings).toMatchObject({ showTranscript: true, hotkey: 'Alt+Shift', extra: 1, captions: true });
  });
});

describe('setSettings in a plain browser', () => {
  it('saves a patch and keeps every other stored key', async () => {
    localStorage.setItem('zolt-ui-settings', JSON.stringify({ hotkey: 'Alt+Shift', volume: 0.3 }));
    const store = await load();
    const merged = await store.setSettings({ paused: true });
    expect(JSON.parse(localStorage.getItem('zolt-ui-settings')!)).toEqual({ hotkey: 'Alt+Shift', volume: 0.3, paused: true });
    expect(merged).toEqual({ ...EXPECTED_DEFAULTS, hotkey: 'Alt+Shift', volume: 0.3, paused: true });
    await expect(store.finishOnboarding()).resolves.toMatchObject({ onboardingComplete: true, paused: true });
  });

  it('still answers when the store refuses to write', async () => {
    const store = await load();
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    await expect(store.setSettings({ paused: true })).resolves.toMatchObject({ paused: true });
  });
});

describe('setSettings inside the shell', () => {
  it('sends the patch and answers with what the native side merged', async () => {
    const store = await load({ set_ui_settings: { ok: { paused: true, hotkey: 'Alt+Shift' } } });
    const merged = await store.setSettings({ paused: true });
    expect(calls()).toEqual([{ name: 'set_ui_settings', args: { patch: { paused: true } } }]);
    expect(merged).toEqual({ ...EXPECTED_DEFAULTS, paused: true, hotkey: 'Alt+Shift' });
    expect(localStorage.getItem('zolt-ui-settings')).toBeNull();
  });

  it('rejects with the native text', async () => {
    const store = await load({ set_ui_settings: { error: 'Could not write settings.json' } });
    await expect(store.setSettings({ paused: true })).rejects.toThrow(/^Could not write settings\.json$/);
  });
});

describe('denylist', () => {
  it('adds trimmed entries and removes by id, keeping the order', async () => {
    const store = await load();
    const now = vi.spyOn(Date, 'now');
    now.mockReturnValue(1);
    await store.addDenylist('process', '  keepassxc ');
    now.mockReturnValue(2);
    await store.addDenylist('process', 'signal');
    now.mockReturnValue(3);
    await store.addDenylist('process', 'bank');
    expect(await store.removeDenylist(2)).toEqual([
      { id: 1, kind: 'process', pattern: 'keepassxc' },
      { id: 3, kind: 'process', pattern: 'bank' },
    ]);
    expect(await store.getDenylist()).toHaveLength(2);
  });

  it('reads a stored value that is no list as empty', async () => {
    localStorage.setItem('zolt-ui-settings', JSON.stringify({ denylist: 'x' }));
    expect(await (await load()).getDenylist()).toEqual([]);
  });

  it('saves the whole list through set_ui_settings inside the shell', async () => {
    const entry = { id: 5, kind: 'process', pattern: 'a' };
    const store = await load({ get_ui_settings: { ok: { denylist: [entry] } }, set_ui_settings: { ok: {} } });
    vi.spyOn(Date, 'now').mockReturnValue(9);
    await store.addDenylist('process', ' b ');
    expect(calls().at(-1)).toEqual({
      name: 'set_ui_settings',
      args: { patch: { denylist: [entry, { id: 9, kind: 'process', pattern: 'b' }] } },
    });
  });
});

describe('application functions', () => {
  it('answer fixed local values in a plain browser', async () => {
    const store = await load();
    expect(store.isInShell()).toBe(false);
    expect(await store.getVersion()).toBe('0.1.0');
    expect(await store.checkUpdate()).toEqual({ current: '0.1.0', available: false });
    expect(await store.listMics()).toEqual(['default']);
    expect(await store.listOpenApps()).toEqual([]);
    expect(await store.pickAppExe()).toBeUndefined();
  });

  it('ask the native side inside the shell', async () => {
    const store = await load({
      'app:version': { ok: '1.0.13' },
      mic_devices: { ok: ['default', 'USB Mic'] },
      list_open_apps: { error: 'no display' },
      preview_voice: { ok: null },
      check_for_update: { error: 'offline' },
    });
    expect(store.isInShell()).toBe(true);
    expect(await store.getVersion()).toBe('1.0.13');
    expect(await store.listMics()).toEqual(['default', 'USB Mic']);
    expect(await store.listOpenApps()).toEqual([]);
    await store.previewVoice('nova', 1.2, 0.5);
    await expect(store.checkUpdate()).rejects.toBe('offline');
    expect(calls().find((c) => c.name === 'preview_voice')).toEqual({ name: 'preview_voice', args: {} });
  });

  it('open only safe external addresses', async () => {
    const store = await load({ 'opener:open_url': { ok: null } });
    for (const [url, safe] of [
      ['https://zolt.app/privacy', true],
      ['http://127.0.0.1/', true],
      ['mailto:help@zolt.app', true],
      [store.MIC_SETTINGS_URL, true],
      ['file:///etc/passwd', false],
      ['javascript:alert(1)', false],
      ['not a url', false],
      ['', false],
    ] as const) {
      expect(store.safeExternal(url), url).toBe(safe);
    }
    await store.openExternal('file:///etc/passwd');
    await store.openMicSettings();
    expect(calls()).toEqual([{ name: 'opener:open_url', args: { url: store.MIC_SETTINGS_URL } }]);
    window.__fakeShell!.table['opener:open_url'] = { error: 'not in the opener scope' };
    await expect(store.openExternal('https://zolt.app/')).resolves.toBeUndefined();
  });

  it('know each platform microphone settings address', async () => {
    const store = await load();
    expect(store.micSettingsUrlFor(true)).toBe('x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone');
    expect(store.micSettingsUrlFor(false)).toBe('ms-settings:privacy-microphone');
  });
});
