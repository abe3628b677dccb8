#!/usr/bin/env node
// Renders every image the program ships from the artwork in draw.mjs:
//   node tools/assets/build.mjs OUT_DIR
// OUT_DIR/public  files served at fixed paths (mascot frames, pointer, brand)
// OUT_DIR/images  images the views import (hashed into /assets/ by the build)
// OUT_DIR/native  icons the native side compiles in (app, tray, window, drag)
// Nothing is rendered again while the sources are unchanged.
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { CHARACTER_CENTER, CLIPS, FRAME_HEIGHT, FRAME_WIDTH, POINTER_TIP, wavePose } from './clips.mjs';
import { appIcon, character, palette, pointerAt, pointerSvg, POINTER_HOTSPOT, restPose, svgDocument, wordmark } from './draw.mjs';
import { inTurn, pngsToAnimatedWebp, pngToWebp, readPng, svgToPng } from './render.mjs';

const here = dirname(fileURLToPath(import.meta.url));

export const THEME = 'light';
export const FRAMES_DIR = `zolt/frames/${THEME}/companion`;
export const SHEETS_DIR = `zolt/sheets/${THEME}`;
/** Frames per row of a clip's sheet. */
export const SHEET_COLUMNS = 12;
export const POINTER_SIZES = [24, 32, 36, 48, 64, 72, 96, 128, 256];

const frameName = (k) => `${String(k).padStart(3, '0')}.png`;

export function frameSvg(pose) {
  const [cx, cy] = CHARACTER_CENTER;
  return svgDocument(FRAME_WIDTH, FRAME_HEIGHT, pose ? character(pose, cx, cy) : '');
}

/** Every frame of a clip in one image, row by row, so a page decodes one image per clip. */
export function sheetSvg(pose, frames) {
  const [cx, cy] = CHARACTER_CENTER;
  const rows = Math.ceil(frames / SHEET_COLUMNS);
  let body = '';
  for (let k = 0; k < frames; k++) {
    const p = pose(k, frames);
    if (!p) continue;
    const x = (k % SHEET_COLUMNS) * FRAME_WIDTH;
    const y = Math.floor(k / SHEET_COLUMNS) * FRAME_HEIGHT;
    // A nested image clips each frame to its cell.
    body += `<svg x="${x}" y="${y}" width="${FRAME_WIDTH}" height="${FRAME_HEIGHT}">${character(p, cx, cy)}</svg>`;
  }
  return svgDocument(SHEET_COLUMNS * FRAME_WIDTH, rows * FRAME_HEIGHT, body);
}

/** The overlay's view of a frame: the pointer glyph under the character. */
export function withPointer(pose) {
  const [cx, cy] = CHARACTER_CENTER;
  return svgDocument(FRAME_WIDTH, FRAME_HEIGHT, pointerAt(POINTER_TIP[0], POINTER_TIP[1], 64) + character(pose, cx, cy));
}

function scene(width, height, viewW, viewH, { tip, pointer, center, size, pose }) {
  return svgDocument(
    width,
    height,
    pointerAt(tip[0], tip[1], pointer) + character(pose, center[0], center[1], size),
    `0 0 ${viewW} ${viewH}`,
  );
}

export function pointerManifest() {
  const variants = {};
  for (const name of ['light', 'dark', 'ghost-light', 'ghost-dark']) {
    variants[name] = POINTER_SIZES.map((size) => ({
      size,
      hotspot: POINTER_HOTSPOT.map((v) => Math.round((v * size) / 32)),
    }));
  }
  return {
    canvas: 32,
    hotspot: POINTER_HOTSPOT,
    note: 'Only the light glyph at 32 and 64 pixels ships; the other variants are the family the glyph belongs to.',
    variants,
  };
}

function sourcesHash() {
  const h = createHash('sha256');
  for (const name of readdirSync(here).filter((f) => f.endsWith('.mjs')).sort()) {
    h.update(name).update(readFileSync(join(here, name)));
  }
  return h.digest('hex');
}

async function build(out) {
  const files = new Map(); // path under out -> bytes
  const rendered = new Map(); // svg text -> PNG bytes; identical drawings are rendered once
  const need = (svg) => {
    if (!rendered.has(svg)) rendered.set(svg, null);
    return svg;
  };
  const pending = []; // [path, svg]
  const put = (path, svg) => pending.push([path, need(svg)]);

  for (const [clip, { frames, pose }] of Object.entries(CLIPS)) {
    for (let k = 0; k < frames; k++) put(`public/${FRAMES_DIR}/${clip}/${frameName(k)}`, frameSvg(pose(k, frames)));
    if (clip !== 'loading_face') put(`public/${SHEETS_DIR}/${clip}.png`, sheetSvg(pose, frames));
  }

  const pointer = pointerSvg();
  files.set('public/zolt/pointer/Zolt-pointer-light.svg', Buffer.from(pointer));
  files.set('public/zolt/pointer/manifest.json', Buffer.from(JSON.stringify(pointerManifest(), null, 2) + '\n'));
  put('public/zolt/pointer/Zolt-pointer-light-32.png', pointer);
  put('public/zolt/pointer/Zolt-pointer-light-64.png', svgDocument(64, 64, pointerAt(8, 6, 64)));

  const hero = scene(760, 1148, 190, 287, { tip: [30, 30], pointer: 56, center: [100, 178], size: 1.35, pose: wavePose(0.25) });
  const stage = scene(281, 220, 281, 220, { tip: [58, 40], pointer: 48, center: [166, 128], size: 1.25, pose: wavePose(0.25) });
  const full = scene(919, 820, 230, 205, { tip: [40, 32], pointer: 56, center: [136, 112], size: 1.45, pose: restPose() });
  const cream = wordmark(527, 154, palette.cream);
  const ink = wordmark(527, 155, palette.ink);
  put('images/app-icon-256.png', appIcon(256, 256));
  put('images/mascot-hero.png', hero);
  put('images/mascot-stage.png', stage);
  put('images/wordmark-cream.png', cream);
  put('images/wordmark-cream-small.png', wordmark(483, 146, palette.cream));
  put('images/wordmark-ink.png', ink);
  put('public/brand/Zolt_AppIcon_Clay_32px.png', appIcon(32, 32));
  put('public/brand/Zolt_AppIcon_Clay_Large.png', appIcon(242, 240));
  put('public/brand/Zolt_Mascot_Clay.png', hero);
  put('public/brand/Zolt_Wordmark_Cream.png', cream);
  put('public/brand/Zolt_Wordmark_Ink.png', ink);
  put('native/icons/32x32.png', appIcon(32, 32));
  put('native/icons/128x128.png', appIcon(128, 128));
  put('native/icons/128x128@2x.png', appIcon(256, 256));
  put('native/tray-icon-32.png', appIcon(32, 32));
  put('native/drag-icon-64.png', appIcon(64, 64));
  need(full);
  const wave = Array.from({ length: 11 }, (_, k) => need(withPointer(wavePose(k / 11))));

  const svgs = [...rendered.keys()];
  const pngs = await inTurn(svgs.map((svg) => () => svgToPng(svg)));
  svgs.forEach((svg, k) => rendered.set(svg, pngs[k]));
  for (const [path, svg] of pending) files.set(path, rendered.get(svg));

  files.set('images/mascot-full.webp', await pngToWebp(rendered.get(full)));
  files.set('images/mascot-tray.webp', await pngsToAnimatedWebp(wave.map((s) => rendered.get(s)), 90));
  // The default window icon is compiled in as raw RGBA pixels.
  files.set('native/window-icon-32.rgba', readPng(files.get('native/icons/32x32.png')).rgba);

  for (const [path, bytes] of files) {
    mkdirSync(dirname(join(out, path)), { recursive: true });
    writeFileSync(join(out, path), bytes);
  }
  return { files: files.size, rendered: svgs.length };
}

async function main() {
  const target = process.argv[2];
  if (!target) {
    console.error('usage: build.mjs OUT_DIR');
    process.exit(2);
  }
  const out = resolve(target);
  const stamp = sourcesHash();
  const stampFile = join(out, '.stamp');
  if (existsSync(stampFile) && readFileSync(stampFile, 'utf8') === stamp) return;

  // Built beside the target and swapped in, so a failed run leaves no half set.
  const temp = `${out}.tmp-${process.pid}`;
  rmSync(temp, { recursive: true, force: true });
  try {
    const { files, rendered } = await build(temp);
    writeFileSync(join(temp, '.stamp'), stamp);
    rmSync(out, { recursive: true, force: true });
    mkdirSync(dirname(out), { recursive: true });
    renameSync(temp, out);
    console.log(`assets: ${files} files from ${rendered} drawings in ${out}`);
  } finally {
    rmSync(temp, { recursive: true, force: true });
  }
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main().catch((e) => {
    console.error(`assets: ${e.message}`);
    process.exit(1);
  });
}
