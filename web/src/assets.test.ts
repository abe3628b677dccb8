// @vitest-environment node
// The rendered artwork the build ships (npm run gen writes it to generated/).
import { describe, expect, it } from 'vitest';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { pngSize, readPng } from '../../tools/assets/render.mjs';

const root = fileURLToPath(new URL('../generated/', import.meta.url));
const read = (path: string) => readFileSync(root + path);
const frames = 'public/zolt/frames/light/companion/';
const frame = (clip: string, k: number) => read(`${frames}${clip}/${String(k).padStart(3, '0')}.png`);

const CLIPS: Record<string, number> = {
  error: 18, idle: 120, listening: 90, loading_face: 48, pop_in: 48, pop_out: 56, speaking: 36, success: 24, thinking: 48,
};

describe('mascot frames', () => {
  it('has every clip with its frame count, each a 192 × 160 PNG, numbered from 000', () => {
    expect(readdirSync(root + frames).sort()).toEqual(Object.keys(CLIPS));
    for (const [clip, count] of Object.entries(CLIPS)) {
      const names = readdirSync(`${root}${frames}${clip}`).sort();
      expect(names).toEqual(Array.from({ length: count }, (_, k) => `${String(k).padStart(3, '0')}.png`));
      for (const name of names) expect(pngSize(read(`${frames}${clip}/${name}`)), `${clip}/${name}`).toEqual({ width: 192, height: 160 });
    }
    expect(existsSync(`${root}${frames}idle/119.png`)).toBe(true);
    expect(existsSync(`${root}${frames}idle/120.png`)).toBe(false);
  });

  it('starts the one-shot clips from the resting pose and returns to it', () => {
    const rest = frame('idle', 0);
    const same = [
      ...Array.from({ length: 120 }, (_, k) => ['idle', k] as const),
      ['error', 0], ['pop_in', 0], ['success', 0], ['thinking', 0], ['pop_out', 55],
      ['thinking', 43], ['thinking', 44], ['thinking', 45], ['thinking', 46], ['thinking', 47],
    ] as const;
    for (const [clip, k] of same) expect(frame(clip, k).equals(rest), `${clip}/${k}`).toBe(true);
    for (const [clip, k] of [['listening', 0], ['speaking', 5], ['thinking', 20], ['pop_out', 10], ['success', 10]] as const)
      expect(frame(clip, k).equals(rest), `${clip}/${k}`).toBe(false);
  });

  it('draws a visible character, and nothing once it has popped back in', () => {
    const opaque = (png: Buffer) => {
      const { rgba } = readPng(png);
      let n = 0;
      for (let k = 3; k < rgba.length; k += 4) if (rgba[k] > 0) n++;
      return n;
    };
    expect(opaque(frame('idle', 0))).toBeGreaterThan(192 * 160 * 0.15);
    expect(opaque(frame('pop_in', 47))).toBe(0);
    expect(opaque(frame('pop_out', 0))).toBeLessThan(opaque(frame('pop_out', 20)));
  });
});

describe('pointer, brand and icons', () => {
  it.each([
    ['public/zolt/pointer/Zolt-pointer-light-32.png', 32, 32],
    ['public/zolt/pointer/Zolt-pointer-light-64.png', 64, 64],
    ['public/brand/Zolt_AppIcon_Clay_32px.png', 32, 32],
    ['public/brand/Zolt_AppIcon_Clay_Large.png', 242, 240],
    ['public/brand/Zolt_Mascot_Clay.png', 760, 1148],
    ['public/brand/Zolt_Wordmark_Cream.png', 527, 154],
    ['public/brand/Zolt_Wordmark_Ink.png', 527, 155],
    ['images/app-icon-256.png', 256, 256],
    ['images/mascot-hero.png', 760, 1148],
    ['images/mascot-stage.png', 281, 220],
    ['images/wordmark-cream.png', 527, 154],
    ['images/wordmark-cream-small.png', 483, 146],
    ['images/wordmark-ink.png', 527, 155],
    ['native/icons/32x32.png', 32, 32],
    ['native/icons/128x128.png', 128, 128],
    ['native/icons/128x128@2x.png', 256, 256],
    ['native/tray-icon-32.png', 32, 32],
    ['native/drag-icon-64.png', 64, 64],
  ])('%s is %i × %i', (path, width, height) => {
    expect(pngSize(read(path))).toEqual({ width, height });
  });

  it('ships the brand images as the same bytes the views import', () => {
    expect(read('public/brand/Zolt_Mascot_Clay.png').equals(read('images/mascot-hero.png'))).toBe(true);
    expect(read('public/brand/Zolt_Wordmark_Cream.png').equals(read('images/wordmark-cream.png'))).toBe(true);
    expect(read('public/brand/Zolt_Wordmark_Ink.png').equals(read('images/wordmark-ink.png'))).toBe(true);
  });

  it('gives the pointer its glyph, hotspot and variant family', () => {
    const svg = read('public/zolt/pointer/Zolt-pointer-light.svg').toString();
    expect(svg).toContain('d="M0 0 L0 22 L5.8 17.6 L10.6 26 L15 23.5 L10.2 15.4 L18 14.5 Z" fill="#F6F0E6" stroke="#29261F" stroke-width="1.4"');
    expect(svg).toContain('d="M9.1118 23.3956 L13.4705 20.919 L15 23.5 L10.6 26 Z" fill="#B95539"');
    expect(svg).toContain('transform="translate(4 3) scale(.923077)"');
    const manifest = JSON.parse(read('public/zolt/pointer/manifest.json').toString());
    expect(manifest).toMatchObject({ canvas: 32, hotspot: [4, 3] });
    expect(typeof manifest.note).toBe('string');
    expect(Object.keys(manifest.variants)).toEqual(['light', 'dark', 'ghost-light', 'ghost-dark']);
    expect(manifest.variants.dark.map((v: { size: number }) => v.size)).toEqual([24, 32, 36, 48, 64, 72, 96, 128, 256]);
    expect(manifest.variants.light.find((v: { size: number }) => v.size === 64).hotspot).toEqual([8, 6]);
    // The glyph's tip sits on the hotspot in the 64-pixel image.
    const { rgba } = readPng(read('public/zolt/pointer/Zolt-pointer-light-64.png'));
    expect(rgba[(6 * 64 + 8) * 4 + 3]).toBeGreaterThan(0);
    expect(rgba[(2 * 64 + 3) * 4 + 3]).toBe(0);
  });

  it('keeps the window icon as 32 × 32 raw RGBA pixels of the app icon', () => {
    const raw = read('native/window-icon-32.rgba');
    expect(raw.length).toBe(4096);
    expect(raw.equals(Buffer.from(readPng(read('native/icons/32x32.png')).rgba))).toBe(true);
  });

  it.each([
    ['images/mascot-full.webp', 919, 820, 1],
    ['images/mascot-tray.webp', 192, 160, 11],
  ])('%s is a %i × %i WebP of %i frame(s)', (path, width, height, count) => {
    const webp = read(path);
    expect(webp.toString('latin1', 0, 4)).toBe('RIFF');
    expect(webp.toString('latin1', 8, 12)).toBe('WEBP');
    const chunks = new Map<string, Buffer[]>();
    for (let at = 12; at + 8 <= webp.length; ) {
      const type = webp.toString('latin1', at, at + 4);
      const size = webp.readUInt32LE(at + 4);
      chunks.set(type, [...(chunks.get(type) ?? []), webp.subarray(at + 8, at + 8 + size)]);
      at += 8 + size + (size & 1);
    }
    const frames = chunks.get('ANMF')?.length ?? 1;
    expect(frames).toBe(count);
    const vp8x = chunks.get('VP8X')?.[0];
    if (vp8x) expect([vp8x.readUIntLE(4, 3) + 1, vp8x.readUIntLE(7, 3) + 1]).toEqual([width, height]);
    else {
      const vp8 = chunks.get('VP8 ')![0];
      expect([vp8.readUInt16LE(6) & 0x3fff, vp8.readUInt16LE(8) & 0x3fff]).toEqual([width, height]);
    }
  });
});
