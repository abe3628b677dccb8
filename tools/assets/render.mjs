// Rendering through Debian's command-line tools: rsvg-convert turns SVG text
// into PNG, cwebp and img2webp make WebP stills and animations. Also a small
// PNG reader for the raw window icon and for checks.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { inflateSync } from 'node:zlib';

function run(command, args, input) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { stdio: ['pipe', 'pipe', 'pipe'] });
    const out = [];
    const err = [];
    child.stdout.on('data', (d) => out.push(d));
    child.stderr.on('data', (d) => err.push(d));
    child.on('error', (e) =>
      reject(e.code === 'ENOENT' ? new Error(`${command} is missing (run scripts/setup)`) : e),
    );
    child.on('close', (code) => {
      if (code === 0) resolve(Buffer.concat(out));
      else reject(new Error(`${command} failed (${code}): ${Buffer.concat(err).toString().trim()}`));
    });
    child.stdin.end(input ?? '');
  });
}

/** Runs at most `limit` of the given async jobs at a time, keeping their order. */
export async function inTurn(jobs, limit = 3) {
  const results = new Array(jobs.length);
  let next = 0;
  const worker = async () => {
    while (next < jobs.length) {
      const k = next++;
      results[k] = await jobs[k]();
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, jobs.length) }, worker));
  return results;
}

/** SVG text to PNG bytes at the document's own size. */
export const svgToPng = (svg) => run('rsvg-convert', ['--format=png'], svg);

function withTemp(fn) {
  const dir = mkdtempSync(join(tmpdir(), 'zolt-assets-'));
  return fn(dir).finally(() => rmSync(dir, { recursive: true, force: true }));
}

/** A PNG as a WebP still (lossy colour, lossless alpha edges kept sharp). */
export const pngToWebp = (png) =>
  withTemp(async (dir) => {
    const input = join(dir, 'in.png');
    const output = join(dir, 'out.webp');
    writeFileSync(input, png);
    await run('cwebp', ['-quiet', '-q', '90', '-alpha_q', '100', '-exact', input, '-o', output]);
    return readFileSync(output);
  });

/** PNG frames as one looping, lossless animated WebP. */
export const pngsToAnimatedWebp = (pngs, frameMs) =>
  withTemp(async (dir) => {
    const names = pngs.map((png, k) => {
      const name = join(dir, `${String(k).padStart(3, '0')}.png`);
      writeFileSync(name, png);
      return name;
    });
    const output = join(dir, 'out.webp');
    await run('img2webp', ['-loop', '0', '-lossless', '-d', String(frameMs), ...names, '-o', output]);
    return readFileSync(output);
  });

/** Width and height from a PNG's header. */
export function pngSize(png) {
  if (png.length < 24 || png.toString('latin1', 1, 4) !== 'PNG') throw new Error('not a PNG');
  return { width: png.readUInt32BE(16), height: png.readUInt32BE(20) };
}

/** Decodes an 8-bit RGB or RGBA, non-interlaced PNG (what rsvg-convert writes) to RGBA pixels. */
export function readPng(png) {
  const { width, height } = pngSize(png);
  const depth = png[24];
  const colour = png[25];
  if (depth !== 8 || (colour !== 6 && colour !== 2) || png[28] !== 0) throw new Error('unsupported PNG');
  const channels = colour === 6 ? 4 : 3;
  const idat = [];
  for (let at = 8; at < png.length; ) {
    const length = png.readUInt32BE(at);
    const type = png.toString('latin1', at + 4, at + 8);
    if (type === 'IDAT') idat.push(png.subarray(at + 8, at + 8 + length));
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const rows = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? rows[y * stride + x - channels] : 0;
      const b = y > 0 ? rows[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? rows[(y - 1) * stride + x - channels] : 0;
      let v = line[x];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      rows[y * stride + x] = v & 0xff;
    }
  }
  if (channels === 4) return { width, height, rgba: rows };
  const rgba = Buffer.alloc(width * height * 4);
  for (let k = 0; k < width * height; k++) {
    rows.copy(rgba, k * 4, k * 3, k * 3 + 3);
    rgba[k * 4 + 3] = 255;
  }
  return { width, height, rgba };
}
