// How the dashboard's preferences change the overlay: the sprite's size, the
// reduced-motion path and whether pointing marks are drawn.
import { SPRITE_SCALE } from './buddy';

export type OverlayLook = { scale: number; reduceMotion: boolean; showPointers: boolean };

export const DEFAULT_LOOK: OverlayLook = { scale: SPRITE_SCALE, reduceMotion: false, showPointers: true };

const SIZE_FACTOR: Readonly<Record<string, number>> = { S: 0.8, M: 1, L: 1.2, XL: 1.2 };

/** The look a preference object asks for; keys it lacks keep the current look. */
export function lookOf(prefs: unknown, current: OverlayLook = DEFAULT_LOOK): OverlayLook {
  if (!prefs || typeof prefs !== 'object') return current;
  const p = prefs as Record<string, unknown>;
  const factor = typeof p.buddySize === 'string' ? SIZE_FACTOR[p.buddySize] : undefined;
  return {
    scale: factor !== undefined ? SPRITE_SCALE * factor : 'buddySize' in p ? SPRITE_SCALE : current.scale,
    reduceMotion: typeof p.reduceMotion === 'boolean' ? p.reduceMotion : current.reduceMotion,
    showPointers: typeof p.showPointers === 'boolean' ? p.showPointers : current.showPointers,
  };
}
