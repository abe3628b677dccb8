// The preferences store and the application functions the views share.
// Inside the shell the preferences live in the native settings file and every
// change is saved as a patch; in a plain browser they live in local storage.
import { inShell, invokeCommand, shellOperation } from './bridge';
import { isMac } from './platform';

export type DenyEntry = { id: number; kind: string; pattern: string };

/** The front end's default of every preference key. */
export const DEFAULTS = {
  launchOnStartup: false,
  hotkey: 'Ctrl+Alt',
  captions: true,
  buddySize: 'M',
  reduceMotion: false,
  theme: 'light',
  voiceId: 'nova',
  speechRate: 1,
  volume: 1,
  micDevice: 'default',
  soundEffects: true,
  soundVolume: 0.4,
  captureScope: 'all',
  showInRecordings: false,
  onboardingComplete: false,
  paused: false,
  muteVoice: false,
  historyDays: 30,
  showPointers: true,
  showIsland: true,
  uiStyle: 'keycap',
  allowActions: true,
  allowCodeEdits: true,
  allowFiles: true,
  pauseOnLock: true,
  analytics: false,
  analyticsAsked: false,
  autoUpdate: true,
  analyticsAnonymous: true,
  textSize: 'Default',
  closeToTray: true,
  startInTray: false,
  // The live transcript stays hidden until the user turns it on.
  showTranscript: false,
  email: '',
  holdToTalk: true,
  language: 'en',
  buddyOffsetX: 20,
  buddyOffsetY: 22,
  readCodeAloud: false,
  telemetry: false,
  crashReports: false,
  outputFolder: 'Documents/ZOLT',
  runAsAdmin: false,
  guideMode: true,
  guideRefine: true,
  guideUia: true,
  guideMediaKey: true,
  guideLoopback: false,
  useFable: false,
  actionMode: false,
  fileToolsGesture: true,
  fileToolsHintSeen: false,
};

/** The preference object: the defaults, the keys without one, and whatever else is stored. */
export type UiSettings = typeof DEFAULTS & {
  denylist?: DenyEntry[];
  historyEnabled?: boolean;
  installId?: string;
  lastVersion?: string;
  [key: string]: unknown;
};

export const LOCAL_KEY = 'zolt-ui-settings';

const isObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);

const withDefaults = (stored: Record<string, unknown>): UiSettings => ({ ...DEFAULTS, ...stored }) as UiSettings;

function readLocal(): Record<string, unknown> {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(LOCAL_KEY) ?? '{}');
    return isObject(parsed) ? parsed : {};
  } catch {
    return {};
  }
}

/** The text of a failed native call, as the views show it. */
export const errorText = (e: unknown): string => (e instanceof Error ? e.message : String(e));

/** All preferences; never fails (an unreachable store gives the defaults). */
export async function getSettings(): Promise<UiSettings> {
  if (!inShell) return withDefaults(readLocal());
  try {
    const stored = await invokeCommand('get_ui_settings');
    return withDefaults(isObject(stored) ? stored : {});
  } catch {
    return withDefaults({});
  }
}

/** Saves a patch and resolves with the whole merged object; rejects with the native text. */
export async function setSettings(patch: Partial<UiSettings>): Promise<UiSettings> {
  if (!inShell) {
    const merged = { ...readLocal(), ...patch };
    try {
      localStorage.setItem(LOCAL_KEY, JSON.stringify(merged));
    } catch {
      // A full or blocked store still answers with the merged object.
    }
    return withDefaults(merged);
  }
  let saved: unknown;
  try {
    saved = await invokeCommand('set_ui_settings', { patch });
  } catch (e) {
    throw new Error(errorText(e));
  }
  return withDefaults(isObject(saved) ? saved : {});
}

export const finishOnboarding = (): Promise<UiSettings> => setSettings({ onboardingComplete: true });

export async function getDenylist(): Promise<DenyEntry[]> {
  const { denylist } = await getSettings();
  return Array.isArray(denylist) ? denylist : [];
}

async function saveDenylist(denylist: DenyEntry[]): Promise<DenyEntry[]> {
  await setSettings({ denylist });
  return denylist;
}

export async function addDenylist(kind: string, pattern: string): Promise<DenyEntry[]> {
  const list = await getDenylist();
  return saveDenylist([...list, { id: Date.now(), kind, pattern: pattern.trim() }]);
}

export async function removeDenylist(id: number): Promise<DenyEntry[]> {
  const list = await getDenylist();
  return saveDenylist(list.filter((entry) => entry.id !== id));
}

// ---------------------------------------------------------------- application

export const isInShell = (): boolean => inShell;

export type OpenApp = { title: string; process: string };

export async function listOpenApps(): Promise<OpenApp[]> {
  if (!inShell) return [];
  try {
    const apps = await invokeCommand('list_open_apps');
    return Array.isArray(apps) ? (apps as OpenApp[]) : [];
  } catch {
    return [];
  }
}

/** There is no program picker: programs are picked from the open windows. */
export async function pickAppExe(): Promise<undefined> {
  return undefined;
}

const BROWSER_VERSION = '0.1.0';

export async function getVersion(): Promise<string> {
  if (!inShell) return BROWSER_VERSION;
  return String(await shellOperation('app:version'));
}

export type UpdateInfo = { current: string; available: boolean; ready?: boolean; version?: string; notes?: string };

export async function checkUpdate(): Promise<UpdateInfo> {
  if (!inShell) return { current: BROWSER_VERSION, available: false };
  return invokeCommand<UpdateInfo>('check_for_update');
}

export async function restartToUpdate(): Promise<void> {
  if (inShell) await invokeCommand('restart_to_update');
}

export async function listMics(): Promise<string[]> {
  if (!inShell) return ['default'];
  return invokeCommand<string[]>('mic_devices');
}

/** The native side speaks its fixed preview sentence; the arguments are not sent. */
export async function previewVoice(_voiceId?: string, _speechRate?: number, _volume?: number): Promise<void> {
  if (inShell) await invokeCommand('preview_voice');
}

export const micSettingsUrlFor = (mac: boolean): string =>
  mac
    ? 'x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone'
    : 'ms-settings:privacy-microphone';

export const MIC_SETTINGS_URL = micSettingsUrlFor(isMac);

const EXTERNAL_SCHEMES = new Set(['https:', 'http:', 'mailto:']);

export function safeExternal(url: string): boolean {
  if (url === MIC_SETTINGS_URL) return true;
  try {
    return EXTERNAL_SCHEMES.has(new URL(url).protocol);
  } catch {
    return false;
  }
}

export async function openExternal(url: string): Promise<void> {
  if (!safeExternal(url)) return;
  if (inShell) {
    // Like every link, a refused or failed open is not the caller's problem.
    await shellOperation('opener:open_url', { url }).catch(() => undefined);
    return;
  }
  window.open(url, '_blank', 'noopener,noreferrer');
}

export const openMicSettings = (): Promise<void> => openExternal(MIC_SETTINGS_URL);
