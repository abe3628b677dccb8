// The dashboard's backend client (serverJson and the support and
// connected-apps requests) and the account functions over the hosted sign-in
// service.
import type { Session, SupabaseClient } from '@supabase/supabase-js';
import { authAnonKey, devBackendUrl, siteUrl } from '../generated/config';
import { inShell, invokeCommand, urlParams } from './bridge';
import { isMac, thisMachineText } from './platform';
import { openExternal } from './preferences';
import { REQUEST_TIME_LIMIT_MS, requestJson, segment, setAccessTokenSource, type RequestOptions } from './request';

export type Connection = {
  id: string;
  name?: string;
  provider: string;
  providerName?: string;
  available: boolean;
  connected: boolean;
  account?: string;
  connectedAt?: number;
  consentAt?: unknown;
  lastUsed?: { what: string; at: number };
  revocable: boolean;
};

export type RevokeResult = { connections: Connection[]; revoked: boolean; removed: boolean; manageUrl?: string };

export type LocationChoice = 'ask' | 'always' | 'never';
export type LocationPref = { choice: LocationChoice };

export type SupportRequest = {
  kind: 'support' | 'problem';
  topic: string;
  message: string;
  details?: Record<string, unknown>;
};

// No status means no answer came at all (the time limit).
const serverFallback = (status: number): string =>
  status === 0 ? "Couldn't reach the Zolt server." : `Server said ${status}`;

/** A backend request for the dashboard; fails with the server's text or "Server said {status}". */
export function serverJson<T = Record<string, unknown>>(path: string, options: RequestOptions = {}): Promise<T> {
  return requestJson<T>(path, options, serverFallback);
}

export async function sendSupport(request: SupportRequest): Promise<void> {
  await serverJson('/v1/support', { method: 'POST', body: request });
}

export async function getConnections(): Promise<Connection[]> {
  const answer = await serverJson<{ connections?: unknown }>('/v1/connections');
  return Array.isArray(answer.connections) ? (answer.connections as Connection[]) : [];
}

/** Asks for the app's consent page and opens it in the user's browser; only an https page is opened. */
export async function beginConnection(id: string): Promise<void> {
  const answer = await serverJson<{ url?: unknown }>(`/v1/connections/${segment(id)}/oauth`, {
    method: 'POST',
    body: { consent: true },
  });
  if (typeof answer.url !== 'string' || !answer.url.startsWith('https://')) {
    throw new Error("That sign-in link doesn't look right.");
  }
  await openExternal(answer.url);
}

export function revokeConnection(id: string): Promise<RevokeResult> {
  return serverJson<RevokeResult>(`/v1/connections/${segment(id)}`, { method: 'DELETE' });
}

/** The stored location preference; "ask" when the answer lacks it. */
export async function getLocationPref(): Promise<LocationPref> {
  const answer = await serverJson<{ choice?: unknown }>('/v1/prefs/location');
  const choice = answer.choice;
  return { choice: choice === 'always' || choice === 'never' || choice === 'ask' ? choice : 'ask' };
}

export async function setLocationPref(pref: LocationPref): Promise<void> {
  await serverJson('/v1/prefs/location', { method: 'POST', body: pref });
}

/** Wipes the account's server data before deletion; its failure is ignored. */
export async function wipeAccount(): Promise<void> {
  await serverJson('/v1/account/wipe', { method: 'POST' }).catch(() => undefined);
}

// ---------------------------------------------------------------------------
// Accounts

export type PublicAuthConfig = { url: string; anonKey: string; siteUrl: string; authCallbackUrl: string };
export type AuthCallbackLink = {
  code: string;
  tokenHash: string;
  type: string;
  accessToken: string;
  refreshToken: string;
  flowId: string;
};
export type AccountSummary = { email: string; name: string; verified: boolean };
export type AccountResult = { needsVerify: boolean; email: string };

export const DELETE_CONFIRM = 'delete my account';
export const PENDING_LINK_KEY = 'zolt.auth.pending';
export const PENDING_LINK_MS = 86_400_000;
const PROFILE_NAME_WAIT_MS = 4000;
export const SIGN_OUT_WAIT_MS = 2500;

const LINK_FAILED = "That link didn't work. Ask for a new one.";
const DEVICE_LABEL = isMac ? 'Mac' : 'Linux PC';
const DISPOSABLE_DOMAINS = new Set([
  'mailinator.com',
  'guerrillamail.com',
  '10minutemail.com',
  'tempmail.com',
  'yopmail.com',
]);

/** Only the dashboard window keeps a session and refreshes it; the others ask the native side. */
export const isDashboard = (): boolean => {
  const view = urlParams().get('view');
  return view === null || view === 'dashboard';
};

// Development builds and plain browsers name the dev server, as they do for the backend.
const builtinAuthConfig = (): PublicAuthConfig => ({
  url: devBackendUrl,
  anonKey: authAnonKey,
  siteUrl,
  authCallbackUrl: siteUrl + '/auth/callback',
});

let authConfig: Promise<PublicAuthConfig> | undefined;

/** The hosted project's public settings, read once per window. */
export function publicAuth(): Promise<PublicAuthConfig> {
  authConfig ??= (async () => {
    if (!inShell) return builtinAuthConfig();
    const answer = await invokeCommand<Partial<PublicAuthConfig> | null>('public_supabase_config');
    const text = (v: unknown) => (typeof v === 'string' ? v : '');
    return {
      url: text(answer?.url),
      anonKey: text(answer?.anonKey),
      siteUrl: text(answer?.siteUrl),
      authCallbackUrl: text(answer?.authCallbackUrl),
    };
  })();
  authConfig.catch(() => (authConfig = undefined));
  return authConfig;
}

// Outside the shell the session lives in this page only.
const memoryStore = new Map<string, string>();

/** Where the sign-in library keeps its session and verifiers: the native sealed store (a map outside the shell). */
export const authSessionStore = {
  async getItem(key: string): Promise<string | null> {
    if (!inShell) return memoryStore.get(key) ?? null;
    const value = await invokeCommand<unknown>('auth_session_get', { key });
    return typeof value === 'string' ? value : null;
  },
  async setItem(key: string, value: string): Promise<void> {
    if (!inShell) {
      memoryStore.set(key, value);
      return;
    }
    await invokeCommand('auth_session_set', { key, value });
  },
  async removeItem(key: string): Promise<void> {
    if (!inShell) {
      memoryStore.delete(key);
      return;
    }
    await invokeCommand('auth_session_remove', { key });
  },
};

// A sign-out against a hung service must not hold the library's lock for
// good, so its request ends when the wait for it does.
function timedFetch(input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
  const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
  const limit = url.includes('/auth/v1/logout') ? SIGN_OUT_WAIT_MS : REQUEST_TIME_LIMIT_MS;
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), limit);
  init?.signal?.addEventListener('abort', () => abort.abort());
  return fetch(input, { ...init, signal: abort.signal }).finally(() => clearTimeout(timer));
}

let client: Promise<SupabaseClient> | undefined;
let lastHanded: string | null | undefined;
let signingOut = false;

/** The token the native side should hold: a confirmed user's, unless signing out. */
function handOffToken(session: Session | null): void {
  if (!inShell) return;
  const token = session && session.user?.email_confirmed_at && !signingOut ? session.access_token : null;
  if (token === lastHanded) return;
  lastHanded = token;
  void (async () => {
    await invokeCommand('set_auth_token', { token }).catch(() => undefined);
    await invokeCommand('set_companion_enabled', { enabled: token !== null }).catch(() => undefined);
  })();
}

// The one refresher. The library's own refreshing is off: it pauses in hidden
// pages, and the dashboard is hidden most of the time. The dashboard refreshes
// ahead of each expiry on its own timer; every other window only asks the
// native side for the token the dashboard handed over.
const REFRESH_LEAD_MS = 120_000;
const REFRESH_RETRY_MS = 5000;
let refreshTimer: ReturnType<typeof setTimeout> | undefined;

/** When to refresh a session that expires at `expiresAt` (ms) and lasts `lifetime` ms. */
export function refreshDelay(expiresAt: number, lifetime: number, now: number): number {
  const lead = Math.min(REFRESH_LEAD_MS, lifetime / 3);
  return Math.max(0, expiresAt - lead - now);
}

function scheduleRefresh(sb: SupabaseClient, session: Session | null, delay?: number): void {
  clearTimeout(refreshTimer);
  refreshTimer = undefined;
  if (!session?.expires_at || !session.refresh_token) return;
  const expiresAt = session.expires_at * 1000;
  const lifetime = (session.expires_in ?? 3600) * 1000;
  refreshTimer = setTimeout(async () => {
    const { error } = await sb.auth.refreshSession().catch((e: unknown) => ({ error: e }));
    // A success arrives as a state change and schedules the next one.
    if (!error) return;
    const { data } = await sb.auth.getSession().catch(() => ({ data: { session: null } }));
    const left = data.session?.expires_at ? data.session.expires_at * 1000 - Date.now() : 0;
    if (data.session && left > 0) scheduleRefresh(sb, data.session, Math.min(REFRESH_RETRY_MS, left / 2));
  }, delay ?? refreshDelay(expiresAt, lifetime, Date.now()));
}

/** The sign-in library's client of this window; the dashboard's only. */
export function authClient(): Promise<SupabaseClient> {
  client ??= (async () => {
    if (!isDashboard()) throw new Error('Accounts are kept by the dashboard window.');
    const config = await publicAuth();
    if (!config.url || !config.anonKey)
      throw new Error('Add the Supabase URL and anon key in $XDG_CONFIG_HOME/ZOLT/supabase.json.');
    const { createClient } = await import('@supabase/supabase-js');
    const sb = createClient(config.url, config.anonKey, {
      auth: {
        storage: authSessionStore,
        persistSession: true,
        detectSessionInUrl: false,
        flowType: 'pkce',
        autoRefreshToken: false,
      },
      global: { fetch: timedFetch },
    });
    sb.auth.onAuthStateChange((_event, session) => {
      handOffToken(session);
      scheduleRefresh(sb, session);
    });
    const { data } = await sb.auth.getSession().catch(() => ({ data: { session: null } }));
    handOffToken(data.session);
    scheduleRefresh(sb, data.session);
    return sb;
  })();
  client.catch(() => (client = undefined));
  return client;
}

if (typeof window !== 'undefined' && isDashboard()) {
  // The dashboard's requests carry its own session's token.
  setAccessTokenSource(async () => {
    const sb = await authClient();
    return (await sb.auth.getSession()).data.session?.access_token ?? '';
  });
}

/** Strips markup characters and runs of white space; at most 80 characters. */
export function cleanName(name: string): string {
  return Array.from(name.replace(/[<>&"'`]/g, '').replace(/\s+/g, ' ').trim())
    .slice(0, 80)
    .join('');
}

const metadataName = (meta: unknown): string => {
  const name = (meta as { display_name?: unknown } | null | undefined)?.display_name;
  return typeof name === 'string' ? name : '';
};

export function isDisposableEmail(email: string): boolean {
  const address = email.trim().toLowerCase();
  const at = address.indexOf('@');
  return at >= 0 && DISPOSABLE_DOMAINS.has(address.slice(at + 1));
}

async function rememberPendingLink(email: string): Promise<void> {
  const value = JSON.stringify({ email: email.trim().toLowerCase(), at: Date.now() });
  await authSessionStore.setItem(PENDING_LINK_KEY, value).catch(() => undefined);
}

/** The address a link was asked for within the last 24 hours, or null. */
export async function readPendingLink(now = Date.now()): Promise<string | null> {
  try {
    const text = await authSessionStore.getItem(PENDING_LINK_KEY);
    if (!text) return null;
    const record = JSON.parse(text) as { email?: unknown; at?: unknown };
    if (typeof record.email !== 'string' || !record.email || typeof record.at !== 'number') return null;
    return now - record.at > PENDING_LINK_MS ? null : record.email;
  } catch {
    return null;
  }
}

type ErrorLike = { code?: unknown; message?: unknown } | null | undefined;
const codeAndMessage = (error: ErrorLike): string =>
  `${typeof error?.code === 'string' ? error.code : ''} ${typeof error?.message === 'string' ? error.message : ''}`.toLowerCase();

export function rateLimitText(message: string): string | null {
  const m = message.toLowerCase();
  if (m.includes('over_email_send_rate_limit') || (m.includes('email') && (m.includes('rate') || m.includes('limit'))))
    return 'Confirmation emails are paused for a bit. If this address is already confirmed, sign in with its password.';
  if (m.includes('rate') || m.includes('too many')) return 'Too many tries. Wait a minute.';
  return null;
}

export function existingAccountText(codeMessage: string): string | null {
  const m = codeMessage.toLowerCase();
  return ['already registered', 'already been registered', 'user_already_exists', 'email_exists'].some((w) => m.includes(w))
    ? 'That email already has an account. Sign in.'
    : null;
}

export function signInErrorText(codeMessage: string): string {
  const m = codeMessage.toLowerCase();
  if (m.includes('rate') || m.includes('too many')) return 'Too many tries. Wait a minute.';
  if (['not confirmed', 'not verified', 'email_not_confirmed'].some((w) => m.includes(w))) return 'That email is not confirmed yet.';
  if (m.includes('fetch') || m.includes('network')) return "Couldn't reach the account service.";
  return "That email or password didn't work.";
}

async function readProfileName(sb: SupabaseClient, userId: string): Promise<string> {
  const read = (async () => {
    const { data, error } = await sb.from('profiles').select('display_name').eq('id', userId).limit(1);
    const value = !error && Array.isArray(data) ? (data[0] as { display_name?: unknown } | undefined)?.display_name : undefined;
    return typeof value === 'string' ? cleanName(value) : '';
  })().catch(() => '');
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<string>((resolve) => (timer = setTimeout(() => resolve(''), PROFILE_NAME_WAIT_MS)));
  return Promise.race([read, late]).finally(() => clearTimeout(timer));
}

async function writeProfileName(sb: SupabaseClient, userId: string, name: string): Promise<void> {
  if (!name) return;
  await Promise.resolve(sb.from('profiles').update({ display_name: name }).eq('id', userId)).catch(() => undefined);
}

async function registerDevice(sb: SupabaseClient): Promise<void> {
  await Promise.resolve(sb.rpc('register_device', { device_label: DEVICE_LABEL })).catch(() => undefined);
}

export async function signUpAccount(email: string, password: string, name: string): Promise<AccountResult> {
  if (isDisposableEmail(email)) throw new Error('Use a regular email address.');
  const sb = await authClient();
  const { authCallbackUrl } = await publicAuth();
  await rememberPendingLink(email);
  const address = email.trim();
  const clean = cleanName(name);
  const { data, error } = await sb.auth.signUp({
    email: address,
    password,
    options: { emailRedirectTo: authCallbackUrl, ...(clean ? { data: { display_name: clean } } : {}) },
  });
  if (error) {
    const cm = codeAndMessage(error);
    const text = existingAccountText(cm) ?? rateLimitText(cm);
    if (text) throw new Error(text);
    throw new Error(cm.includes('password') ? 'Use at least 12 characters.' : "Couldn't create that account.");
  }
  if (data.user && Array.isArray(data.user.identities) && data.user.identities.length === 0)
    throw new Error('That email already has an account. Sign in.');
  if (data.session && data.user) {
    signingOut = false;
    await writeProfileName(sb, data.user.id, clean);
    await registerDevice(sb);
  }
  return { needsVerify: !data.session, email: address };
}

export async function signInAccount(email: string, password: string): Promise<AccountResult> {
  const sb = await authClient();
  const address = email.trim();
  const { data, error } = await sb.auth.signInWithPassword({ email: address, password });
  if (error || !data.user) {
    const cm = codeAndMessage(error);
    if (['email_not_confirmed', 'not confirmed', 'not verified'].some((w) => cm.includes(w)))
      return { needsVerify: true, email: address };
    throw new Error(signInErrorText(cm));
  }
  signingOut = false;
  if (data.session) {
    handOffToken(data.session);
    await writeProfileName(sb, data.user.id, cleanName(metadataName(data.user.user_metadata)));
    await registerDevice(sb);
  }
  return { needsVerify: !data.user.email_confirmed_at, email: data.user.email ?? address };
}

export async function sendPasswordReset(email: string): Promise<void> {
  const sb = await authClient();
  const { authCallbackUrl } = await publicAuth();
  await rememberPendingLink(email);
  const { error } = await sb.auth.resetPasswordForEmail(email.trim(), { redirectTo: authCallbackUrl });
  // Whether the address has an account is not told.
  const text = error ? rateLimitText(codeAndMessage(error)) : null;
  if (text) throw new Error(text);
}

export async function resendVerification(email: string): Promise<void> {
  const sb = await authClient();
  const { authCallbackUrl } = await publicAuth();
  await rememberPendingLink(email);
  const { error } = await sb.auth.resend({ type: 'signup', email: email.trim(), options: { emailRedirectTo: authCallbackUrl } });
  if (error) throw new Error(rateLimitText(codeAndMessage(error)) ?? "Couldn't send that email.");
}

const MAX_LINK_VALUE = 2048;
const FLOW_ID = /^[A-Za-z0-9_-]{8,64}$/;

/** A sign-in link of this app (its scheme or the web site's callback page), or null. */
export function parseAuthCallback(text: string, site: string): AuthCallbackLink | null {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  let siteHost = '';
  try {
    siteHost = new URL(site).hostname.replace(/^www\./, '');
  } catch {
    // No site: only the app's own scheme is a link.
  }
  const ours = url.protocol === 'zolt:' && url.hostname === 'auth' && url.pathname === '/callback';
  const onSite =
    url.protocol === 'https:' &&
    siteHost !== '' &&
    (url.hostname === siteHost || url.hostname === 'www.' + siteHost) &&
    url.pathname === '/auth/callback';
  if (!ours && !onSite) return null;
  const value = (name: string) => {
    const v = (url.searchParams.get(name) ?? '').trim();
    return v.length > MAX_LINK_VALUE ? '' : v;
  };
  const flow = (url.searchParams.get('sb_flow_id') ?? '').trim();
  const link: AuthCallbackLink = {
    code: value('code'),
    tokenHash: value('token_hash'),
    type: value('type'),
    accessToken: value('access_token'),
    refreshToken: value('refresh_token'),
    flowId: FLOW_ID.test(flow) ? flow : '',
  };
  if (!link.code && !link.tokenHash && !(link.accessToken && link.refreshToken)) return null;
  return link;
}

export const callbackKind = (link: AuthCallbackLink | null): 'recovery' | 'verify' =>
  link?.type === 'recovery' ? 'recovery' : 'verify';

/** Turns a sign-in link into a session; null when the text is no sign-in link. */
export async function applyAuthCallback(text: string): Promise<AuthCallbackLink | null> {
  const link = parseAuthCallback(text, (await publicAuth()).siteUrl);
  if (!link) return null;
  const sb = await authClient();
  const bothTokens = Boolean(link.accessToken && link.refreshToken);
  let pending: string | null = null;
  // A code carries its own proof (its verifier is stored here); the others must have been asked for here.
  if (bothTokens || link.tokenHash) {
    pending = await readPendingLink();
    if (!pending) throw new Error(`That link wasn't asked for on ${thisMachineText}. Ask for a new one from Zolt.`);
  }
  if (bothTokens) {
    const { error } = await sb.auth.setSession({ access_token: link.accessToken, refresh_token: link.refreshToken });
    if (error) throw new Error(LINK_FAILED);
  } else if (link.tokenHash) {
    const { error } = await sb.auth.verifyOtp({
      token_hash: link.tokenHash,
      type: link.type === 'recovery' ? 'recovery' : 'signup',
    });
    if (error) throw new Error(LINK_FAILED);
  } else {
    // The library's exchange takes only the code; the flow id is matched by the stored verifier.
    const { data, error } = await sb.auth.exchangeCodeForSession(link.code);
    if (!error) {
      if ((data as { redirectType?: unknown }).redirectType === 'recovery') link.type = 'recovery';
    } else {
      // A link opened twice: the first opening already signed in.
      const { data: now } = await sb.auth.getSession().catch(() => ({ data: { session: null } }));
      if (!now.session?.user) throw new Error(LINK_FAILED);
    }
  }
  if (pending) {
    const { data } = await sb.auth.getSession();
    const email = (data.session?.user.email ?? '').toLowerCase();
    if (email !== pending) {
      await sb.auth.signOut({ scope: 'local' }).catch(() => undefined);
      throw new Error('That link was for a different account.');
    }
  }
  await authSessionStore.removeItem(PENDING_LINK_KEY).catch(() => undefined);
  signingOut = false;
  const { data } = await sb.auth.getSession().catch(() => ({ data: { session: null } }));
  handOffToken(data.session);
  await registerDevice(sb);
  return link;
}

/** The signed-in account, or null (nobody, signing out, or any failure). */
export async function currentAccount(): Promise<AccountSummary | null> {
  if (signingOut) return null;
  try {
    const sb = await authClient();
    const { data, error } = await sb.auth.getSession();
    const user = data.session?.user;
    if (error || !user) return null;
    const fromMeta = cleanName(metadataName(user.user_metadata));
    const fromProfile = await readProfileName(sb, user.id);
    if (!fromProfile && fromMeta) void writeProfileName(sb, user.id, fromMeta);
    if (signingOut) return null;
    return { email: user.email ?? '', name: fromProfile || fromMeta, verified: Boolean(user.email_confirmed_at) };
  } catch {
    return null;
  }
}

export async function recheckVerified(): Promise<boolean> {
  try {
    const sb = await authClient();
    const { data } = await sb.auth.getSession();
    if (!data.session) return false;
    if (data.session.user.email_confirmed_at) return true;
    const refreshed = await sb.auth.refreshSession();
    return Boolean(refreshed.data.user?.email_confirmed_at);
  } catch {
    return false;
  }
}

export async function saveAccountName(name: string): Promise<string> {
  const clean = cleanName(name);
  if (!clean) throw new Error('Add your name.');
  const sb = await authClient();
  const { data, error } = await sb.auth.updateUser({ data: { display_name: clean } });
  if (error || !data.user) throw new Error("Couldn't save that name.");
  await writeProfileName(sb, data.user.id, clean);
  return clean;
}

export async function setNewPassword(password: string): Promise<void> {
  const sb = await authClient();
  const { error } = await sb.auth.updateUser({ password });
  if (error) throw new Error("Couldn't set that password. Ask for a new link.");
  await sb.auth.signOut({ scope: 'others' }).catch(() => undefined);
}

export async function signOutAccount(): Promise<void> {
  signingOut = true;
  handOffToken(null);
  const sb = await authClient().catch(() => undefined);
  if (sb) {
    let timer: ReturnType<typeof setTimeout> | undefined;
    await Promise.race([
      sb.auth.signOut({ scope: 'local' }).catch(() => undefined),
      new Promise((resolve) => (timer = setTimeout(resolve, SIGN_OUT_WAIT_MS))),
    ]).finally(() => clearTimeout(timer));
  }
  clearTimeout(refreshTimer);
  if (!inShell) {
    memoryStore.clear();
    return;
  }
  await invokeCommand('clear_auth_session').catch(() => undefined);
}

export async function setCompanionEnabled(enabled: boolean): Promise<void> {
  if (!inShell) return;
  await invokeCommand('set_companion_enabled', { enabled });
}

export async function deleteAccount(confirmation: string): Promise<void> {
  const sb = await authClient();
  const { data } = await sb.auth.getSession();
  const token = data.session?.access_token;
  if (!token) throw new Error('Sign in again, then delete your account.');
  if (confirmation.trim().toLowerCase() !== DELETE_CONFIRM) throw new Error(`Type "${DELETE_CONFIRM}" to confirm.`);
  // The server's copy goes first: once the account is gone nobody can ask for it.
  await wipeAccount();
  const config = await publicAuth();
  const failed = 'Your account couldn\'t be deleted. Try again.';
  let status = 0;
  let body: Record<string, unknown> = {};
  try {
    const response = await timedFetch(config.url + '/functions/v1/delete-account', {
      method: 'POST',
      headers: { authorization: `Bearer ${token}`, apikey: config.anonKey, 'content-type': 'application/json' },
      body: JSON.stringify({ confirm: confirmation }),
    });
    status = response.status;
    const parsed: unknown = await response.json().catch(() => ({}));
    if (parsed && typeof parsed === 'object') body = parsed as Record<string, unknown>;
  } catch {
    throw new Error(failed);
  }
  if (status < 200 || status > 299 || body.deleted !== true)
    throw new Error(typeof body.error === 'string' && body.error ? body.error : failed);
  await sb.auth.signOut({ scope: 'local' }).catch(() => undefined);
  if (inShell) await invokeCommand('wipe_local_data').catch(() => undefined);
}

const UNREACHABLE_PART = "Couldn't reach the Zolt server for this part.";

/** Gathers everything the account holds and has the native side write it to a file; answers the file's path. */
export async function exportMyData(): Promise<string> {
  const sb = await authClient();
  const { data } = await sb.auth.getSession();
  const user = data.session?.user;
  const rowsOf = async (table: string, column: string): Promise<unknown[]> => {
    if (!user) return [];
    const { data: rows } = await sb.from(table).select('*').eq(column, user.id);
    return Array.isArray(rows) ? rows : [];
  };
  let account: Record<string, unknown> = {};
  if (user) {
    const connections = getConnections().then(
      (list) =>
        list
          .filter((c) => c.connected)
          .map((c) => ({
            name: c.name,
            signInWith: c.providerName,
            account: c.account,
            connectedAt: c.connectedAt,
            consentAt: c.consentAt,
            lastUsed: c.lastUsed,
          })),
      () => UNREACHABLE_PART,
    );
    const jobs = serverJson<{ jobs?: unknown }>('/v1/jobs').then((a) => a.jobs ?? [], () => UNREACHABLE_PART);
    account = {
      id: user.id,
      email: user.email,
      createdAt: user.created_at,
      lastSignIn: user.last_sign_in_at,
      profile: await rowsOf('profiles', 'id'),
      devices: await rowsOf('devices', 'user_id'),
      settings: await rowsOf('user_settings', 'user_id'),
      connectedApps: await connections,
      jobs: await jobs,
    };
  }
  if (!inShell) throw new Error(`Open Zolt on ${isMac ? 'your Mac' : 'your computer'} to download your data.`);
  return invokeCommand<string>('export_my_data', { account });
}
