// Platform words the views show, decided once from the browser's platform.

function detectMac(): boolean {
  if (typeof navigator === 'undefined') return false;
  return /mac/i.test(navigator.platform ?? '') || /mac/i.test(navigator.userAgent ?? '');
}

export const isMac: boolean = detectMac();

export function wordsFor(mac: boolean) {
  return {
    holdKeysText: mac ? 'Option + Command' : 'Ctrl + Alt',
    thisMachineText: mac ? 'this Mac' : 'this computer',
    osName: mac ? 'macOS' : 'Windows',
  };
}

export const { holdKeysText, thisMachineText, osName } = wordsFor(isMac);

const MAC_LABELS: Record<string, string> = {
  Ctrl: 'Control',
  RightCtrl: 'Control',
  Alt: 'Option',
  Win: 'Command',
};

export function keyLabelFor(mac: boolean, key: string): string {
  return mac ? (MAC_LABELS[key] ?? key) : key;
}

export const keyLabel = (key: string): string => keyLabelFor(isMac, key);

const MAC_RANK: Record<string, number> = { Ctrl: 0, Alt: 1, Shift: 2, Win: 3 };

export function sortModifiersFor(mac: boolean, keys: readonly string[]): string[] {
  if (!mac) return [...keys];
  // Array.prototype.sort is stable, so equal ranks keep their order.
  return [...keys].sort((a, b) => (MAC_RANK[a] ?? 4) - (MAC_RANK[b] ?? 4));
}

export const sortModifiers = (keys: readonly string[]): string[] => sortModifiersFor(isMac, keys);

export function effectiveHotkeyFor(mac: boolean, stored: string): string {
  if (mac) {
    const squashed = stored.replace(/\s+/g, '').toLowerCase();
    if (squashed === '' || squashed === 'ctrl+alt') return 'Alt+Win';
    return stored;
  }
  return stored === '' ? 'Ctrl+Alt' : stored;
}

export const effectiveHotkey = (stored: string): string => effectiveHotkeyFor(isMac, stored);
