// Preference rules the dashboard shows and checks: the hotkey's stored form,
// its label and validation, and the labels of the choice settings.
import { effectiveHotkeyFor, isMac, keyLabelFor, sortModifiersFor } from './platform';

const MODIFIERS = ['Ctrl', 'Alt', 'Shift', 'Win'] as const;
type Modifier = (typeof MODIFIERS)[number];

const ALIASES: Record<string, Modifier> = {
  ctrl: 'Ctrl',
  control: 'Ctrl',
  alt: 'Alt',
  option: 'Alt',
  shift: 'Shift',
  win: 'Win',
  meta: 'Win',
  os: 'Win',
  command: 'Win',
  cmd: 'Win',
};

type Parsed = { modifiers: Modifier[]; keys: string[] };

function parse(text: string): Parsed {
  const parts = text
    .split('+')
    .map((p) => p.trim())
    .filter((p) => p !== '');
  const found = new Set<Modifier>();
  const keys: string[] = [];
  for (const part of parts) {
    const modifier = ALIASES[part.toLowerCase()];
    if (modifier) found.add(modifier);
    else keys.push(part);
  }
  return { modifiers: MODIFIERS.filter((m) => found.has(m)), keys };
}

const join = ({ modifiers, keys }: Parsed): string => [...modifiers, ...keys].join('+');

/** Modifiers first, in the order Ctrl, Alt, Shift, Win; then the other keys as typed. */
export const canonicalHotkey = (text: string): string => join(parse(text));

export function hotkeyLabelFor(mac: boolean, text: string): string {
  const canonical = canonicalHotkey(effectiveHotkeyFor(mac, text));
  if (canonical === '') return '';
  return sortModifiersFor(mac, canonical.split('+'))
    .map((key) => keyLabelFor(mac, key))
    .join(' + ');
}

export const hotkeyLabel = (text: string): string => hotkeyLabelFor(isMac, text);

/** Shortcuts the system keeps for itself. */
export const RESERVED_HOTKEYS: readonly string[] = [
  'Alt+Space', 'Alt+Tab', 'Alt+F4', 'Ctrl+Esc', 'Ctrl+Shift+Esc', 'Ctrl+Alt+Del',
  'Ctrl+C', 'Ctrl+V', 'Ctrl+X', 'Ctrl+Z', 'Ctrl+A',
];

/** Shortcuts macOS keeps for itself besides those above. */
export const MAC_RESERVED_HOTKEYS: readonly string[] = [
  'Win+Space', 'Alt+Win+Space', 'Win+Tab', 'Win+Q', 'Win+W', 'Win+H', 'Win+M',
  'Alt+Win+Esc', 'Ctrl+Win+Q', 'Ctrl+Win+F',
];

/** Null when the shortcut can be used, else the sentence that says why not. */
export function validateHotkeyFor(mac: boolean, text: string): string | null {
  const parsed = parse(text);
  const { modifiers, keys } = parsed;
  if (modifiers.length === 0 && keys.length === 0) return 'Choose a shortcut.';
  if (!mac && modifiers.includes('Win')) return 'The Windows key is reserved.';
  // Ordinary keys keep the case they were typed in; "alt+tab" is still Alt+Tab.
  const canonical = join(parsed).toLowerCase();
  const reserved = (list: readonly string[]) => list.some((r) => r.toLowerCase() === canonical);
  if (reserved(RESERVED_HOTKEYS) || (mac && reserved(MAC_RESERVED_HOTKEYS))) return 'That shortcut is reserved.';
  if (modifiers.length === 0) return mac ? 'Include Control, Option, Shift or Command.' : 'Include Ctrl, Alt, or Shift.';
  if (keys.length > 1) return 'Use one ordinary key at most.';
  if (modifiers.length === 1 && keys.length === 0)
    return mac ? 'Use two keys, like Option + Command.' : 'Use two keys, like Ctrl + Alt.';
  return null;
}

export const validateHotkey = (text: string): string | null => validateHotkeyFor(isMac, text);

const isLarge = (size: string) => size === 'L' || size === 'XL';

export const sizePx = (size: string): number => (size === 'S' ? 32 : isLarge(size) ? 48 : 40);
export const sizeLabel = (size: string): string => (size === 'S' ? 'Small' : isLarge(size) ? 'Large' : 'Medium');
export const sizeFromLabel = (label: string): string => (label === 'Small' ? 'S' : label === 'Large' ? 'L' : 'M');

export const themeLabel = (theme: string): string =>
  theme === 'light' ? 'Light' : theme === 'system' ? 'System' : 'Dark';
export const themeFromLabel = (label: string): string =>
  label === 'Light' ? 'light' : label === 'System' ? 'system' : 'dark';

export const scopeLabel = (scope: string): string => (scope === 'cursor' ? 'Active window only' : 'Entire display');
export const scopeFromLabel = (label: string): string => (label === 'Active window only' ? 'cursor' : 'all');

export function saveStateText(ok: boolean, saving = false): string {
  if (!ok) return "Couldn't save changes";
  return saving ? 'Saving…' : 'Changes saved';
}

/** Ends a media stream the page opened (the microphone check, for one). */
export function stopTracks(stream?: MediaStream | null): void {
  stream?.getTracks().forEach((track) => track.stop());
}
