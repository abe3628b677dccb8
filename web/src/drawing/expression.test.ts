import { describe, expect, it } from 'vitest';
import { parseExpression } from './expression';

describe('parseExpression', () => {
  it.each([
    ['y = x²', 3, 9],
    ['f(x) = 2x + 1', 2, 5],
    ['-x^2', 3, -9],
    ['2^-1', 0, 0.5],
    ['2^3^2', 0, 512],
    ['sin 2x', 3, Math.sin(2) * 3],
    ['sin x^2', 2, Math.sin(2) ** 2],
    ['(x+1)(x-1)', 3, 8],
    ['x sin x', 2, 2 * Math.sin(2)],
    ['3 × x ÷ 2 − 1', 2, 2],
    ['log 100 + ln e', 0, 3],
    ['2pi', 0, 2 * Math.PI],
  ])('%s at %s is %s', (text, x, value) => {
    expect(parseExpression(text)!(x)).toBeCloseTo(value, 10);
  });

  it('1/x gives a non-finite value at 0', () => {
    expect(Number.isFinite(parseExpression('1/x')!(0))).toBe(false);
  });

  it.each(['2.5.1', 'x,y', 'sinx', '.5', '', '(x', 'x)', '2 +', 'foo(x)', 'x ! 2', `${'('.repeat(65)}x${')'.repeat(65)}`, `${'-'.repeat(200)}x`])(
    '%s does not parse',
    (text) => {
      expect(parseExpression(text)).toBeUndefined();
    },
  );

  it('parses nesting up to the limit', () => {
    expect(parseExpression(`${'('.repeat(60)}x${')'.repeat(60)}`)!(4)).toBe(4);
  });
});
