// The small markdown of job summaries and write-ups, built as Preact nodes
// (never HTML). Every scan is linear: for each closing mark the position of
// the next usable one is found once, right to left, so a write-up full of
// unclosed marks costs no more than one without.
import type { ComponentChildren, VNode } from 'preact';
import { openExternal } from '../lib/preferences';

/** The host of a URL without scheme, "www.", path, query or fragment. */
export function bareHost(url: string): string {
  return url.replace(/^https?:\/\//, '').replace(/^www\./, '').split(/[/?#]/)[0];
}

const WORD = /[\p{L}\p{N}_]/u;
const SPACE = /\s/;
const isWord = (c: string | undefined) => c !== undefined && WORD.test(c);

/** next[i] = the least j >= i where test(j) holds, else n. */
function nextWhere(n: number, test: (j: number) => boolean): Int32Array {
  const next = new Int32Array(n + 2).fill(n);
  for (let j = n - 1; j >= 0; j--) next[j] = test(j) ? j : next[j + 1];
  return next;
}

type Scan = {
  line: Int32Array;
  doubleStar: Int32Array;
  doubleUnder: Int32Array;
  closeStar: Int32Array;
  closeUnder: Int32Array;
  tick: Int32Array;
  bracket: Int32Array;
  urlEnd: Int32Array;
};

function scanOf(s: string): Scan {
  const n = s.length;
  return {
    line: nextWhere(n, (j) => s[j] === '\n'),
    doubleStar: nextWhere(n, (j) => s[j] === '*' && s[j + 1] === '*'),
    doubleUnder: nextWhere(n, (j) => s[j] === '_' && s[j + 1] === '_'),
    closeStar: nextWhere(n, (j) => s[j] === '*' && !isWord(s[j + 1])),
    closeUnder: nextWhere(n, (j) => s[j] === '_' && !isWord(s[j + 1])),
    tick: nextWhere(n, (j) => s[j] === '`'),
    bracket: nextWhere(n, (j) => s[j] === ']'),
    urlEnd: nextWhere(n, (j) => s[j] === ')' || SPACE.test(s[j])),
  };
}

type Found = { end: number; node: (depth: number) => VNode | string };

const linkTo = (url: string, children: ComponentChildren): VNode => (
  <a
    class="md-link"
    href={url}
    onClick={(e) => {
      e.preventDefault();
      void openExternal(url);
    }}
  >
    {children}
  </a>
);

const isUrlAt = (s: string, i: number) => s.startsWith('http://', i) || s.startsWith('https://', i);

/** The form that starts at i, by the order of precedence, if any. */
function formAt(s: string, i: number, sc: Scan): Found | undefined {
  const c = s[i];
  const lineEnd = sc.line[i];
  if (c === '[') {
    const close = sc.bracket[i + 1];
    if (close < lineEnd && s[close + 1] === '(' && isUrlAt(s, close + 2)) {
      const end = sc.urlEnd[close + 2];
      if (s[end] === ')') {
        const text = s.slice(i + 1, close);
        const url = s.slice(close + 2, end);
        return { end: end + 1, node: (d) => linkTo(url, inline(text, d)) };
      }
    }
  }
  if ((c === '*' || c === '_') && s[i + 1] === c) {
    const close = (c === '*' ? sc.doubleStar : sc.doubleUnder)[i + 2];
    if (close > i + 2 && close < lineEnd) {
      const text = s.slice(i + 2, close);
      return { end: close + 2, node: (d) => <strong>{inline(text, d)}</strong> };
    }
  }
  if ((c === '*' || c === '_') && !isWord(s[i - 1]) && s[i - 1] !== (c === '*' ? '*' : '_')) {
    const next = s[i + 1];
    if (next !== undefined && !SPACE.test(next)) {
      const close = (c === '*' ? sc.closeStar : sc.closeUnder)[i + 1];
      if (close > i + 1 && close < lineEnd) {
        const text = s.slice(i + 1, close);
        return { end: close + 1, node: (d) => <em>{inline(text, d)}</em> };
      }
    }
  }
  if (c === '`') {
    const close = sc.tick[i + 1];
    if (close < s.length) {
      const text = s.slice(i + 1, close);
      return { end: close + 1, node: () => <code class="md-code">{text}</code> };
    }
  }
  if (c === 'h' && isUrlAt(s, i)) {
    const end = sc.urlEnd[i];
    const url = s.slice(i, end);
    return { end, node: () => linkTo(url, bareHost(url)) };
  }
  return undefined;
}

/** Marks deeper than this stay plain text. */
export const MAX_DEPTH = 3;

/** Inline marks: links, bold, italic, code and bare URLs; plain text between. */
export function inline(text: string, depth = 0): (VNode | string)[] {
  if (depth >= MAX_DEPTH || text === '') return text === '' ? [] : [text];
  const sc = scanOf(text);
  const out: (VNode | string)[] = [];
  let plainFrom = 0;
  let i = 0;
  while (i < text.length) {
    const found = formAt(text, i, sc);
    if (!found) {
      i += 1;
      continue;
    }
    if (i > plainFrom) out.push(text.slice(plainFrom, i));
    out.push(found.node(depth + 1));
    i = found.end;
    plainFrom = i;
  }
  if (plainFrom < text.length) out.push(text.slice(plainFrom));
  return out;
}

export function InlineMarkdown({ text }: { text: string }) {
  return <>{inline(text)}</>;
}

const HEADING = /^(#{1,4})\s+(.+)$/;
const TABLE = /^\s*\|.*\|\s*$/;
const RULE = /^\s*(?:-{3,}|\*{3,})\s*$/;
const LIST = /^\s*(?:[-*]|(\d+)\.)\s+(.*)$/;
const ALIGN = /^:?-{2,}:?$/;

export type Block =
  | { kind: 'heading'; level: 3 | 4; text: string }
  | { kind: 'table'; head: string[]; body: string[][] }
  | { kind: 'rule' }
  | { kind: 'list'; ordered: boolean; items: string[] }
  | { kind: 'paragraph'; text: string };

const cells = (line: string): string[] =>
  line
    .trim()
    .slice(1, -1)
    .split('|')
    .map((c) => c.trim());

/** The block structure of a write-up, line by line. */
export function blocks(source: string): Block[] {
  const lines = source.replace(/\r\n/g, '\n').split('\n');
  const out: Block[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    const heading = HEADING.exec(line);
    if (heading) {
      out.push({ kind: 'heading', level: heading[1].length <= 2 ? 3 : 4, text: heading[2] });
      i += 1;
    } else if (TABLE.test(line)) {
      const rows: string[][] = [];
      for (; i < lines.length && TABLE.test(lines[i]); i++) {
        const row = cells(lines[i]);
        if (!row.every((c) => ALIGN.test(c))) rows.push(row);
      }
      if (rows.length > 0) out.push({ kind: 'table', head: rows[0], body: rows.slice(1) });
    } else if (RULE.test(line)) {
      out.push({ kind: 'rule' });
      i += 1;
    } else if (LIST.test(line)) {
      const ordered = LIST.exec(line)![1] !== undefined;
      const items: string[] = [];
      for (let m; i < lines.length && (m = LIST.exec(lines[i])); i++) items.push(m[2]);
      out.push({ kind: 'list', ordered, items });
    } else if (line.trim() === '') {
      i += 1;
    } else {
      const taken: string[] = [];
      for (; i < lines.length; i++) {
        const l = lines[i];
        if (l.trim() === '' || HEADING.test(l) || LIST.test(l) || TABLE.test(l)) break;
        taken.push(l.trim());
      }
      out.push({ kind: 'paragraph', text: taken.join(' ') });
    }
  }
  return out;
}

export function Markdown({ text }: { text: string }) {
  return (
    <div class="md">
      {blocks(text).map((b, k) => {
        switch (b.kind) {
          case 'heading':
            return b.level === 3 ? <h3 key={k}>{inline(b.text)}</h3> : <h4 key={k}>{inline(b.text)}</h4>;
          case 'rule':
            return <hr key={k} />;
          case 'list': {
            const items = b.items.map((t, j) => <li key={j}>{inline(t)}</li>);
            return b.ordered ? <ol key={k}>{items}</ol> : <ul key={k}>{items}</ul>;
          }
          case 'table':
            return (
              <div key={k} class="md-table">
                <table>
                  <thead>
                    <tr>
                      {b.head.map((c, j) => (
                        <th key={j}>{inline(c)}</th>
                      ))}
                    </tr>
                  </thead>
                  <tbody>
                    {b.body.map((row, r) => (
                      <tr key={r}>
                        {row.map((c, j) => (
                          <td key={j}>{inline(c)}</td>
                        ))}
                      </tr>
                    ))}
                  </tbody>
                </table>
              </div>
            );
          case 'paragraph':
            return <p key={k}>{inline(b.text)}</p>;
        }
      })}
    </div>
  );
}
