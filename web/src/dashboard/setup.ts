// The rules of the dashboard's setup flow: which screen the window shows, the
// form checks, where Back leads and how held keys are named.
import { keyLabel } from '../lib/platform';
import { validateHotkey } from '../lib/prefs';

export type Step = 'welcome' | 'create' | 'login' | 'forgot' | 'check-email' | 'reset' | 'permissions' | 'try';

export type ScreenInput = {
  ready: boolean;
  onboardingComplete: boolean;
  /** Null until the account has been read. */
  verified: boolean | null;
  linkArrived: boolean;
  replaying: boolean;
};

export type ScreenChoice = { flow: boolean; accountGate: boolean; preview: boolean };

/** Setup flow or settings pages, and what the flow is told. */
export function screenChoice(s: ScreenInput): ScreenChoice {
  const gate = s.onboardingComplete && s.verified === false && !s.ready && !s.replaying;
  return {
    flow: s.linkArrived || s.replaying || gate || (!s.onboardingComplete && !s.ready),
    accountGate: gate || s.linkArrived,
    preview: s.replaying && s.onboardingComplete,
  };
}

export const isValidEmail = (email: string): boolean => /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(email.trim());

export const MIN_PASSWORD = 12;
const SHORT_PASSWORD = 'Use at least 12 characters.';
const BAD_EMAIL = 'Enter a valid email.';

export function signUpProblem(f: { name: string; email: string; password: string; accepted: boolean }): string | null {
  if (f.name.trim() === '') return 'Enter your name.';
  if (!isValidEmail(f.email)) return BAD_EMAIL;
  if (f.password.length < MIN_PASSWORD) return SHORT_PASSWORD;
  if (!f.accepted) return 'Accept the Terms and Privacy Policy.';
  return null;
}

export function signInProblem(f: { email: string; password: string }): string | null {
  if (!isValidEmail(f.email)) return BAD_EMAIL;
  if (f.password === '') return 'Enter your password.';
  return null;
}

export const forgotProblem = (email: string): string | null => (email.includes('@') ? null : BAD_EMAIL);
export const resetProblem = (password: string): string | null => (password.length < MIN_PASSWORD ? SHORT_PASSWORD : null);

export function backStep(step: Step): Step {
  if (step === 'permissions') return 'welcome';
  if (step === 'try') return 'permissions';
  if (step === 'forgot' || step === 'check-email' || step === 'reset') return 'login';
  return 'welcome';
}

/** The top right: "1 of 3 · Account" and so on. */
export function stageText(step: Step): string {
  if (step === 'permissions') return '2 of 3 · Permissions';
  if (step === 'try') return '3 of 3 · Try Zolt';
  return '1 of 3 · Account';
}

/** The check-email watch signs in with the kept password on checks 1, 4, 7, … */
export const signsInOnCheck = (check: number): boolean => check >= 1 && (check - 1) % 3 === 0;

type KeyLike = { key: string; code: string; location?: number };

/** The name of a pressed key, as chords spell it. */
export function keyName(e: KeyLike): string {
  if (e.key === ' ' || e.code === 'Space') return 'Space';
  if (e.key === 'Control') return e.location === 2 ? 'RightCtrl' : 'Ctrl';
  if (e.key === 'Alt') return 'Alt';
  if (e.key === 'Shift') return 'Shift';
  if (e.key === 'Meta') return 'Win';
  if (/^Key[A-Z]$/.test(e.code)) return e.code.slice(3);
  if (/^Digit[0-9]$/.test(e.code)) return e.code.slice(5);
  if (e.key.length === 1) return e.key.toUpperCase();
  return e.key;
}

const SYSTEM_CHORDS = new Set(['Ctrl+C', 'Ctrl+V', 'Ctrl+X', 'Ctrl+Z', 'Ctrl+A', 'Alt+Tab', 'Alt+F4']);

/** Why a captured chord cannot be the hotkey, or null. */
export function chordWarning(chord: string): string | null {
  if (SYSTEM_CHORDS.has(chord))
    return `${chord.split('+').map(keyLabel).join(' + ')} clashes with a system shortcut.`;
  return validateHotkey(chord);
}

const MODIFIER_ORDER = ['Ctrl', 'Alt', 'Shift', 'Win'];

/** The keys of the hold chord, modifiers first in their order. */
export function chordKeys(hotkey: string): string[] {
  const keys = hotkey.split('+').map((k) => k.trim()).filter(Boolean);
  const rank = (k: string) => {
    const i = MODIFIER_ORDER.indexOf(k === 'RightCtrl' ? 'Ctrl' : k);
    return i < 0 ? MODIFIER_ORDER.length : i;
  };
  return [...keys].sort((a, b) => rank(a) - rank(b));
}
