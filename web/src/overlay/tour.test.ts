import { describe, expect, it } from 'vitest';
import { confettiCount, confettiMs, confettiOpacity, onCue, onPhase, readCue, stageOn, throwConfetti, TOUR_START, type TourState } from './tour';

const cue = (extra: object = {}) => readCue({ stage: 'hold', line: 'Hi', keys: ['Ctrl', 'Alt'], ...extra });

describe('tour stage', () => {
  it('shows only for a visible cue, with the pointer here, until the user lets go after talking', () => {
    const steps: { name: string; apply: (s: TourState) => TourState; here?: boolean; on: boolean }[] = [
      { name: 'no cue', apply: (s) => s, on: false },
      { name: 'a cue', apply: (s) => onCue(s, cue()).state, on: true },
      { name: 'pointer elsewhere', apply: (s) => s, here: false, on: false },
      { name: 'holding the keys', apply: (s) => onPhase(s, 'listening'), on: true },
      { name: 'let go', apply: (s) => onPhase(s, 'thinking'), on: false },
      { name: 'a hidden cue keeps talked', apply: (s) => onCue(s, cue({ hidden: true })).state, on: false },
      { name: 'hidden cue lifted: talked reset', apply: (s) => onCue(s, cue({ line: 'Next' })).state, on: true },
      { name: 'dictating counts as talking', apply: (s) => onPhase(onPhase(s, 'dictating'), 'idle'), on: false },
      { name: 'off ends the stage', apply: (s) => onCue(s, readCue({ stage: 'off', line: '', keys: [] })).state, on: false },
      { name: 'a new cue after off', apply: (s) => onCue(s, cue()).state, on: true },
    ];
    let state = TOUR_START;
    for (const step of steps) {
      state = step.apply(state);
      expect(stageOn(state, step.here ?? true), step.name).toBe(step.on);
    }
    expect(onCue(state, readCue({ stage: 'off' })).state.talked).toBe(false);
  });

  it('throws confetti on cheer, the big kind at the last step', () => {
    expect(onCue(TOUR_START, cue()).confetti).toBeUndefined();
    expect(onCue(TOUR_START, cue({ cheer: true })).confetti).toBe('small');
    expect(onCue(TOUR_START, cue({ cheer: true, stage: 'done' })).confetti).toBe('big');
    expect([confettiCount('big'), confettiMs('big'), confettiCount('small'), confettiMs('small')]).toEqual([220, 3200, 90, 2000]);
    const particles = throwConfetti('big', 1000, 500, () => 0.5);
    expect(particles).toHaveLength(220);
    expect(particles[0]).toMatchObject({ x: 500, y: 210, spin: 0 });
    expect(particles[0].vy).toBeCloseTo(-6);
    expect([confettiOpacity(3200, 0), confettiOpacity(3200, 2900)]).toEqual([1, 0.5]);
  });

  it('reads a cue with wrong types as absent fields', () => {
    expect(readCue({ stage: 3, line: null, keys: 'Ctrl', hidden: 'yes', perms: [{ name: 'Mic', on: true }, null] })).toEqual({
      stage: '',
      line: '',
      keys: [],
      hidden: false,
      cheer: false,
      toCorner: false,
      perms: [{ name: 'Mic', on: true }],
    });
  });
});
