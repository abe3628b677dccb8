// The tour's small rules: job narration, summaries, the keys it names and
// where the remote goes.
import { describe, expect, it } from 'vitest';
import { advanceDelay, endDelay, keyCapsFor, keysFor, narrateStep, shortSummary, stepLine, tourPlacement, tourStepsFor } from './steps';

describe('tour rules', () => {
  it.each([
    ['Searched the web for "best laptops"', "I'm searching the web for best laptops."],
    ['searched THE web for laptops under £800...', "I'm searching the web for laptops under £800."],
    ['Read wirecutter.com', "Now I'm reading wirecutter.com."],
    ['Looked at the reviews.', "Now I'm looking through the reviews."],
    ['Looked through 12 pages', "Now I'm looking through 12 pages."],
    ['  Compared prices  ', 'Compared prices.'],
  ])('narrates %j', (step, said) => expect(narrateStep(step)).toBe(said));

  it('shortens a summary at a sentence end past 40 characters, else at a space with an ellipsis', () => {
    expect(shortSummary('## Best *laptops*\n\n  are   `here`')).toBe('Best laptops are here');
    const sentence = `${'a'.repeat(60)}. ${'b '.repeat(80)}`;
    expect(shortSummary(sentence)).toBe(`${'a'.repeat(60)}.`);
    const early = `Yes. ${'word '.repeat(60)}`;
    const cut = shortSummary(early);
    expect(cut.endsWith('…')).toBe(true);
    expect(Array.from(cut).length).toBeLessThanOrEqual(171);
    expect(shortSummary('x'.repeat(170))).toBe('x'.repeat(170));
  });

  it('names the configured chord, and keeps the keys when it names none', () => {
    expect(keysFor(false, 'Alt+Ctrl', ['Ctrl', 'Alt'])).toEqual(['Ctrl', 'Alt']);
    expect(keysFor(false, 'Shift+Win', ['Ctrl', 'Alt'])).toEqual(['Shift', 'Win']);
    expect(keysFor(true, 'Ctrl+Alt', ['Option', 'Command'])).toEqual(['Option', 'Command']);
    expect(keysFor(true, 'Win+Ctrl', [])).toEqual(['Control', 'Command']);
    expect(keysFor(false, ' + ', ['Ctrl', 'Alt'])).toEqual(['Ctrl', 'Alt']);
    expect(stepLine('hi', ['Ctrl', 'Alt'])).toBe('Hold Control and Alt, and say hi to me.');
    expect(keyCapsFor(true, ['Control', 'Option', 'Command', 'Shift', 'K'])).toEqual(['⌃ Control', '⌥ Option', '⌘ Command', '⇧ Shift', 'K']);
    expect(keyCapsFor(false, ['Ctrl', 'Alt'])).toEqual(['Ctrl', 'Alt']);
  });

  it('has no permission step off macOS, and times the steps', () => {
    expect(tourStepsFor(false)).toEqual(['hi', 'point', 'draw', 'job']);
    expect(tourStepsFor(true)[0]).toBe('allow');
    expect(advanceDelay('point', 'hi')).toBe(450);
    expect(advanceDelay('draw', 'point')).toBe(1800);
    expect(advanceDelay('job', 'draw')).toBe(3200);
    expect(endDelay('x'.repeat(10))).toBe(3150);
    expect(endDelay('x'.repeat(200))).toBe(9000);
  });

  it('places the remote centred above the bottom of the usable area, else of the monitor', () => {
    const monitor = { position: { x: 1920, y: 0 }, size: { width: 3840, height: 2160 }, scaleFactor: 2 };
    expect(tourPlacement(false, { width: 1120, height: 168 }, monitor, { x: 1920, y: 0, w: 1920, h: 1040 })).toEqual({
      x: 2600,
      y: 946,
    });
    expect(tourPlacement(false, { width: 1120, height: 168 }, monitor, null)).toEqual({ x: 1640, y: 936 });
    expect(tourPlacement(true, { width: 560, height: 84 }, { ...monitor, scaleFactor: 2 }, null)).toEqual({ x: 3560, y: 1986 });
    expect(tourPlacement(false, { width: 560, height: 84 }, null, null)).toBeNull();
  });
});
