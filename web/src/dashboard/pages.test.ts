import { describe, expect, it } from 'vitest';
import {
  agoText,
  appDisplayName,
  canSendSupport,
  initialPage,
  navTarget,
  shownBlockedApps,
  updateStatusText,
  withProgress,
} from './pages';

describe('pages and aliases', () => {
  it.each([
    ['Integrations', true, 'Connections'],
    ['About', false, 'Account'],
    ['Look', true, 'General'],
    ['Voice', false, 'Voice'],
    ['Home', false, 'General'],
    ['Nothing', true, 'Home'],
    ['Nothing', false, 'General'],
    [null, true, 'Home'],
  ])('page=%s keycap=%s opens %s', (query, keycap, want) => expect(initialPage(query, keycap)).toBe(want));

  it('settings-nav: Conversations focuses the history switch; Home and strangers are ignored', () => {
    expect(navTarget('Conversations')).toEqual({ page: 'Privacy', focusHistory: true });
    expect(navTarget('Account')).toEqual({ page: 'Account', focusHistory: false });
    expect(navTarget('Home')).toBeNull();
    expect(navTarget(7)).toBeNull();
  });
});

describe('blocked apps', () => {
  it('names apps by their program and leaves out the built-in blocks', () => {
    const entries = [
      { id: 1, kind: 'process', pattern: ' 1PASSWORD ' },
      { id: 2, kind: 'process', pattern: '/usr/lib/firefox/firefox' },
      { id: 3, kind: 'title', pattern: 'C:\\Apps\\Slack.EXE' },
      { id: 4, kind: 'url', pattern: 'bank.example' },
    ];
    expect(shownBlockedApps(entries).map((e) => appDisplayName(e.pattern))).toEqual(['Firefox', 'Slack']);
    expect(appDisplayName('/opt/')).toBe('App');
  });
});

describe('update row and times', () => {
  it.each([
    [{ kind: 'idle' }, 'Updates are signed by Zolt and install in a few seconds.'],
    [{ kind: 'downloading', version: '1.2.0', percent: 40 }, 'Downloading version 1.2.0 · 40%'],
    [{ kind: 'downloading' }, 'Downloading the update…'],
    [{ kind: 'ready', version: '1.2.0' }, 'Version 1.2.0 is ready. Restart Zolt to finish.'],
    [{ kind: 'error', message: 'offline' }, "Couldn't check: offline"],
  ] as const)('%j', (state, text) => expect(updateStatusText(state)).toBe(text));

  it('progress keeps the version it had and only moves a check or download', () => {
    expect(withProgress({ kind: 'downloading', version: '2.0.0' }, 50, 200)).toEqual({ kind: 'downloading', version: '2.0.0', percent: 25 });
    expect(withProgress({ kind: 'checking' }, 5)).toEqual({ kind: 'downloading', version: undefined, percent: undefined });
    expect(withProgress({ kind: 'latest' }, 5, 10)).toEqual({ kind: 'latest' });
  });

  it.each([
    [30, 'just now'],
    [90, '2 min ago'],
    [3 * 3600, '3 h ago'],
    [86400, '1 day ago'],
    [2 * 86400, '2 days ago'],
  ])('agoText %i s ago is %s', (seconds, text) => expect(agoText(1_000_000_000_000 - seconds * 1000, 1_000_000_000_000)).toBe(text));

  it('agoText shows a date after 30 days and never counts the future', () => {
    const now = Date.UTC(2026, 5, 30);
    expect(agoText(now - 45 * 86400_000, now, 'en-GB')).toBe('16 May 2026');
    expect(agoText(now + 5000, now)).toBe('just now');
  });

  it('a support message needs 10 characters', () => {
    expect(canSendSupport('123456789')).toBe(false);
    expect(canSendSupport(' 1234567890 ')).toBe(true);
  });
});
