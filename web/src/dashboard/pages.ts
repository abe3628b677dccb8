// The settings pages' plain rules: page names and aliases, the first page,
// blocked-app names, the update row's texts and relative times.
import type { IconName } from '../kit/Icon';

export type PageName = 'Home' | 'General' | 'Voice' | 'Privacy' | 'Connections' | 'Account';

export const NAV_PAGES: readonly PageName[] = ['General', 'Voice', 'Privacy', 'Connections', 'Account'];

export const pageList = (keycap: boolean): PageName[] => (keycap ? ['Home', ...NAV_PAGES] : [...NAV_PAGES]);

/** Older section names and the page that now shows them. */
export const pageAliases: Readonly<Record<string, PageName>> = {
  Look: 'General',
  Guides: 'General',
  Conversations: 'Privacy',
  Integrations: 'Connections',
  About: 'Account',
};

export const PAGE_INFO: Readonly<Record<PageName, { icon: IconName; subtitle: string }>> = {
  Home: { icon: 'spark', subtitle: 'Everything at a glance.' },
  General: { icon: 'general', subtitle: 'Make Zolt fit your day.' },
  Voice: { icon: 'voice', subtitle: 'Sound like yourself. Hear Zolt clearly.' },
  Privacy: { icon: 'privacy', subtitle: 'You decide what Zolt can see and keep.' },
  Connections: { icon: 'integrations', subtitle: 'Apps Zolt can use in the background.' },
  Account: { icon: 'about', subtitle: 'You, your data and this copy of Zolt.' },
};

export function initialPage(query: string | null, keycap: boolean): PageName {
  const pages = pageList(keycap);
  if (query && (pages as string[]).includes(query)) return query as PageName;
  if (query && Object.prototype.hasOwnProperty.call(pageAliases, query)) return pageAliases[query]!;
  return keycap ? 'Home' : 'General';
}

/** Where a "settings-nav" request leads, and whether the history switch takes the focus; null to ignore. */
export function navTarget(page: unknown): { page: PageName; focusHistory: boolean } | null {
  if (page === 'Conversations') return { page: 'Privacy', focusHistory: true };
  if (typeof page === 'string' && (NAV_PAGES as readonly string[]).includes(page)) return { page: page as PageName, focusHistory: false };
  return null;
}

// Covered by the fixed rows of the blocked-apps card.
const BUILT_IN_BLOCKS = new Set([
  '1password', 'bitwarden', 'keepass', 'lastpass', 'bank', 'paypal', 'wallet', 'inprivate', 'incognito', 'private browsing',
]);

export function appDisplayName(pattern: string): string {
  const last = (pattern.split(/[/\\]/).pop() ?? '').trim().replace(/\.exe$/i, '');
  return last ? last[0]!.toUpperCase() + last.slice(1) : 'App';
}

export const shownBlockedApps = <T extends { kind: string; pattern: string }>(entries: readonly T[]): T[] =>
  entries.filter((e) => (e.kind === 'process' || e.kind === 'title') && !BUILT_IN_BLOCKS.has(e.pattern.trim().toLowerCase()));

export type UpdateState =
  | { kind: 'idle' }
  | { kind: 'checking' }
  | { kind: 'latest' }
  | { kind: 'downloading'; version?: string; percent?: number }
  | { kind: 'ready'; version: string }
  | { kind: 'error'; message: string };

export function updateStatusText(s: UpdateState): string {
  switch (s.kind) {
    case 'idle':
      return 'Updates are signed by Zolt and install in a few seconds.';
    case 'checking':
      return 'Checking for updates…';
    case 'latest':
      return "You're on the latest version.";
    case 'downloading':
      return `Downloading ${s.version ? `version ${s.version}` : 'the update'}${s.percent !== undefined ? ` · ${s.percent}%` : '…'}`;
    case 'ready':
      return `Version ${s.version} is ready. Restart Zolt to finish.`;
    case 'error':
      return `Couldn't check: ${s.message}`;
  }
}

/** The row's state after a download progress report. */
export function withProgress(s: UpdateState, downloaded: number, total?: number): UpdateState {
  if (s.kind !== 'checking' && s.kind !== 'downloading') return s;
  const percent = total ? Math.round((downloaded / total) * 100) : undefined;
  return { kind: 'downloading', version: s.kind === 'downloading' ? s.version : undefined, percent };
}

/** "just now", "5 min ago", "3 h ago", "1 day ago", or a date past 30 days. */
export function agoText(at: number, now = Date.now(), locale?: string): string {
  const s = Math.max(0, Math.floor((now - at) / 1000));
  if (s < 60) return 'just now';
  if (s < 3600) return `${Math.round(s / 60)} min ago`;
  if (s < 86400) return `${Math.round(s / 3600)} h ago`;
  const d = Math.round(s / 86400);
  if (d < 30) return `${d} day${d === 1 ? '' : 's'} ago`;
  return new Date(at).toLocaleDateString(locale, { day: 'numeric', month: 'short', year: 'numeric' });
}

export const SUPPORT_MIN = 10;
export const SUPPORT_MAX = 5000;
export const canSendSupport = (message: string): boolean => message.trim().length >= SUPPORT_MIN;
