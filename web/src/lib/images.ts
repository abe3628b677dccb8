// The artwork the views show, rendered by tools/assets when the front end is
// built. Imported images get hashed names under /assets/; the rest keep the
// fixed paths other windows and the native side know them by.
export { default as appIconUrl } from '@images/app-icon-256.png';
export { default as mascotHeroUrl } from '@images/mascot-hero.png';
export { default as mascotTrayUrl } from '@images/mascot-tray.webp';
export { default as mascotStageUrl } from '@images/mascot-stage.png';
export { default as mascotFullUrl } from '@images/mascot-full.webp';
export { default as wordmarkCreamUrl } from '@images/wordmark-cream.png';
export { default as wordmarkCreamSmallUrl } from '@images/wordmark-cream-small.png';
export { default as wordmarkInkUrl } from '@images/wordmark-ink.png';

export const BRAND = {
  appIcon32: '/brand/Zolt_AppIcon_Clay_32px.png',
  appIconLarge: '/brand/Zolt_AppIcon_Clay_Large.png',
  mascot: '/brand/Zolt_Mascot_Clay.png',
  wordmarkCream: '/brand/Zolt_Wordmark_Cream.png',
  wordmarkInk: '/brand/Zolt_Wordmark_Ink.png',
} as const;

/** A mascot frame: "/zolt/frames/<theme>/companion/<clip>/<NNN>.png". */
export const framePath = (theme: string, clip: string, index: number): string =>
  `/zolt/frames/${theme}/companion/${clip}/${String(index).padStart(3, '0')}.png`;

/** The pointer glyph drawn under the mascot, 64 pixels shown at 32. */
export const pointerPath = (theme: string): string => `/zolt/pointer/Zolt-pointer-${theme}-64.png`;

/** Every frame of a clip in one image: rows of this many 192 × 160 frames. */
export const SHEET_COLUMNS = 12;
export const sheetPath = (theme: string, clip: string): string => `/zolt/sheets/${theme}/${clip}.png`;
