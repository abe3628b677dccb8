import { describe, expect, it } from 'vitest';
import {
  backStep,
  chordKeys,
  chordWarning,
  isValidEmail,
  keyName,
  screenChoice,
  signInProblem,
  signsInOnCheck,
  signUpProblem,
  type ScreenInput,
} from './setup';

describe('screenChoice', () => {
  const base: ScreenInput = { ready: false, onboardingComplete: true, verified: true, linkArrived: false, replaying: false };
  it.each<[Partial<ScreenInput>, { flow: boolean; accountGate: boolean; preview: boolean }]>([
    [{}, { flow: false, accountGate: false, preview: false }],
    [{ verified: null }, { flow: false, accountGate: false, preview: false }],
    [{ verified: false }, { flow: true, accountGate: true, preview: false }],
    [{ verified: false, replaying: true }, { flow: true, accountGate: false, preview: true }],
    [{ verified: false, ready: true }, { flow: false, accountGate: false, preview: false }],
    [{ linkArrived: true }, { flow: true, accountGate: true, preview: false }],
    [{ replaying: true }, { flow: true, accountGate: false, preview: true }],
    [{ onboardingComplete: false, verified: false }, { flow: true, accountGate: false, preview: false }],
    [{ onboardingComplete: false, replaying: true }, { flow: true, accountGate: false, preview: false }],
    [{ onboardingComplete: false, ready: true }, { flow: false, accountGate: false, preview: false }],
    [{ onboardingComplete: false, ready: true, linkArrived: true }, { flow: true, accountGate: true, preview: false }],
  ])('%j', (change, want) => {
    expect(screenChoice({ ...base, ...change })).toEqual(want);
  });
});

describe('form checks', () => {
  it.each([
    ['a@b.co', true],
    ['  a@b.co ', true],
    ['a@b', false],
    ['a b@c.de', false],
    ['a@@b.co', false],
    ['@b.co', false],
    ['a@b.', false],
  ])('isValidEmail(%j) is %s', (email, ok) => expect(isValidEmail(email)).toBe(ok));

  const good = { name: 'Ada', email: 'a@b.co', password: 'x'.repeat(12), accepted: true };
  it.each<[Partial<typeof good>, string | null]>([
    [{}, null],
    [{ name: '  ', email: 'bad' }, 'Enter your name.'],
    [{ email: 'bad', password: '' }, 'Enter a valid email.'],
    [{ password: 'x'.repeat(11), accepted: false }, 'Use at least 12 characters.'],
    [{ accepted: false }, 'Accept the Terms and Privacy Policy.'],
  ])('sign-up %j', (change, want) => expect(signUpProblem({ ...good, ...change })).toBe(want));

  it.each([
    ['a@b.co', 'pw', null],
    ['a@b', 'pw', 'Enter a valid email.'],
    ['a@b.co', '', 'Enter your password.'],
  ])('sign-in %j %j', (email, password, want) => expect(signInProblem({ email, password })).toBe(want));
});

describe('steps and keys', () => {
  it('Back leads to the step before', () => {
    const pairs = ['welcome', 'create', 'login', 'forgot', 'check-email', 'reset', 'permissions', 'try'].map((s) => [
      s,
      backStep(s as never),
    ]);
    expect(Object.fromEntries(pairs)).toEqual({
      welcome: 'welcome',
      create: 'welcome',
      login: 'welcome',
      forgot: 'login',
      'check-email': 'login',
      reset: 'login',
      permissions: 'welcome',
      try: 'permissions',
    });
  });

  it('signs in with the kept password on checks 1, 4, 7 only', () => {
    expect([1, 2, 3, 4, 5, 6, 7, 8].filter(signsInOnCheck)).toEqual([1, 4, 7]);
  });

  it.each([
    [{ key: ' ', code: 'Space' }, 'Space'],
    [{ key: 'Control', code: 'ControlRight', location: 2 }, 'RightCtrl'],
    [{ key: 'Control', code: 'ControlLeft', location: 1 }, 'Ctrl'],
    [{ key: 'Meta', code: 'MetaLeft' }, 'Win'],
    [{ key: 'å', code: 'KeyA' }, 'A'],
    [{ key: '!', code: 'Digit1' }, '1'],
    [{ key: ';', code: 'Semicolon' }, ';'],
    [{ key: 'F4', code: 'F4' }, 'F4'],
  ])('keyName(%j) is %s', (e, want) => expect(keyName(e)).toBe(want));

  it('warns about system chords and bad hotkeys, orders the hold keys', () => {
    expect(chordWarning('Ctrl+C')).toBe('Ctrl + C clashes with a system shortcut.');
    expect(chordWarning('Alt+F4')).toBe('Alt + F4 clashes with a system shortcut.');
    expect(chordWarning('Ctrl+Shift')).toBeNull();
    expect(chordWarning('K')).not.toBeNull();
    expect(chordKeys('Shift+K+Ctrl+Alt')).toEqual(['Ctrl', 'Alt', 'Shift', 'K']);
  });
});
