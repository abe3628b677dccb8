#!/usr/bin/env node
// The cost of rendering a 200 KB write-up full of unclosed marks ("*", "_",
// "[", "](" and one "**" and "`" per paragraph) with Markdown in Chromium: a
// scan that looked ahead from every opener would be quadratic here. Prints the
// median and worst of the runs in milliseconds.
// Usage: node scripts/bench-markdown.mjs [runs]
import { withFixturePage } from './bench-page.mjs';

const runs = Number(process.argv[2] ?? 20);

await withFixturePage(undefined, async (page) => {
  const times = await page.evaluate(async (n) => {
    const { h, render } = await window.__zoltImport('/node_modules/.vite/deps/preact.js').catch(() =>
      window.__zoltImport('preact'),
    );
    const { Markdown } = await window.__zoltImport('/src/jobs/markdown.tsx');
    // Long paragraphs of openers that never close, with list items and table rows between.
    const line = '**' + '*a _b [c](http: d `' + ' *e _f [g h'.repeat(60);
    let text = '';
    for (let i = 0; text.length < 200_000; i++) text += (i % 7 === 0 ? '- ' : i % 11 === 0 ? '| ' : '') + line + '\n\n';
    const root = document.body.appendChild(document.createElement('div'));
    const out = [];
    for (let i = 0; i < n; i++) {
      render(null, root);
      const start = performance.now();
      render(h(Markdown, { text }), root);
      out.push(performance.now() - start);
    }
    return out;
  }, runs);
  times.sort((a, b) => a - b);
  console.log(`runs ${times.length}  median ${times[times.length >> 1].toFixed(2)} ms  worst ${times.at(-1).toFixed(2)} ms  (budget 20 ms)`);
});
