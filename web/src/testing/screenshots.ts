// Screenshots against checked-in references: a small per-pixel tolerance and
// a small share of differing pixels pass; a failure leaves the actual and the
// diff image in the test logs. `npm run update-screenshots` rewrites the references.
import { mkdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import pixelmatch from 'pixelmatch';
import { PNG } from 'pngjs';

const REFERENCES = fileURLToPath(new URL('./references/', import.meta.url));
const LOGS = fileURLToPath(new URL('../../../build/test-logs/screenshots/', import.meta.url));
/** Share of pixels allowed to differ (anti-aliasing between font and driver versions). */
const ALLOWED = 0.005;

export const updating = (): boolean => process.env.ZOLT_UPDATE_SCREENSHOTS === '1';

/** Compares a PNG with its reference; returns a message on failure, undefined on a match. */
export function compareScreenshot(name: string, png: Buffer): string | undefined {
  const reference = join(REFERENCES, `${name}.png`);
  if (updating() || !existsSync(reference)) {
    if (!updating()) return `no reference ${reference}; run npm run update-screenshots`;
    mkdirSync(dirname(reference), { recursive: true });
    writeFileSync(reference, png);
    return undefined;
  }
  const expected = PNG.sync.read(readFileSync(reference));
  const actual = PNG.sync.read(png);
  const save = () => {
    mkdirSync(LOGS, { recursive: true });
    writeFileSync(join(LOGS, `${name}.actual.png`), png);
  };
  if (expected.width !== actual.width || expected.height !== actual.height) {
    save();
    return `${name}: ${actual.width}×${actual.height}, the reference is ${expected.width}×${expected.height}`;
  }
  const diff = new PNG({ width: actual.width, height: actual.height });
  const differing = pixelmatch(expected.data, actual.data, diff.data, actual.width, actual.height, { threshold: 0.1 });
  if (differing <= ALLOWED * actual.width * actual.height) return undefined;
  save();
  writeFileSync(join(LOGS, `${name}.diff.png`), PNG.sync.write(diff));
  return `${name}: ${differing} pixels differ; see ${LOGS}`;
}
