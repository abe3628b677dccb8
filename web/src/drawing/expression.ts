// Expressions in x for the function graph, parsed by recursive descent into a
// plain function: the text never reaches eval or Function.

export type Fn = (x: number) => number;

const FUNCTIONS: Readonly<Record<string, (v: number) => number>> = {
  sin: Math.sin,
  cos: Math.cos,
  tan: Math.tan,
  sqrt: Math.sqrt,
  abs: Math.abs,
  ln: Math.log,
  log: Math.log10,
  exp: Math.exp,
};
const CONSTANTS: Readonly<Record<string, number>> = { pi: Math.PI, e: Math.E };

/** Deeper nesting than this does not parse, so hostile input cannot exhaust the stack. */
export const MAX_DEPTH = 64;

type Token = { kind: 'num'; value: number; text: string } | { kind: 'word'; text: string } | { kind: 'op'; text: string };

function normalise(text: string): string {
  return text
    .toLowerCase()
    .replace(/^\s*(y|f\s*\(\s*x\s*\))\s*=\s*/, '')
    .replace(/×/g, '*')
    .replace(/÷/g, '/')
    .replace(/\u2212/g, '-')
    .replace(/²/g, '^2')
    .replace(/³/g, '^3');
}

function tokenise(text: string): Token[] | undefined {
  const tokens: Token[] = [];
  const re = /(\d+(?:\.\d+)?)|([a-z]+)|([-+*/^()])/g;
  let joined = '';
  for (const m of text.matchAll(re)) {
    joined += m[0];
    if (m[1] !== undefined) tokens.push({ kind: 'num', value: Number(m[1]), text: m[1] });
    else if (m[2] !== undefined) tokens.push({ kind: 'word', text: m[2] });
    else tokens.push({ kind: 'op', text: m[3] });
  }
  if (tokens.length === 0 || joined !== text.replace(/\s+/g, '')) return undefined;
  // Implicit products: 2x, 3(x+1), (x+1)(x-1), 2sin(x), x sin x.
  const out: Token[] = [];
  for (const t of tokens) {
    const prev = out[out.length - 1];
    const ends =
      prev &&
      (prev.kind === 'num' ||
        (prev.kind === 'op' && prev.text === ')') ||
        (prev.kind === 'word' && (prev.text === 'x' || prev.text === 'pi' || prev.text === 'e')));
    const starts = t.kind === 'num' || t.kind === 'word' || (t.kind === 'op' && t.text === '(');
    if (ends && starts) out.push({ kind: 'op', text: '*' });
    out.push(t);
  }
  return out;
}

class Fail extends Error {}

class Parser {
  private at = 0;
  private depth = 0;
  constructor(private readonly tokens: Token[]) {}

  parse(): Fn {
    const f = this.expression();
    if (this.at !== this.tokens.length) throw new Fail();
    return f;
  }

  private peekOp(): string | undefined {
    const t = this.tokens[this.at];
    return t?.kind === 'op' ? t.text : undefined;
  }

  private enter(): void {
    if (++this.depth > MAX_DEPTH) throw new Fail();
  }

  private expression(): Fn {
    this.enter();
    let f = this.term();
    for (let op = this.peekOp(); op === '+' || op === '-'; op = this.peekOp()) {
      this.at++;
      const a = f;
      const b = this.term();
      f = op === '+' ? (x) => a(x) + b(x) : (x) => a(x) - b(x);
    }
    this.depth--;
    return f;
  }

  private term(): Fn {
    let f = this.unary();
    for (let op = this.peekOp(); op === '*' || op === '/'; op = this.peekOp()) {
      this.at++;
      const a = f;
      const b = this.unary();
      f = op === '*' ? (x) => a(x) * b(x) : (x) => a(x) / b(x);
    }
    return f;
  }

  private unary(): Fn {
    const op = this.peekOp();
    if (op === '-' || op === '+') {
      this.at++;
      this.enter();
      const a = this.unary();
      this.depth--;
      return op === '-' ? (x) => -a(x) : a;
    }
    return this.power();
  }

  private power(): Fn {
    const base = this.primary();
    if (this.peekOp() !== '^') return base;
    this.at++;
    this.enter();
    const exponent = this.unary();
    this.depth--;
    return (x) => Math.pow(base(x), exponent(x));
  }

  private primary(): Fn {
    const t = this.tokens[this.at++];
    if (!t) throw new Fail();
    if (t.kind === 'num') {
      const v = t.value;
      return () => v;
    }
    if (t.kind === 'op') {
      if (t.text !== '(') throw new Fail();
      const inner = this.expression();
      if (this.peekOp() !== ')') throw new Fail();
      this.at++;
      return inner;
    }
    if (t.text === 'x') return (x) => x;
    if (Object.prototype.hasOwnProperty.call(CONSTANTS, t.text)) {
      const v = CONSTANTS[t.text];
      return () => v;
    }
    if (Object.prototype.hasOwnProperty.call(FUNCTIONS, t.text)) {
      const fn = FUNCTIONS[t.text];
      this.enter();
      const arg = this.primary();
      this.depth--;
      return (x) => fn(arg(x));
    }
    throw new Fail();
  }
}

/** A function of x, or undefined when the text does not parse. */
export function parseExpression(text: string): Fn | undefined {
  const tokens = tokenise(normalise(String(text)));
  if (!tokens) return undefined;
  try {
    return new Parser(tokens).parse();
  } catch (e) {
    if (e instanceof Fail) return undefined;
    throw e;
  }
}
