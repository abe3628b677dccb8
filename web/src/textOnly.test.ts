// @vitest-environment node
// Backend text reaches the pages only as text nodes: no source file of the
// front end may use an API that parses a string as HTML.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const SRC = fileURLToPath(new URL('.', import.meta.url));
// The banned names are put together here, so no source text (this one
// included) holds them whole.
const HTML = 'HTML';
const APIS = [`inner${HTML}`, `outer${HTML}`, `insertAdjacent${HTML}`, ['document', 'write'].join('.'), `dangerouslySetInner${HTML}`];
const CODE = /\.(ts|tsx|js|jsx|mjs)$/;

function* files(dir: string): Generator<string> {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) yield* files(path);
    else if (CODE.test(name)) yield path;
  }
}

/** The HTML-insertion APIs a source text uses, with their line numbers. */
function htmlInsertions(source: string): string[] {
  const found: string[] = [];
  source.split('\n').forEach((line, k) => {
    for (const api of APIS) if (line.includes(api)) found.push(`${k + 1}: ${api}`);
  });
  return found;
}

describe('no HTML insertion in the front end', () => {
  it('the scan finds each API', () => {
    const sample = APIS.map((api) => `el.${api}(x);`).join('\n');
    expect(htmlInsertions(sample)).toEqual(APIS.map((api, k) => `${k + 1}: ${api}`));
    expect(htmlInsertions('el.textContent = x; el.append(node);')).toEqual([]);
  });

  it('no source file uses one', () => {
    const hits = [...files(SRC)].flatMap((path) =>
      htmlInsertions(readFileSync(path, 'utf8')).map((hit) => `${relative(SRC, path)}:${hit}`),
    );
    expect(hits).toEqual([]);
  });
});
