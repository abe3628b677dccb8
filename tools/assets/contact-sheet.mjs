#!/usr/bin/env node
// One picture of every mascot frame, clip by clip, each frame over the pointer
// glyph as the overlay shows it, so a person can look at the character:
//   node tools/assets/contact-sheet.mjs ASSETS_DIR OUT.png [columns]
// ASSETS_DIR is the output folder of build.mjs.
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { CLIPS, FRAME_HEIGHT, FRAME_WIDTH } from './clips.mjs';
import { FRAMES_DIR } from './build.mjs';
import { palette, svgDocument } from './draw.mjs';
import { svgToPng } from './render.mjs';

const [assets, out, columnsArg] = process.argv.slice(2);
if (!assets || !out) {
  console.error('usage: contact-sheet.mjs ASSETS_DIR OUT.png [columns]');
  process.exit(2);
}
const columns = Number(columnsArg) || 16;
const cellW = FRAME_WIDTH / 2; // frames are drawn at twice the density they show at
const cellH = FRAME_HEIGHT / 2;
const pad = 6;
const labelH = 22;

const dataUrl = (file) => `data:image/png;base64,${readFileSync(file).toString('base64')}`;
const pointer = dataUrl(join(assets, 'public/zolt/pointer/Zolt-pointer-light-64.png'));

let y = pad;
let body = '';
for (const [clip, { frames }] of Object.entries(CLIPS)) {
  body +=
    `<text x="${pad}" y="${y + 16}" font-family="sans-serif" font-size="14" font-weight="bold" fill="${palette.ink}">` +
    `${clip} · ${frames} frames</text>`;
  y += labelH;
  for (let k = 0; k < frames; k++) {
    const x = pad + (k % columns) * (cellW + pad);
    const top = y + Math.floor(k / columns) * (cellH + pad + 12);
    const frame = dataUrl(join(assets, 'public', FRAMES_DIR, clip, `${String(k).padStart(3, '0')}.png`));
    body +=
      `<rect x="${x}" y="${top}" width="${cellW}" height="${cellH}" fill="${palette.paper}" stroke="${palette.line}"/>` +
      `<image href="${pointer}" x="${x + 12}" y="${top + 11}" width="32" height="32"/>` +
      `<image href="${frame}" x="${x}" y="${top}" width="${cellW}" height="${cellH}"/>` +
      `<text x="${x + 2}" y="${top + cellH + 11}" font-family="sans-serif" font-size="10" fill="${palette.muted}">` +
      `${String(k).padStart(3, '0')}</text>`;
  }
  y += Math.ceil(frames / columns) * (cellH + pad + 12) + pad;
}
const width = pad + columns * (cellW + pad);
const sheet = svgDocument(width, y, `<rect width="${width}" height="${y}" fill="${palette.cream}"/>${body}`);
writeFileSync(out, await svgToPng(sheet));
console.log(`contact sheet: ${out} (${width} × ${y})`);
