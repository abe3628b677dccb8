import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { analyticsIngestOrigin, analyticsProjectKey } from '../generated/config';
import { DEFAULTS, type UiSettings } from './preferences';
import { allowedProps, eventBody, EVENTS, isKnownEvent, isReportedSetting, setAnalyticsUser, track } from './analytics';

const INSTALL = '0f8fad5b-d9cb-469f-a165-70867728950e';
const NOW = new Date(Date.UTC(2026, 11, 17, 9, 30, 5, 42));

const settings = (over: Record<string, unknown>): UiSettings => ({ ...DEFAULTS, ...over }) as UiSettings;
const context = (over: Record<string, unknown>, user?: string | null) => ({
  settings: settings({ installId: INSTALL, ...over }),
  userId: async () => user,
  now: NOW,
  mac: false,
});

describe('who an event is sent as', () => {
  // [analytics, analyticsAnonymous, signed-in user, expected distinct_id or null for nothing sent]
  it.each([
    [false, false, 'user-1', null],
    [undefined, false, undefined, null],
    [false, undefined, 'user-1', `anon-${INSTALL}`],
    [false, true, 'user-1', `anon-${INSTALL}`],
    ['yes', true, 'user-1', `anon-${INSTALL}`],
    [true, undefined, undefined, `anon-${INSTALL}`],
    [true, false, null, `anon-${INSTALL}`],
    [true, false, 'user-1', 'user-1'],
    [true, true, 'user-1', 'user-1'],
  ])('analytics %j, anonymous %j, user %j -> %j', async (analytics, anonymous, user, distinct) => {
    const body = await eventBody('talk_pressed', {}, context({ analytics, analyticsAnonymous: anonymous }, user));
    if (distinct === null) return expect(body).toBeNull();
    const named = distinct === 'user-1';
    expect(body).toEqual({
      api_key: analyticsProjectKey,
      event: 'talk_pressed',
      distinct_id: distinct,
      properties: { $lib: 'zolt-desktop', identified: named, $process_person_profile: named, os: 'windows' },
      timestamp: '2026-12-17T09:30:05.042Z',
    });
    expect(Object.keys(body!.properties)).toEqual(['$lib', 'identified', '$process_person_profile', 'os']);
  });

  it('does not ask for the account unless identified, and survives a failing lookup', async () => {
    const userId = vi.fn(async () => 'user-1');
    await eventBody('talk_pressed', {}, { ...context({ analytics: false }), userId });
    expect(userId).not.toHaveBeenCalled();
    const failing = { ...context({ analytics: true }), userId: () => Promise.reject(new Error('no session')) };
    expect((await eventBody('talk_pressed', {}, failing))!.distinct_id).toBe(`anon-${INSTALL}`);
  });

  it.each([undefined, 'short', 42, `${INSTALL}x`, INSTALL.replace('0', 'g')])(
    'makes a fresh anonymous id per event for install id %j',
    async (installId) => {
      const ids = new Set<string>();
      for (let k = 0; k < 3; k++) ids.add((await eventBody('talk_pressed', {}, context({ installId })))!.distinct_id);
      expect(ids.size).toBe(3);
      for (const id of ids) expect(id).toMatch(/^anon-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    },
  );

  it('keeps a well-formed install id in either case', async () => {
    const upper = INSTALL.toUpperCase();
    expect((await eventBody('talk_pressed', {}, context({ installId: upper })))!.distinct_id).toBe(`anon-${upper}`);
  });

  it('names the platform', async () => {
    const body = await eventBody('talk_pressed', {}, { ...context({}), mac: true });
    expect(body!.properties.os).toBe('mac');
  });
});

describe('property filter', () => {
  const forty = 'a'.repeat(40);
  it.each<[string, Record<string, unknown>, Record<string, unknown>]>([
    ['settings_opened', { page: 'p'.repeat(60) }, { page: 'p'.repeat(40) }],
    ['settings_opened', { page: 'Privacy & data', other: 1 }, { page: 'Privacy & data' }],
    ['settings_opened', { page: '🎉'.repeat(45) }, { page: '🎉'.repeat(40) }],
    ['setup_step', { step: 'mic_check-2' }, { step: 'mic_check-2' }],
    ['setup_step', { step: 'Mic' }, {}],
    ['setup_step', { step: 'mic check' }, {}],
    ['setup_step', { step: '' }, {}],
    ['tour_step', { step: forty }, { step: forty }],
    ['tour_step', { step: forty + 'a' }, {}],
    ['tour_step', { step: 3 }, { step: 3 }],
    ['question_problem', { reason: 'no_mic', step: 'x' }, { reason: 'no_mic' }],
    ['setting_changed', { value: true, setting: 'captions' }, { setting: 'captions', value: true }],
    ['setting_changed', { setting: 'theme', value: 'a much longer value than forty characters, surely' }, { setting: 'theme', value: 'a much longer value than forty character' }],
    ['setting_changed', { setting: 'x', value: null }, { setting: 'x', value: null }],
    ['talk_pressed', { anything: 'at all' }, {}],
    ['not_an_event', { page: 'x' }, {}],
  ])('%s %j -> %j', (event, props, expected) => {
    const out = allowedProps(event, props);
    expect(out).toEqual(expected);
    expect(Object.keys(out)).toEqual(Object.keys(expected));
  });
});

describe('event and setting lists', () => {
  it('knows exactly the ten events', () => {
    expect(Object.keys(EVENTS).sort()).toEqual(
      ['data_exported', 'history_opened', 'onboarding_finished', 'question_problem', 'setting_changed', 'settings_opened',
        'setup_step', 'signed_in', 'talk_pressed', 'tour_step'],
    );
    for (const name of ['toString', 'constructor', '__proto__', 'Talk_pressed', '', null, 7]) expect(isKnownEvent(name)).toBe(false);
  });

  it('reports exactly the twelve settings', () => {
    const keys = [...Object.keys(DEFAULTS), 'historyEnabled', 'denylist', 'installId'];
    expect(keys.filter(isReportedSetting).sort()).toEqual(
      ['allowActions', 'allowCodeEdits', 'allowFiles', 'buddySize', 'captions', 'captureScope', 'historyEnabled',
        'muteVoice', 'pauseOnLock', 'reduceMotion', 'showPointers', 'theme'],
    );
  });
});

describe('track', () => {
  const fetch = vi.fn(async () => new Response(null, { status: 200 }));
  beforeEach(() => {
    vi.stubGlobal('fetch', fetch);
    localStorage.setItem('zolt-ui-settings', JSON.stringify({ installId: INSTALL }));
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    fetch.mockClear();
    localStorage.clear();
    setAnalyticsUser(async () => undefined);
  });

  it('posts one keep-alive JSON request to the configured ingest origin', async () => {
    await track('settings_opened', { page: 'general' });
    expect(fetch).toHaveBeenCalledTimes(1);
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe(`${analyticsIngestOrigin}/i/v0/e/`);
    expect(init).toMatchObject({ method: 'POST', headers: { 'content-type': 'application/json' }, keepalive: true });
    expect(JSON.parse(init.body as string)).toMatchObject({
      event: 'settings_opened',
      distinct_id: `anon-${INSTALL}`,
      properties: { page: 'general', identified: false },
    });
  });

  it('sends as the signed-in account when the user chose identified analytics', async () => {
    localStorage.setItem('zolt-ui-settings', JSON.stringify({ installId: INSTALL, analytics: true }));
    setAnalyticsUser(async () => 'user-7');
    await track('data_exported');
    const [, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(JSON.parse(init.body as string)).toMatchObject({ distinct_id: 'user-7', properties: { identified: true } });
  });

  it('sends nothing for unknown events or when the user said no', async () => {
    // @ts-expect-error an event outside the catalogue does not type-check either
    await track('page_viewed', { page: 'x' });
    localStorage.setItem('zolt-ui-settings', JSON.stringify({ analytics: false, analyticsAnonymous: false }));
    await track('talk_pressed');
    expect(fetch).not.toHaveBeenCalled();
  });

  it('never fails to its caller', async () => {
    fetch.mockRejectedValueOnce(new TypeError('Failed to fetch'));
    await expect(track('talk_pressed')).resolves.toBeUndefined();
    fetch.mockResolvedValueOnce(new Response('nope', { status: 500 }));
    await expect(track('talk_pressed')).resolves.toBeUndefined();
  });
});
