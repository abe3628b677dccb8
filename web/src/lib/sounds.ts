// The three interface sounds. Inside the shell the native side plays them (it
// applies the user's sound switch and volume itself); in a plain browser the
// page synthesises a short tone.
import { inShell, invokeCommand } from './bridge';

export type SoundKind = 'listen-start' | 'listen-end' | 'done';

const COMMAND_KIND: Record<string, string> = { 'listen-start': 'pop', 'listen-end': 'click' };

/** Tones per kind: [frequency Hz, start s, duration s]. */
export const TONES: Record<SoundKind, readonly (readonly [number, number, number])[]> = {
  'listen-start': [[520, 0, 0.12]],
  'listen-end': [[340, 0, 0.14]],
  done: [
    [659, 0, 0.12],
    [988, 0.1, 0.16],
  ],
};

const FLOOR = 0.0001; // exponential ramps cannot reach zero
const ATTACK = 0.02;

let enabled = true;
let context: AudioContext | null | undefined;

export function setSoundsEnabled(on: boolean): void {
  enabled = on;
}

function audio(): AudioContext | null {
  if (context === undefined) {
    try {
      context = typeof AudioContext === 'undefined' ? null : new AudioContext();
    } catch {
      context = null;
    }
  }
  return context;
}

/** A sine tone that swells in and fades out, `start` seconds from now. */
export function playTone(frequency: number, start: number, duration: number, peak: number): void {
  const ctx = audio();
  if (!ctx || peak <= 0) return;
  const at = ctx.currentTime + start;
  const osc = ctx.createOscillator();
  const gain = ctx.createGain();
  osc.type = 'sine';
  osc.frequency.value = frequency;
  gain.gain.setValueAtTime(FLOOR, at);
  gain.gain.exponentialRampToValueAtTime(peak, at + ATTACK);
  gain.gain.exponentialRampToValueAtTime(FLOOR, at + duration);
  osc.connect(gain).connect(ctx.destination);
  osc.start(at);
  osc.stop(at + duration + ATTACK);
}

export function playSound(kind: string, volume = 0.4): void {
  if (inShell) {
    invokeCommand('play_sound', { kind: COMMAND_KIND[kind] ?? 'done' }).catch(() => undefined);
    return;
  }
  const tones = TONES[kind as SoundKind];
  if (!enabled || !tones) return;
  const peak = Math.min(1, Math.max(0, volume)) * 0.15;
  if (!(peak > 0)) return;
  for (const [frequency, start, duration] of tones) playTone(frequency, start, duration, peak);
}
