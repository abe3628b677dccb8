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

/** A letter, digit or "_"; ASCII without a regular expression, the rest by Unicode class. */
function isWordCode(s: string, j: number): boolean {
  const c = s.charCodeAt(j);
  if (Number.isNaN(c)) return false;
  if (c < 128) return (c >= 48 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122) || c === 95;
  return WORD.test(s[j]);
}
const isWord = (s: string, j: number) => j >= 0 && isWordCode(s, j);

function isSpaceCode(s: string, j: number): boolean {
  const c = s.charCodeAt(j);
  if (c < 128) return c === 32 || (c >= 9 && c <= 13);
  return SPACE.test(s[j]);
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

/** For each position, the next usable closing mark of every kind, in one pass from the right. */
function scanOf(s: string): Scan {
  const n = s.length;
  const make = () => new Int32Array(n + 2).fill(n);
  const sc: Scan = {
    line: make(),
    doubleStar: make(),
    doubleUnder: make(),
    closeStar: make(),
    closeUnder: make(),
    tick: make(),
    bracket: make(),
    urlEnd: make(),
  };
  for (let j = n - 1; j >= 0; j--) {
    const c = s.charCodeAt(j);
    const next = s.charCodeAt(j + 1);
    sc.line[j] = c === 10 ? j : sc.line[j + 1];
    sc.doubleStar[j] = c === 42 && next === 42 ? j : sc.doubleStar[j + 1];
    sc.doubleUnder[j] = c === 95 && next === 95 ? j : sc.doubleUnder[j + 1];
    sc.closeStar[j] = c === 42 && !isWord(s, j + 1) ? j : sc.closeStar[j + 1];
    sc.closeUnder[j] = c === 95 && !isWord(s, j + 1) ? j : sc.closeUnder[j + 1];
    sc.tick[j] = c === 96 ? j : sc.tick[j + 1];
    sc.bracket[j] = c === 93 ? j : sc.bracket[j + 1];
    sc.urlEnd[j] = c === 41 || isSpaceCode(s, j) ? j : sc.urlEnd[j + 1];
  }
  return sc;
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

const isUrlAt = (s: string, i: number, to: number) =>
  (s.startsWith('http://', i) && i + 7 <= to) || (s.startsWith('https://', i) && i + 8 <= to);

/**
 * The form that starts at i within [.., to), by the order of precedence. The
 * scan covers the whole text; inner ranges read it with `to` as their end.
 */
function formAt(s: string, i: number, to: number, sc: Scan): Found | undefined {
  const c = s[i];
  const lineEnd = Math.min(sc.line[i], to);
  if (c === '[') {
    const close = sc.bracket[i + 1];
    if (close < lineEnd && s[close + 1] === '(' && isUrlAt(s, close + 2, to)) {
      const end = Math.min(sc.urlEnd[close + 2], to);
      if (end < to && s[end] === ')') {
        const url = s.slice(close + 2, end);
        return { end: end + 1, node: (d) => linkTo(url, range(s, sc, i + 1, close, d)) };
      }
    }
  }
  if ((c === '*' || c === '_') && i + 1 < to && s[i + 1] === c) {
    const close = (c === '*' ? sc.doubleStar : sc.doubleUnder)[i + 2];
    if (close > i + 2 && close + 1 < lineEnd) {
      return { end: close + 2, node: (d) => <strong>{range(s, sc, i + 2, close, d)}</strong> };
    }
  }
  if ((c === '*' || c === '_') && !isWord(s, i - 1) && s[i - 1] !== c && i + 1 < to && !isSpaceCode(s, i + 1)) {
    let close = (c === '*' ? sc.closeStar : sc.closeUnder)[i + 1];
    // The range's last character closes even when a word character follows it outside.
    if (close >= to && s[to - 1] === c) close = to - 1;
    if (close > i + 1 && close < lineEnd) {
      return { end: close + 1, node: (d) => <em>{range(s, sc, i + 1, close, d)}</em> };
    }
  }
  if (c === '`') {
    const close = sc.tick[i + 1];
    if (close < to) {
      const text = s.slice(i + 1, close);
      return { end: close + 1, node: () => <code class="md-code">{text}</code> };
    }
  }
  if (c === 'h' && isUrlAt(s, i, to)) {
    const end = Math.min(sc.urlEnd[i], to);
    const url = s.slice(i, end);
    return { end, node: () => linkTo(url, bareHost(url)) };
  }
  return undefined;
}

/** Marks deeper than this stay plain text. */
export const MAX_DEPTH = 3;

function range(s: string, sc: Scan, from: number, to: number, depth: number): (VNode | string)[] {
  if (from >= to) return [];
  if (depth >= MAX_DEPTH) return [s.slice(from, to)];
  const out: (VNode | string)[] = [];
  let plainFrom = from;
  let i = from;
  while (i < to) {
    // Only "[", "*", "_", "`" and "h" can start a form.
    const c = s.charCodeAt(i);
    if (c !== 91 && c !== 42 && c !== 95 && c !== 96 && c !== 104) {
      i += 1;
      continue;
    }
    const found = formAt(s, i, to, sc);
    if (!found) {
      i += 1;
      continue;
    }
    if (i > plainFrom) out.push(s.slice(plainFrom, i));
    out.push(found.node(depth + 1));
    i = found.end;
    plainFrom = i;
  }
  if (plainFrom < to) out.push(s.slice(plainFrom, to));
  return out;
}

/** Inline marks: links, bold, italic, code and bare URLs; plain text between. */
export function inline(text: string, depth = 0): (VNode | string)[] {
  return range(text, scanOf(text), 0, text.length, depth);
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
