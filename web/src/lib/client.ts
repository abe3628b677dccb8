// The dashboard's backend client: serverJson and the support and
// connected-apps requests.
import { openExternal } from './preferences';
import { requestJson, segment, type RequestOptions } from './request';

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
