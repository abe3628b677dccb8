// The onboarding tour's steps, words and small rules: the keys it names, the
// narration of a job's steps and summary, and where its remote goes.
import { effectiveHotkeyFor, keyLabelFor, sortModifiersFor } from '../lib/platform';
import { canonicalHotkey } from '../lib/prefs';

export type Step = 'allow' | 'hi' | 'point' | 'draw' | 'job' | 'done';

export const tourStepsFor = (mac: boolean): Step[] => (mac ? ['allow', 'hi', 'point', 'draw', 'job'] : ['hi', 'point', 'draw', 'job']);

export const STEP_TITLES: Readonly<Record<Step, string>> = {
  allow: 'Switch me on',
  hi: 'Say hi',
  point: 'Find something',
  draw: 'Explain something',
  job: 'Start a job',
  done: 'All set',
};

export function stepLine(step: Step, keys: readonly string[]): string {
  const held = keys.map((k) => (k === 'Ctrl' ? 'Control' : k)).join(' and ');
  switch (step) {
    case 'allow':
      return "First, I need a few switches on, so I can hear you and see what you're asking about. I'll show you exactly where.";
    case 'hi':
      return `Hold ${held}, and say hi to me.`;
    case 'point':
      return 'I can hear you! Now ask me where the clock is, and watch me find it.';
    case 'draw':
      return 'Found it! I can explain things too, and draw them out as I go. Ask me about anything, like quadratic equations.';
    case 'job':
      return "Nice! Last one. Ask me to research something, anything you like, and I'll show you how I work on it.";
    case 'done':
      return `You're ready to rock! Hold ${held} whenever you need me.`;
  }
}

export const STEP_PHRASES: Readonly<Partial<Record<Step, string>>> = {
  hi: 'Hi Zolt! What can you do?',
  point: "Where's the clock?",
  draw: 'Explain quadratic equations',
  job: 'Research the best laptops under £800',
};

export const isVoiceStep = (step: Step): boolean => step === 'hi' || step === 'point' || step === 'draw' || step === 'job';

export const defaultKeysFor = (mac: boolean): string[] => (mac ? ['Option', 'Command'] : ['Ctrl', 'Alt']);

/** The held keys of the configured chord; `previous` when it names none. */
export function keysFor(mac: boolean, hotkey: string | undefined, previous: readonly string[]): string[] {
  const canonical = canonicalHotkey(effectiveHotkeyFor(mac, hotkey ?? ''));
  if (canonical === '') return [...previous];
  return sortModifiersFor(mac, canonical.split('+')).map((k) => keyLabelFor(mac, k));
}

const MAC_CAPS: Readonly<Record<string, string>> = {
  Control: '⌃ Control',
  Option: '⌥ Option',
  Command: '⌘ Command',
  Shift: '⇧ Shift',
};
export const keyCapsFor = (mac: boolean, keys: readonly string[]): string[] => (mac ? keys.map((k) => MAC_CAPS[k] ?? k) : [...keys]);

export function silentLineFor(mac: boolean): string {
  return mac
    ? 'Hmm, I couldn\'t hear anything. Pick your microphone down here, then try again.'
    : "Hmm, I couldn't hear anything. Pick your microphone down here, or check your sound settings.";
}
export const REPEAT_LINE = "Sorry, I didn't catch that. Hold the keys and say it again.";
export const QUIET_PEAK = 0.03;

/** A job step as Zolt says it. */
export function narrateStep(text: string): string {
  const t = text.trim().replace(/\.+$/, '');
  const quoted = (x: string) => x.replace(/^"(.*)"$/s, '$1');
  let m = /^searched the web for (.+)$/is.exec(t);
  if (m) return `I'm searching the web for ${quoted(m[1])}.`;
  m = /^read (.+)$/is.exec(t);
  if (m) return `Now I'm reading ${m[1]}.`;
  m = /^looked (?:in|at|through) (.+)$/is.exec(t);
  if (m) return `Now I'm looking through ${m[1]}.`;
  return `${t}.`;
}

/** A job's result cut to something short enough to say. */
export function shortSummary(text: string): string {
  const plain = text.replace(/[#*_`>]/g, '').replace(/\s+/g, ' ').trim();
  const chars = Array.from(plain);
  if (chars.length <= 170) return plain;
  const head = chars.slice(0, 170).join('');
  const stop = Math.max(head.lastIndexOf('. '), head.lastIndexOf('! '), head.lastIndexOf('? '));
  if (stop > 40) return head.slice(0, stop + 1);
  const space = head.lastIndexOf(' ');
  return `${space > 0 ? head.slice(0, space) : head}…`;
}

/** How long after idle the next step is spoken. */
export function advanceDelay(next: Step, answered: Step): number {
  if (next === 'job') return 3200;
  if (answered === 'point') return 1800;
  return 450;
}

export const endDelay = (text: string): number => Math.min(9000, 2600 + 55 * text.length);

export type Area = { x: number; y: number; w: number; h: number };
export type Monitor = { position: { x: number; y: number }; size: { width: number; height: number }; scaleFactor?: number };

/** The remote's corner: centred, 10 points above the bottom of the usable area, else of the monitor. */
export function tourPlacement(
  mac: boolean,
  size: { width: number; height: number },
  monitor: Monitor | null,
  area: Area | null,
): { x: number; y: number } | null {
  const divisor = mac ? 1 : monitor?.scaleFactor || 1;
  const w = size.width / divisor;
  const h = size.height / divisor;
  if (area) return { x: area.x + (area.w - w) / 2, y: area.y + area.h - h - 10 };
  if (!monitor) return null;
  const mx = monitor.position.x / divisor;
  const my = monitor.position.y / divisor;
  const mw = monitor.size.width / divisor;
  const mh = monitor.size.height / divisor;
  return { x: mx + (mw - w) / 2, y: my + mh - h - (mac ? 90 : 60) };
}
