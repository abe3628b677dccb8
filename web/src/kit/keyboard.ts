// The on-screen keyboard's rows and which of its keys a chord names.
export type BoardKey = { id: string; label: string; width: number; code?: string };

const letters = (row: string): BoardKey[] => [...row].map((c) => ({ id: c, label: c, width: 1, code: `Key${c}` }));
const digits = (): BoardKey[] => [...'1234567890'].map((d) => ({ id: d, label: d, width: 1, code: `Digit${d}` }));
const k = (id: string, label: string, width = 1, code?: string): BoardKey => ({ id, label, width, code });

export function boardRows(mac: boolean): BoardKey[][] {
  return [
    [k('`', '`', 1, 'Backquote'), ...digits(), k('-', '-', 1, 'Minus'), k('=', '=', 1, 'Equal'), k('back', mac ? 'delete' : '⌫', 1.6, 'Backspace')],
    [k('tab', mac ? 'tab' : 'Tab', 1.4, 'Tab'), ...letters('QWERTYUIOP'), k('[', '[', 1, 'BracketLeft'), k(']', ']', 1, 'BracketRight')],
    [k('caps', mac ? 'caps lock' : 'Caps', 1.7, 'CapsLock'), ...letters('ASDFGHJKL'), k(';', ';', 1, 'Semicolon'), k("'", "'", 1, 'Quote'), k('enter', mac ? 'return' : 'Enter', 1.7, 'Enter')],
    [k('shiftL', mac ? '⇧ shift' : 'Shift', 2.2, 'ShiftLeft'), ...letters('ZXCVBNM'), k(',', ',', 1, 'Comma'), k('.', '.', 1, 'Period'), k('/', '/', 1, 'Slash'), k('shiftR', mac ? '⇧ shift' : 'Shift', 2.2, 'ShiftRight')],
    mac
      ? [k('fn', 'fn'), k('ctrlL', '⌃ control', 1.3, 'ControlLeft'), k('altL', '⌥ option', 1.3, 'AltLeft'), k('metaL', '⌘ command', 1.6, 'MetaLeft'), k('space', '', 5.2, 'Space'), k('metaR', '⌘ command', 1.6, 'MetaRight'), k('altR', '⌥ option', 1.3, 'AltRight')]
      : [k('ctrlL', 'Ctrl', 1.4, 'ControlLeft'), k('metaL', 'Win', 1.2, 'MetaLeft'), k('altL', 'Alt', 1.2, 'AltLeft'), k('space', '', 6.2, 'Space'), k('altR', 'Alt', 1.2, 'AltRight'), k('ctrlR', 'Ctrl', 1.4, 'ControlRight')],
  ];
}

/** The ids of the keys a chord such as "Ctrl + Alt + K" names. */
export function chosenKeys(chord: string): Set<string> {
  const chosen = new Set<string>();
  for (const part of chord.split('+').map((p) => p.trim().toLowerCase()).filter(Boolean)) {
    if (part === 'ctrl' || part === 'control') ['ctrlL', 'ctrlR'].forEach((id) => chosen.add(id));
    else if (part === 'alt' || part === 'option') ['altL', 'altR'].forEach((id) => chosen.add(id));
    else if (part === 'win' || part === 'command' || part === 'cmd') ['metaL', 'metaR'].forEach((id) => chosen.add(id));
    else if (part === 'shift') ['shiftL', 'shiftR'].forEach((id) => chosen.add(id));
    else if (part === 'space') chosen.add('space');
    else if (/^[a-z0-9]$/.test(part)) chosen.add(part.toUpperCase());
  }
  return chosen;
}

/** MiniPill: a bar's height factor at time t (ms). */
export function barFactor(level: number, live: boolean, t: number, i: number): number {
  if (!live) return 0.2;
  return Math.min(1, 0.18 + Math.min(1, level * 1.7) * (0.55 + 0.45 * Math.sin(t / 130 + i * 1.6)));
}
