// The dashboard's setup flow: account screens, sign-in links, and (in a plain
// browser) the permission and first-try screens, which inside the shell the
// onboarding tour takes over.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { ComponentChildren, JSX } from 'preact';
import { inShell, invokeCommand, listenEvent, shellOperation } from '../lib/bridge';
import {
  applyAuthCallback,
  callbackKind,
  currentAccount,
  recheckVerified,
  resendVerification,
  sendPasswordReset,
  setNewPassword,
  signInAccount,
  signUpAccount,
  type AuthCallbackLink,
} from '../lib/client';
import { track } from '../lib/analytics';
import { effectiveHotkey, keyLabel } from '../lib/platform';
import { errorText, finishOnboarding, openExternal, openMicSettings, setSettings } from '../lib/preferences';
import { stopTracks } from '../lib/prefs';
import { siteUrl } from '../generated/config';
import { events } from '../generated/protocol';
import { mascotFullUrl, wordmarkCreamUrl } from '../lib/images';
import {
  backStep,
  chordKeys,
  chordWarning,
  forgotProblem,
  keyName,
  resetProblem,
  signInProblem,
  signsInOnCheck,
  signUpProblem,
  stageText,
  type Step,
} from './setup';
import './dashboard.css';

export type SetupFlowProps = {
  hotkey: string;
  theme: string;
  email: string;
  preview: boolean;
  accountGate: boolean;
  onHotkey: (chord: string) => void;
  onDone: () => void;
};

const LINK_FAILED = "That link didn't work. Ask for a new one.";
const WATCH_MS = 5000;
const RESEND_WAIT_S = 60;

export const FLOW_SIZE = { width: 960, height: 668 };
export const PAGES_MIN_SIZE = { width: 960, height: 720 };

/** The window's inner size in logical pixels; undefined outside the shell. */
export async function innerLogicalSize(): Promise<{ width: number; height: number } | undefined> {
  if (!inShell) return undefined;
  const size = (await shellOperation('window:inner_size')) as { width?: number; height?: number } | undefined;
  const scale = Number(await shellOperation('window:scale_factor')) || 1;
  if (!size?.width || !size.height) return undefined;
  return { width: size.width / scale, height: size.height / scale };
}

function Heading({ lines }: { lines: [string, string?] }) {
  return (
    <h1 class="setup-heading">
      {lines[0]}
      {lines[1] !== undefined && (
        <>
          <br />
          {lines[1]}
        </>
      )}
    </h1>
  );
}

function PasswordField(props: {
  label: string;
  value: string;
  shown: boolean;
  autocomplete: string;
  onInput: (v: string) => void;
  onToggle: () => void;
}) {
  return (
    <label class="setup-field">
      <span>{props.label}</span>
      <span class="setup-password">
        <input
          type={props.shown ? 'text' : 'password'}
          value={props.value}
          autocomplete={props.autocomplete}
          onInput={(e) => props.onInput(e.currentTarget.value)}
        />
        <button type="button" class="setup-reveal" aria-label={props.shown ? 'Hide password' : 'Show password'} onClick={props.onToggle}>
          {props.shown ? 'Hide' : 'Show'}
        </button>
      </span>
    </label>
  );
}

export function SetupFlow(props: SetupFlowProps) {
  const { preview, accountGate } = props;
  const [step, setStep] = useState<Step>(accountGate ? 'login' : 'welcome');
  const [form, setForm] = useState({ name: '', email: props.email, password: '', accepted: false });
  const [shown, setShown] = useState(false);
  const [error, setError] = useState('');
  const [notice, setNotice] = useState('');
  const [busy, setBusy] = useState(false);
  const [countdown, setCountdown] = useState(0);
  const [signedInAs, setSignedInAs] = useState('');
  const [mic, setMic] = useState(false);
  const [screen, setScreen] = useState(false);
  const kept = useRef('');
  const applying = useRef('');
  const formRef = useRef(form);
  formRef.current = form;
  const done = useRef(props.onDone);
  done.current = props.onDone;
  const gateRef = useRef(accountGate);
  gateRef.current = accountGate;

  const field = (key: 'name' | 'email' | 'password') => (value: string) => setForm((f) => ({ ...f, [key]: value }));
  const goStep = (next: Step) => {
    setError('');
    setNotice('');
    setShown(false);
    setStep(next);
  };
  const confirmed = () => (gateRef.current ? done.current() : setStep('permissions'));

  const finishLink = (kind: 'recovery' | 'verify') => {
    if (kind === 'recovery') {
      setStep('reset');
      setNotice('Choose a new password.');
      return;
    }
    kept.current = '';
    setNotice('Email verified.');
    confirmed();
  };

  const applyLink = async (text: string) => {
    if (!text || text === applying.current) return;
    applying.current = text;
    setBusy(true);
    setError('');
    try {
      let link: AuthCallbackLink | null;
      try {
        link = await applyAuthCallback(text);
        if (!link) throw new Error(LINK_FAILED);
      } catch (failure) {
        const account = await currentAccount();
        if (account?.verified) return finishLink('verify');
        const email = formRef.current.email;
        if (kept.current && email) {
          const again = await signInAccount(email, kept.current).catch(() => null);
          if (again && !again.needsVerify) return finishLink('verify');
        }
        applying.current = '';
        setError(errorText(failure) || "That link didn't work.");
        setStep('login');
        return;
      }
      finishLink(callbackKind(link));
    } finally {
      setBusy(false);
    }
  };

  const resumeAccount = async () => {
    const account = await currentAccount();
    if (!account) return;
    setForm((f) => ({ ...f, email: account.email || f.email }));
    if (!account.verified) {
      setStep('check-email');
      return;
    }
    setSignedInAs(account.email || 'your account');
    confirmed();
  };

  // Start: light theme, the window's size, sign-in links.
  useEffect(() => {
    document.documentElement.setAttribute('data-theme', 'light');
    let remembered: { width: number; height: number } | undefined;
    void innerLogicalSize().then(async (size) => {
      if (!size) return;
      remembered = size;
      await shellOperation('window:set_size', FLOW_SIZE).catch(() => undefined);
      await shellOperation('window:center').catch(() => undefined);
    });
    let stop = () => {};
    if (!inShell) void resumeAccount();
    else {
      stop = listenEvent<string>(events.auth_deep_link, (m) => void applyLink(typeof m.payload === 'string' ? m.payload : ''));
      void invokeCommand<string | null>('take_auth_link').then(
        (link) => (typeof link === 'string' && link ? applyLink(link) : resumeAccount()),
        () => resumeAccount(),
      );
    }
    return () => {
      stop();
      if (remembered) {
        const width = Math.max(remembered.width, PAGES_MIN_SIZE.width);
        const height = Math.max(remembered.height, PAGES_MIN_SIZE.height);
        void shellOperation('window:set_size', { width, height }).catch(() => undefined);
      }
    };
  }, []);

  // Each step is reported; entering the permissions confirms who is signed in.
  useEffect(() => {
    if (!preview) void track('setup_step', { step });
    if (step === 'permissions' && !signedInAs)
      void currentAccount().then((a) => a?.verified && setSignedInAs(a.email || 'your account'));
  }, [step]);

  // The resend countdown.
  useEffect(() => {
    if (countdown <= 0) return;
    const timer = setTimeout(() => setCountdown((c) => c - 1), 1000);
    return () => clearTimeout(timer);
  }, [countdown]);

  // The check-email watch.
  useEffect(() => {
    if (step !== 'check-email') return;
    let running = false;
    let checks = 0;
    let live = true;
    const check = async () => {
      if (running) return;
      running = true;
      checks += 1;
      try {
        let ok = await recheckVerified();
        const email = formRef.current.email;
        if (!ok && kept.current && email && signsInOnCheck(checks)) {
          const answer = await signInAccount(email, kept.current).catch(() => null);
          ok = Boolean(answer && !answer.needsVerify);
        }
        if (ok && live) {
          kept.current = '';
          setNotice('Email verified.');
          confirmed();
        }
      } finally {
        running = false;
      }
    };
    void check();
    const timer = setInterval(() => void check(), WATCH_MS);
    const onFocus = () => void check();
    window.addEventListener('focus', onFocus);
    return () => {
      live = false;
      clearInterval(timer);
      window.removeEventListener('focus', onFocus);
    };
  }, [step, form.email]);

  // The tour takes the permission and try steps inside the shell.
  const tourStarted = useRef(false);
  useEffect(() => {
    if (!inShell || (step !== 'permissions' && step !== 'try') || tourStarted.current) return;
    tourStarted.current = true;
    let stop = () => {};
    if (!preview) stop = listenEvent(events.onboarding_done, () => done.current());
    invokeCommand('start_tour', { preview }).then(
      () => preview && done.current(),
      () => {
        stop();
        done.current();
      },
    );
    return () => stop();
  }, [step]);

  const submit = async (action: () => Promise<void>, fallback: string) => {
    setBusy(true);
    setError('');
    try {
      await action();
    } catch (e) {
      setError(errorText(e) || fallback);
    } finally {
      setBusy(false);
    }
  };

  const onSubmit = (e: JSX.TargetedEvent<HTMLFormElement>) => {
    e.preventDefault();
    const f = formRef.current;
    const problem =
      step === 'create'
        ? signUpProblem(f)
        : step === 'login'
          ? signInProblem(f)
          : step === 'forgot'
            ? forgotProblem(f.email)
            : step === 'reset'
              ? resetProblem(f.password)
              : null;
    if (problem) {
      setError(problem);
      return;
    }
    if (step === 'create')
      void submit(async () => {
        const answer = await signUpAccount(f.email, f.password, f.name);
        void saveEmail(answer.email);
        kept.current = answer.needsVerify ? f.password : '';
        setForm((x) => ({ ...x, password: '' }));
        if (gateRef.current && !answer.needsVerify) return done.current();
        if (answer.needsVerify) {
          setStep('check-email');
          setCountdown(RESEND_WAIT_S);
        } else setStep('permissions');
      }, "Couldn't create that account.");
    else if (step === 'login')
      void submit(async () => {
        const answer = await signInAccount(f.email, f.password);
        void saveEmail(answer.email);
        if (answer.needsVerify) {
          kept.current = f.password;
          setForm((x) => ({ ...x, password: '' }));
          setNotice('That email still needs a confirmation link. We can send it again.');
          setCountdown(0);
          setStep('check-email');
          return;
        }
        setForm((x) => ({ ...x, password: '' }));
        confirmed();
      }, "That email or password didn't work.");
    else if (step === 'forgot')
      void submit(async () => {
        await sendPasswordReset(f.email);
        setNotice('If that email has an account, we sent a link.');
        setStep('check-email');
      }, "Couldn't send that email.");
    else if (step === 'reset')
      void submit(async () => {
        await setNewPassword(f.password);
        setForm((x) => ({ ...x, password: '' }));
        setNotice('Password updated.');
        confirmed();
      }, "Couldn't set that password.");
  };

  const saveEmail = (email: string) => setSettings({ email }).catch(() => undefined);

  const resend = () =>
    void submit(async () => {
      await resendVerification(formRef.current.email);
      setNotice('Sent again.');
      setCountdown(RESEND_WAIT_S);
    }, "Couldn't send that email.");

  const enableMic = async () => {
    try {
      stopTracks(await navigator.mediaDevices.getUserMedia({ audio: true }));
      setMic(true);
    } catch {
      await openMicSettings();
    }
  };

  const errorLine = error ? (
    <p class="setup-error" role="alert">
      {error}
    </p>
  ) : null;
  const handedToTour = inShell && (step === 'permissions' || step === 'try');

  let body: ComponentChildren;
  if (handedToTour) body = <div class="setup-empty" />;
  else if (step === 'welcome')
    body = (
      <>
        <p class="setup-kicker">Hello there</p>
        <Heading lines={['A little help.', 'A lot closer.']} />
        <p class="setup-lead">Let’s get Zolt ready for you.</p>
        {signedInAs ? (
          <>
            <button type="button" class="setup-primary" onClick={() => goStep('permissions')}>
              Continue
            </button>
            <p class="setup-note">{`You’re signed in as ${signedInAs}.`}</p>
          </>
        ) : (
          <>
            <button type="button" class="setup-primary" onClick={() => goStep('create')}>
              Create account
            </button>
            <button type="button" class="setup-secondary" onClick={() => goStep('login')}>
              Log in
            </button>
            <p class="setup-note">Already have an account? Pick up where you left off.</p>
          </>
        )}
        <ol class="setup-stages">
          <li class="current">Account</li>
          <li>Permissions</li>
          <li>Try Zolt</li>
        </ol>
      </>
    );
  else if (step === 'create')
    body = (
      <form onSubmit={onSubmit} noValidate>
        <Heading lines={['Make yourself', 'at home.']} />
        <p class="setup-lead">Create your Zolt account.</p>
        <label class="setup-field">
          <span>Name</span>
          <input type="text" value={form.name} placeholder="Your name" autocomplete="name" onInput={(e) => field('name')(e.currentTarget.value)} />
        </label>
        <label class="setup-field">
          <span>Email</span>
          <input type="email" value={form.email} placeholder="you@example.com" autocomplete="email" onInput={(e) => field('email')(e.currentTarget.value)} />
        </label>
        <PasswordField label="Password" value={form.password} shown={shown} autocomplete="new-password" onInput={field('password')} onToggle={() => setShown(!shown)} />
        <p class="setup-hint">Use at least 12 characters.</p>
        <label class="setup-check">
          <input type="checkbox" checked={form.accepted} onChange={(e) => setForm((f) => ({ ...f, accepted: e.currentTarget.checked }))} />
          <span>
            I agree to the{' '}
            <button type="button" class="setup-link" onClick={() => void openExternal(siteUrl + '/terms')}>
              Terms
            </button>{' '}
            and{' '}
            <button type="button" class="setup-link" onClick={() => void openExternal(siteUrl + '/privacy')}>
              Privacy Policy
            </button>
          </span>
        </label>
        {errorLine}
        <button type="submit" class="setup-primary" disabled={busy || !form.accepted}>
          {busy ? 'Creating account…' : 'Create account'}
        </button>
        <p class="setup-note">
          Already have an account?{' '}
          <button type="button" class="setup-link" onClick={() => goStep('login')}>
            Log in
          </button>
        </p>
      </form>
    );
  else if (step === 'login')
    body = (
      <form onSubmit={onSubmit} noValidate>
        <Heading lines={['Good to', 'see you.']} />
        <p class="setup-lead">Log in to your Zolt account.</p>
        <label class="setup-field">
          <span>Email</span>
          <input type="email" value={form.email} placeholder="you@example.com" autocomplete="email" onInput={(e) => field('email')(e.currentTarget.value)} />
        </label>
        <PasswordField label="Password" value={form.password} shown={shown} autocomplete="current-password" onInput={field('password')} onToggle={() => setShown(!shown)} />
        <button type="button" class="setup-link" onClick={() => goStep('forgot')}>
          Forgot password?
        </button>
        {errorLine}
        <button type="submit" class="setup-primary" disabled={busy}>
          {busy ? 'Logging in…' : 'Log in'}
        </button>
        <p class="setup-note">
          New here?{' '}
          <button type="button" class="setup-link" onClick={() => goStep('create')}>
            Create account
          </button>
        </p>
      </form>
    );
  else if (step === 'forgot')
    body = (
      <form onSubmit={onSubmit} noValidate>
        <Heading lines={['Reset your', 'password.']} />
        <p class="setup-lead">We’ll email you a link.</p>
        <label class="setup-field">
          <span>Email</span>
          <input type="email" value={form.email} placeholder="you@example.com" autocomplete="email" onInput={(e) => field('email')(e.currentTarget.value)} />
        </label>
        {errorLine}
        <button type="submit" class="setup-primary" disabled={busy}>
          {busy ? 'Sending…' : 'Send reset link'}
        </button>
      </form>
    );
  else if (step === 'check-email')
    body = (
      <>
        <Heading lines={['Check your', 'email.']} />
        <p class="setup-lead">{notice || `We sent a link to ${form.email || 'your inbox'}.`}</p>
        <p class="setup-note">Open that link. This screen continues on its own once the address is confirmed.</p>
        <button type="button" class="setup-secondary" disabled={busy || countdown > 0} onClick={resend}>
          {countdown > 0 ? `Resend in ${countdown}s` : 'Resend email'}
        </button>
        {errorLine}
      </>
    );
  else if (step === 'reset')
    body = (
      <form onSubmit={onSubmit} noValidate>
        <Heading lines={['Choose a new', 'password.']} />
        <p class="setup-lead">{notice || 'Use at least 12 characters.'}</p>
        <PasswordField label="New password" value={form.password} shown={shown} autocomplete="new-password" onInput={field('password')} onToggle={() => setShown(!shown)} />
        {errorLine}
        <button type="submit" class="setup-primary" disabled={busy}>
          {busy ? 'Saving…' : 'Update password'}
        </button>
      </form>
    );
  else if (step === 'permissions')
    body = (
      <>
        <Heading lines={['You’re in', 'control.']} />
        <p class="setup-lead">Choose how Zolt can help.</p>
        <div class="setup-row">
          <div>
            <strong>Microphone</strong>
            <p>Talk to Zolt while you hold your hotkey.</p>
          </div>
          <button type="button" class="setup-secondary" disabled={mic} onClick={() => void enableMic()}>
            {mic ? 'Enabled' : 'Enable microphone'}
          </button>
        </div>
        <div class="setup-row">
          <div>
            <strong>Screen access</strong>
            <p>Let Zolt see what you’re working on.</p>
          </div>
          <button type="button" class="setup-secondary" disabled={screen} onClick={() => setScreen(true)}>
            {screen ? 'Enabled' : 'Enable screen access'}
          </button>
        </div>
        <p class="setup-note">You can pause either in Settings.</p>
        <button type="button" class="setup-link" onClick={() => goStep('try')}>
          Set up later
        </button>
        <div class="setup-bottom">
          <button type="button" class="setup-secondary" onClick={() => goStep('welcome')}>
            Back
          </button>
          <button type="button" class="setup-primary" onClick={() => goStep('try')}>
            Continue
          </button>
        </div>
      </>
    );
  else body = <TryScreen hotkey={props.hotkey} preview={preview} onHotkey={props.onHotkey} onBack={() => goStep('permissions')} onDone={() => done.current()} />;

  return (
    <div class="setup">
      <aside class="setup-brand">
        <img class="setup-wordmark" src={wordmarkCreamUrl} alt="Zolt" />
        <img class="setup-mascot" src={mascotFullUrl} alt="" />
        <p>Your cursor’s new plus-one.</p>
      </aside>
      <main class="setup-main" aria-busy={busy}>
        <div class="setup-top">
          {step !== 'welcome' && !handedToTour ? (
            <button type="button" class="setup-back" onClick={() => goStep(backStep(step))}>
              Back
            </button>
          ) : (
            <span />
          )}
          <span class="setup-stage">{stageText(step)}</span>
        </div>
        <div class={`setup-screen setup-${step}`}>{body}</div>
      </main>
    </div>
  );
}

const SYSTEM_LABEL_JOIN = ' plus ';

function TryScreen(props: { hotkey: string; preview: boolean; onHotkey: (c: string) => void; onBack: () => void; onDone: () => void }) {
  const [held, setHeld] = useState<Set<string>>(new Set());
  const [capturing, setCapturing] = useState(false);
  const [warning, setWarning] = useState('');
  const collected = useRef<string[]>([]);
  const capturingRef = useRef(false);
  capturingRef.current = capturing;
  const chord = chordKeys(effectiveHotkey(props.hotkey));

  useEffect(() => {
    const down = (e: KeyboardEvent) => {
      const name = keyName(e);
      if (capturingRef.current) {
        e.preventDefault();
        e.stopPropagation();
        if (!collected.current.includes(name)) collected.current.push(name);
        return;
      }
      setHeld((h) => new Set(h).add(name));
    };
    const up = (e: KeyboardEvent) => {
      const name = keyName(e);
      if (capturingRef.current && collected.current.length > 0) {
        e.preventDefault();
        const text = collected.current.join('+');
        collected.current = [];
        setCapturing(false);
        const problem = chordWarning(text);
        setWarning(problem ?? '');
        if (!problem) props.onHotkey(text);
        return;
      }
      setHeld((h) => {
        const next = new Set(h);
        next.delete(name);
        return next;
      });
    };
    const blur = () => setHeld(new Set());
    window.addEventListener('keydown', down, true);
    window.addEventListener('keyup', up, true);
    window.addEventListener('blur', blur);
    return () => {
      window.removeEventListener('keydown', down, true);
      window.removeEventListener('keyup', up, true);
      window.removeEventListener('blur', blur);
    };
  }, []);

  const listening = !capturing && chord.length > 0 && chord.every((k) => held.has(k) || (k === 'Ctrl' && held.has('RightCtrl')));
  return (
    <>
      <Heading lines={['Say hello.']} />
      <p class="setup-lead">
        Hold the keys. Ask a question.
        <br />
        Release when you’re done.
      </p>
      <div class="setup-caps" role="group" aria-label={chord.map(keyLabel).join(SYSTEM_LABEL_JOIN)}>
        {chord.map((k) => (
          <span class={`setup-cap${held.has(k) ? ' down' : ''}`}>{keyLabel(k)}</span>
        ))}
      </div>
      <button
        type="button"
        class="setup-link"
        onClick={() => {
          collected.current = [];
          setCapturing(true);
        }}
      >
        {capturing ? 'Press a chord…' : 'Change hotkey'}
      </button>
      {warning && (
        <p class="setup-error" role="alert">
          {warning}
        </p>
      )}
      <div class="setup-card">
        <span>Try saying</span>
        <strong>What can you help me with?</strong>
      </div>
      <p class="setup-status" role="status">
        {listening ? 'Listening…' : 'Waiting for your hotkey...'}
      </p>
      <div class="setup-bottom">
        <button type="button" class="setup-secondary" onClick={props.onBack}>
          Back
        </button>
        <button
          type="button"
          class="setup-primary"
          onClick={async () => {
            if (!props.preview) await finishOnboarding().catch(() => undefined);
            props.onDone();
          }}
        >
          Finish setup
        </button>
      </div>
    </>
  );
}
