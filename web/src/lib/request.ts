// The one request core behind the backend's two JSON functions (jobsJson and
// serverJson): headers, base address, time limit and error mapping. The twins
// differ only in the text shown when the server gives no reason of its own.
import { inShell, invokeCommand } from './bridge';
import { devBackendUrl } from '../generated/config';

export type RequestOptions = { method?: 'GET' | 'POST' | 'DELETE'; body?: unknown };

/** Text shown when a request fails without an "error" text from the server; status 0 for no answer. */
export type FallbackText = (status: number) => string;

/** A request unanswered this long fails: a hung server must not keep a view busy for good. */
export const REQUEST_TIME_LIMIT_MS = 30_000;

type TokenSource = () => Promise<string | null | undefined>;

// Inside the shell the main process holds the signed-in user's token; the
// accounts front end replaces this source with its own session.
let tokenSource: TokenSource = () =>
  inShell ? invokeCommand<string | null>('auth_token') : Promise.resolve('');

/** Replaces where the access token comes from (the accounts front end's session). */
export function setAccessTokenSource(source: TokenSource): void {
  tokenSource = source;
}

/** The signed-in user's access token, or "" when there is none or reading it fails in any way. */
export async function currentAccessToken(): Promise<string> {
  try {
    const token = await tokenSource();
    return typeof token === 'string' ? token : '';
  } catch {
    return '';
  }
}

/** The user id (the "sub" claim) of an access token, or undefined when it is none. */
export function tokenSubject(token: string): string | undefined {
  const body = token.split('.')[1];
  if (!body) return undefined;
  try {
    const json = atob(body.replace(/-/g, '+').replace(/_/g, '/'));
    const sub: unknown = (JSON.parse(json) as { sub?: unknown }).sub;
    return typeof sub === 'string' && sub !== '' ? sub : undefined;
  } catch {
    return undefined;
  }
}

/** The backend's address without a trailing "/": asked anew each time so a changed setting applies at once. */
export async function serverBase(): Promise<string> {
  if (!inShell) return devBackendUrl;
  const info = await invokeCommand<{ url?: unknown }>('server_info');
  return typeof info?.url === 'string' ? info.url.replace(/\/+$/, '') : '';
}

/**
 * One path segment from an id: percent-encoded, so an id holding "/" or "?"
 * stays inside its segment. "." and ".." are refused outright because URL
 * parsing folds them (even encoded) into the path above.
 */
export function segment(id: string): string {
  if (id === '' || id === '.' || id === '..') throw new Error('That id cannot name anything.');
  return encodeURIComponent(id);
}

const parsed = (text: string): Record<string, unknown> => {
  try {
    const value: unknown = JSON.parse(text);
    return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  } catch {
    return {};
  }
};

/** Sends one request and returns the parsed answer object; fails with a text to show. */
export async function requestJson<T = Record<string, unknown>>(
  path: string,
  options: RequestOptions,
  fallback: FallbackText,
): Promise<T> {
  const headers: Record<string, string> = {};
  const hasBody = options.body !== undefined;
  if (hasBody) headers['content-type'] = 'application/json';
  const token = await currentAccessToken();
  if (token !== '') headers['x-zolt-user'] = token;
  const base = await serverBase();

  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), REQUEST_TIME_LIMIT_MS);
  let status: number;
  let text: string;
  try {
    const response = await fetch(base + path, {
      method: options.method ?? 'GET',
      headers,
      body: hasBody ? JSON.stringify(options.body) : undefined,
      signal: abort.signal,
    });
    status = response.status;
    text = await response.text();
  } catch (error) {
    if (abort.signal.aborted) throw new Error(fallback(0));
    throw error instanceof Error ? error : new Error(String(error));
  } finally {
    clearTimeout(timer);
  }
  const answer = parsed(text);
  if (status < 200 || status > 299) {
    const reason = answer.error;
    throw new Error(typeof reason === 'string' && reason !== '' ? reason : fallback(status));
  }
  return answer as T;
}
