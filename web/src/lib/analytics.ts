// Product-usage events, only from a fixed list, with only the properties each
// event allows, and only as far as the user's analytics preferences allow.
// Sending never fails to the caller: a lost event is not worth a retry.
import { analyticsIngestOrigin, analyticsProjectKey } from '../generated/config';
import { analyticsEvents, type AnalyticsEvent } from '../generated/protocol';
import { isMac } from './platform';
import { getSettings, type UiSettings } from './preferences';
import { currentAccessToken, tokenSubject } from './request';

/** Every event that may be sent, with the properties it may carry, in order. */
export const EVENTS: Readonly<Record<AnalyticsEvent, readonly string[]>> = analyticsEvents;

const REPORTED_SETTINGS = new Set([
  'allowActions', 'allowCodeEdits', 'allowFiles', 'showPointers', 'captions', 'muteVoice',
  'historyEnabled', 'pauseOnLock', 'captureScope', 'theme', 'buddySize', 'reduceMotion',
]);

export const CAPTURE_PATH = '/i/v0/e/';

export const isKnownEvent = (name: unknown): name is AnalyticsEvent =>
  typeof name === 'string' && Object.prototype.hasOwnProperty.call(EVENTS, name);

export const isReportedSetting = (key: unknown): boolean => typeof key === 'string' && REPORTED_SETTINGS.has(key);

// Words that name a step or a reason: short, lower case, nothing personal.
const WORD = /^[a-z0-9_-]{1,40}$/;
const WORD_PROPS = new Set(['step', 'reason']);
const MAX_TEXT = 40;

/** The properties of `props` that `event` allows, cleaned. */
export function allowedProps(event: string, props: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const key of isKnownEvent(event) ? EVENTS[event] : []) {
    if (!Object.prototype.hasOwnProperty.call(props, key)) continue;
    const value = props[key];
    if (typeof value !== 'string') out[key] = value;
    else if (WORD_PROPS.has(key)) {
      if (WORD.test(value)) out[key] = value;
    } else out[key] = Array.from(value).slice(0, MAX_TEXT).join('');
  }
  return out;
}

const INSTALL_ID = /^[0-9a-fA-F-]{36}$/;

// randomUUID exists only in secure contexts; a page under a custom scheme may not be one.
function randomUuid(): string {
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const hex = Array.from(b, (v) => v.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export type EventBody = {
  api_key: string;
  event: string;
  distinct_id: string;
  properties: Record<string, unknown>;
  timestamp: string;
};

type Context = {
  settings: UiSettings;
  /** The signed-in account, asked only when analytics are identified. */
  userId: () => Promise<string | null | undefined>;
  now: Date;
  mac: boolean;
};

/** The request body for one event, or null when nothing may be sent. */
export async function eventBody(
  event: string,
  props: Record<string, unknown>,
  { settings, userId, now, mac }: Context,
): Promise<EventBody | null> {
  if (!isKnownEvent(event)) return null;
  const identified = settings.analytics === true;
  if (!identified && settings.analyticsAnonymous === false) return null;
  const user = identified ? await userId().catch(() => undefined) : undefined;
  const installId =
    typeof settings.installId === 'string' && INSTALL_ID.test(settings.installId)
      ? settings.installId
      : randomUuid();
  const named = typeof user === 'string' && user !== '';
  return {
    api_key: analyticsProjectKey,
    event,
    distinct_id: named ? user : `anon-${installId}`,
    properties: {
      $lib: 'zolt-desktop',
      identified: named,
      $process_person_profile: named,
      os: mac ? 'mac' : 'windows',
      ...allowedProps(event, props),
    },
    timestamp: now.toISOString(),
  };
}

// Every window knows the signed-in user by the subject of the token it sends.
let currentUser: () => Promise<string | null | undefined> = async () => tokenSubject(await currentAccessToken());

/** The sign-in client tells analytics how to find the signed-in account's id. */
export function setAnalyticsUser(source: () => Promise<string | null | undefined>): void {
  currentUser = source;
}

export async function track(event: AnalyticsEvent, props: Record<string, unknown> = {}): Promise<void> {
  try {
    const body = await eventBody(event, props ?? {}, {
      settings: await getSettings(),
      userId: currentUser,
      now: new Date(),
      mac: isMac,
    });
    if (!body) return;
    await fetch(analyticsIngestOrigin + CAPTURE_PATH, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify(body),
      keepalive: true,
    });
  } catch {
    // No network or a refusing service: the event is dropped.
  }
}
