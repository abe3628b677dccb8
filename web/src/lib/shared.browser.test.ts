// @vitest-environment node
// The shared modules in headless Chromium: preferences through local storage
// and through the shell, the Mac texts, sounds and analytics requests.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startHarness, type Harness } from '../testing/browser';
import { analyticsIngestOrigin } from '../generated/config';

let harness: Harness;

beforeAll(async () => {
  harness = await startHarness();
}, 60_000);

afterAll(async () => {
  await harness?.close();
});

const PREFS = '/src/lib/preferences.ts';

describe('preferences in Chromium', () => {
  it('are kept in local storage by a plain browser page', async () => {
    const p = await harness.open('/index.html?view=fixture');
    await p.page.evaluate(() => localStorage.setItem('zolt-ui-settings', JSON.stringify({ hotkey: 'Alt+Shift' })));
    const merged = await p.call<Record<string, unknown>>(PREFS, 'setSettings', { paused: true });
    expect(merged).toMatchObject({ paused: true, hotkey: 'Alt+Shift', captions: true });
    await p.page.reload();
    expect(await p.call(PREFS, 'getSettings')).toMatchObject({ paused: true, hotkey: 'Alt+Shift' });
    expect(await p.page.evaluate(() => JSON.parse(localStorage.getItem('zolt-ui-settings')!))).toEqual({
      hotkey: 'Alt+Shift',
      paused: true,
    });
    expect(await p.calls()).toEqual([]);
    await p.close();
  }, 60_000);

  it('are saved as a patch through set_ui_settings inside the shell', async () => {
    const p = await harness.open('/index.html?view=fixture', {
      shell: {
        get_ui_settings: { ok: { hotkey: 'Alt+Shift' } },
        set_ui_settings: { ok: { hotkey: 'Alt+Shift', paused: true } },
      },
    });
    expect(await p.call(PREFS, 'getSettings')).toMatchObject({ hotkey: 'Alt+Shift', paused: false });
    expect(await p.call(PREFS, 'setSettings', { paused: true })).toMatchObject({ hotkey: 'Alt+Shift', paused: true });
    expect(await p.calls()).toEqual([
      { name: 'get_ui_settings', args: {} },
      { name: 'set_ui_settings', args: { patch: { paused: true } } },
    ]);
    expect(await p.page.evaluate(() => localStorage.getItem('zolt-ui-settings'))).toBeNull();
    await p.close();
  }, 60_000);
});

describe('fake shell', () => {
  it('delivers native events to the page and records what the page emits', async () => {
    const p = await harness.open('/index.html?view=fixture', { shell: {} });
    await p.page.waitForFunction(() => !!window.zoltFixture);
    await p.page.evaluate(() => window.zoltFixture!.listen('zolt://prefs'));
    await p.deliver('zolt://prefs', { paused: true });
    await p.deliver('zolt://other', 1);
    await expect
      .poll(() => p.page.evaluate(() => window.zoltFixture!.received))
      .toEqual([{ event: 'zolt://prefs', id: 1, payload: { paused: true } }]);
    await p.page.evaluate(() => window.zoltFixture!.emit('zolt://track', { event: 'talk_pressed' }));
    expect(await p.emitted()).toEqual([{ event: 'zolt://track', payload: { event: 'talk_pressed' } }]);
    expect(await p.page.evaluate(() => window.zoltFixture!.invoke('no_such_command'))).toEqual({
      error: 'command no_such_command not found',
    });
    await p.close();
  }, 60_000);
});

describe('platform texts in Chromium', () => {
  it.each([
    [false, ['Ctrl + Alt', 'Use two keys, like Ctrl + Alt.', 'The Windows key is reserved.', 'ms-settings:privacy-microphone']],
    [true, ['Option + Command', 'Use two keys, like Option + Command.', 'That shortcut is reserved.', 'x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone']],
  ])('mac %s', async (mac, expected) => {
    const p = await harness.open('/index.html?view=fixture', { mac });
    const texts = await p.page.evaluate(async () => {
      const prefs = await window.__zoltImport!('/src/lib/prefs.ts');
      const store = await window.__zoltImport!('/src/lib/preferences.ts');
      return [prefs.hotkeyLabel(''), prefs.validateHotkey('Alt'), prefs.validateHotkey('Win+Space'), store.MIC_SETTINGS_URL];
    });
    expect(texts).toEqual(expected);
    await p.close();
  }, 60_000);
});

describe('sounds in Chromium', () => {
  it('asks the shell for the native sound', async () => {
    const p = await harness.open('/index.html?view=fixture', { shell: { play_sound: { ok: null } } });
    await p.call('/src/lib/sounds.ts', 'playSound', 'listen-start');
    await expect.poll(() => p.calls()).toEqual([{ name: 'play_sound', args: { kind: 'pop' } }]);
    await p.close();
  }, 60_000);

  it('plays tones in a plain page only while the page switch is on', async () => {
    const p = await harness.open('/index.html?view=fixture');
    const played = await p.page.evaluate(async () => {
      const frequencies: number[] = [];
      const create = AudioContext.prototype.createOscillator;
      AudioContext.prototype.createOscillator = function () {
        const osc = create.call(this);
        const start = osc.start.bind(osc);
        osc.start = (when?: number) => (frequencies.push(osc.frequency.value), start(when));
        return osc;
      };
      const sounds = await window.__zoltImport!('/src/lib/sounds.ts');
      sounds.playSound('done', 0.5);
      sounds.setSoundsEnabled(false);
      sounds.playSound('listen-start', 0.5);
      return frequencies;
    });
    expect(played).toEqual([659, 988]);
    await p.close();
  }, 60_000);
});

describe('analytics in Chromium', () => {
  it('posts an allowed event to the ingest origin, which the harness answers', async () => {
    const p = await harness.open('/index.html?view=fixture');
    await p.page.evaluate(() =>
      localStorage.setItem('zolt-ui-settings', JSON.stringify({ installId: '0f8fad5b-d9cb-469f-a165-70867728950e' })),
    );
    await p.call('/src/lib/analytics.ts', 'track', 'settings_opened', { page: 'x'.repeat(60), secret: 's' });
    await p.call('/src/lib/analytics.ts', 'track', 'clipboard_read', {});
    await expect.poll(() => p.outside.length).toBe(1);
    const [request] = p.outside;
    expect(request.method).toBe('POST');
    expect(request.url).toBe(`${analyticsIngestOrigin}/i/v0/e/`);
    expect(JSON.parse(request.body!)).toMatchObject({
      event: 'settings_opened',
      distinct_id: 'anon-0f8fad5b-d9cb-469f-a165-70867728950e',
      properties: { page: 'x'.repeat(40), identified: false, os: 'windows' },
    });
    expect(JSON.parse(request.body!).properties).not.toHaveProperty('secret');
    await p.close();
  }, 60_000);
});
