// The dashboard's settings pages: sidebar, the current page, the save status,
// a toast line and the modal dialogs. Most controls write a preference through
// one save queue; the rest call account, history and native functions.
import type { ComponentChildren } from 'preact';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { emitEvent, inShell, invokeCommand, listenEvent, urlParams } from '../lib/bridge';
import { isReportedSetting, track } from '../lib/analytics';
import {
  currentAccount,
  DELETE_CONFIRM,
  getLocationPref,
  setLocationPref,
  type LocationChoice,
  deleteAccount,
  exportMyData,
  saveAccountName,
  sendPasswordReset,
  sendSupport,
  setNewPassword,
  type AccountSummary,
} from '../lib/client';
import { clearHistory, historyInfo, openHistory, setHistoryDays, setHistoryEnabled } from '../lib/history';
import { holdKeysText, isMac, thisMachineText } from '../lib/platform';
import {
  addDenylist,
  checkUpdate,
  errorText,
  getDenylist,
  getVersion,
  listMics,
  listOpenApps,
  openExternal,
  pickAppExe,
  previewVoice,
  removeDenylist,
  restartToUpdate,
  setSettings,
  type DenyEntry,
  type OpenApp,
  type UiSettings,
} from '../lib/preferences';
import { hotkeyLabel, scopeFromLabel, scopeLabel, sizeFromLabel, sizeLabel, stopTracks, themeFromLabel, themeLabel, validateHotkey } from '../lib/prefs';
import { playSound, setSoundsEnabled } from '../lib/sounds';
import { siteUrl } from '../generated/config';
import { events } from '../generated/protocol';
import { wordmarkCreamUrl, wordmarkInkUrl } from '../lib/images';
import { Button } from '../kit/Button';
import { Icon } from '../kit/Icon';
import { Dialog, Keys, LiveKeys, MiniPill, Row, Segmented, Select, SettingsCard, ShortcutKeyboard, Slider, Toggle } from '../kit/controls';
import { isKeycapStyle } from '../kit/look';
import { HomePage, hop, SidebarMascot } from '../kit/HomePage';
import { Connections } from './Connections';
import {
  appDisplayName,
  canSendSupport,
  initialPage,
  navTarget,
  PAGE_INFO,
  pageList,
  shownBlockedApps,
  SUPPORT_MAX,
  updateStatusText,
  withProgress,
  type PageName,
  type UpdateState,
} from './pages';
import { FAILED_TEXT, SAVED_TEXT, SaveQueue } from './saveQueue';

export type SettingsPagesProps = {
  initial: UiSettings;
  onSettings: (settings: UiSettings) => void;
  onDark: (dark: boolean) => void;
  onSignOut: () => void;
  onReplay: () => void;
  onName?: () => void;
};

type DialogName =
  | 'talkHotkey'
  | 'resetAppearance'
  | 'addApp'
  | 'signOut'
  | 'editProfile'
  | 'changePassword'
  | 'clearHistory'
  | 'deleteAccount'
  | 'support'
  | 'problem';

const TOAST_MS = 5500;
const METER_BARS = 12;
const SILENT_LEVEL = 0.02;
const SILENT_FRAMES = 120;
const SUPPORT_EMAIL = 'support@zolt.app';
const openSitePage = (path: string) => {
  const url = siteUrl + path;
  if (url.startsWith('https://')) void openExternal(url);
};

/** Microphone level 0..1 from time-domain bytes: RMS of the signal, ×4, capped. */
export function micLevel(samples: Uint8Array): number {
  let sum = 0;
  for (const s of samples) sum += ((s - 128) / 128) ** 2;
  return Math.min(1, Math.sqrt(sum / Math.max(1, samples.length)) * 4);
}

const systemPrefersDark = () => window.matchMedia?.('(prefers-color-scheme: dark)').matches ?? false;

export function SettingsPages(props: SettingsPagesProps) {
  const [settings, setShown] = useState<UiSettings>(props.initial);
  const keycap = isKeycapStyle(settings.uiStyle);
  const [page, setPage] = useState<PageName>(() => initialPage(urlParams().get('page'), keycap));
  const [status, setStatus] = useState({ text: SAVED_TEXT, failed: false });
  const [account, setAccount] = useState<AccountSummary>({ email: '', name: '', verified: false });
  const [mics, setMics] = useState<string[]>(['default']);
  const [blocked, setBlocked] = useState<DenyEntry[]>([]);
  const [version, setVersion] = useState('');
  const [history, setHistory] = useState({ loaded: false, enabled: false, count: 0, days: 30 });
  const [historyBusy, setHistoryBusy] = useState(false);
  const [clearing, setClearing] = useState(false);
  const [dialog, setDialog] = useState<DialogName | null>(null);
  const [busy, setBusy] = useState(false);
  const [toast, setToast] = useState('');
  const [prefersDark, setPrefersDark] = useState(systemPrefersDark);
  const focusHistory = useRef(urlParams().get('focus') === 'history-save');
  const lastFocus = useRef<HTMLElement | null>(null);
  const content = useRef<HTMLDivElement>(null);
  const settingsRef = useRef(settings);
  settingsRef.current = settings;

  const queue = useMemo(
    () =>
      new SaveQueue({
        save: setSettings,
        saved: (next) => {
          setShown(next);
          props.onSettings(next);
        },
        status: (text, failed) => setStatus({ text, failed }),
      }),
    [],
  );

  const stage = (patch: Partial<UiSettings>, debounce = false) => {
    const next = { ...settingsRef.current, ...patch } as UiSettings;
    settingsRef.current = next;
    setShown(next);
    props.onSettings(next);
    if (typeof patch.soundEffects === 'boolean') setSoundsEnabled(patch.soundEffects);
    const booleans = Object.values(patch).filter((v) => typeof v === 'boolean');
    if (isKeycapStyle(next.uiStyle) && booleans.length > 0) {
      playSound('listen-end', next.soundVolume);
      if (booleans.includes(true)) hop();
    }
    for (const [key, value] of Object.entries(patch))
      if ((typeof value === 'boolean' || typeof value === 'string') && isReportedSetting(key))
        void track('setting_changed', { setting: key, value });
    queue.stage(patch, debounce);
  };

  const showToast = (text: string) => setToast(text);
  useEffect(() => {
    if (!toast) return;
    const timer = setTimeout(() => setToast(''), TOAST_MS);
    return () => clearTimeout(timer);
  }, [toast]);

  const runBusy = async (action: () => Promise<string | void>) => {
    setBusy(true);
    try {
      const text = await action();
      if (typeof text === 'string' && text) showToast(text);
    } catch (e) {
      showToast(errorText(e) || 'That didn\'t work. Please try again.');
    } finally {
      setBusy(false);
    }
  };

  const openDialog = (name: DialogName) => {
    lastFocus.current = document.activeElement as HTMLElement | null;
    setDialog(name);
  };
  const closeDialog = () => {
    setDialog(null);
    const back = lastFocus.current;
    requestAnimationFrame(() => back?.focus());
  };

  const readHistory = () =>
    historyInfo().then(
      (info) => {
        const days = info.retainDays === 7 || info.retainDays === 90 ? info.retainDays : 30;
        setHistory({ loaded: true, enabled: info.resolved && info.enabled, count: info.count, days });
      },
      () => setHistory((h) => ({ ...h, loaded: true, enabled: false })),
    );

  // Start.
  useEffect(() => {
    setSoundsEnabled(settings.soundEffects !== false);
    void currentAccount().then((a) => a && setAccount(a));
    void listMics().then(
      (list) => setMics(list.length > 0 ? list : ['default']),
      () => setMics(['default']),
    );
    void getDenylist().then(setBlocked, () => undefined);
    void getVersion().then(setVersion, () => undefined);
    const stop = listenEvent<{ page?: unknown; focus?: unknown }>(events.settings_nav, (m) => {
      const target = navTarget(m.payload?.page);
      if (!target) return;
      if (target.focusHistory) focusHistory.current = true;
      setPage(target.page);
    });
    const media = window.matchMedia?.('(prefers-color-scheme: dark)');
    const onMedia = () => setPrefersDark(media.matches);
    media?.addEventListener('change', onMedia);
    return () => {
      stop();
      media?.removeEventListener('change', onMedia);
      void queue.flush();
    };
  }, []);

  // Every page change: analytics, history info, the top of the page.
  useEffect(() => {
    void track('settings_opened', { page });
    content.current?.scrollTo?.({ top: 0 });
    void readHistory().then(() => {
      if (!focusHistory.current || page !== 'Privacy') return;
      focusHistory.current = false;
      requestAnimationFrame(() => document.getElementById('history-save-toggle')?.focus());
    });
  }, [page]);

  useEffect(() => {
    if (!keycap && page === 'Home') setPage('General');
  }, [keycap]);

  const dark = settings.theme === 'dark' || (settings.theme === 'system' && prefersDark);
  useEffect(() => {
    document.documentElement.setAttribute('data-theme', settings.theme === 'system' ? (dark ? 'dark' : 'light') : String(settings.theme));
    props.onDark(dark);
  }, [settings.theme, dark]);

  const hotkey = hotkeyLabel(String(settings.hotkey ?? ''));
  const info = PAGE_INFO[page];
  const onBlockedChange = (list: DenyEntry[]) => setBlocked(list);

  let body: ComponentChildren;
  if (page === 'Home')
    body = <HomePage name={account.name} settings={settings} hotkey={hotkey} stage={stage} onChangeShortcut={() => openDialog('talkHotkey')} go={setPage} />;
  else if (page === 'General') body = <GeneralPage settings={settings} stage={stage} keycap={keycap} hotkey={hotkey} open={openDialog} busy={busy} onReplay={props.onReplay} />;
  else if (page === 'Voice') body = <VoicePage settings={settings} stage={stage} keycap={keycap} mics={mics} busy={busy} runBusy={runBusy} />;
  else if (page === 'Privacy')
    body = (
      <PrivacyPage
        settings={settings}
        stage={stage}
        blocked={blocked}
        history={history}
        historyBusy={historyBusy}
        clearing={clearing}
        open={openDialog}
        onBlocked={onBlockedChange}
        runBusy={runBusy}
        onHistoryToggle={async (on) => {
          setHistoryBusy(true);
          try {
            const answer = await setHistoryEnabled(on);
            const days = answer.retainDays === 7 || answer.retainDays === 90 ? answer.retainDays : 30;
            setHistory({ loaded: true, enabled: answer.enabled, count: answer.count, days });
          } catch {
            showToast("Couldn't update conversation history.");
          } finally {
            setHistoryBusy(false);
          }
        }}
        onDays={async (days) => {
          setHistoryBusy(true);
          try {
            const answer = await setHistoryDays(days);
            setHistory((h) => ({ ...h, days: answer.retainDays === 7 || answer.retainDays === 90 ? answer.retainDays : 30 }));
          } catch {
            showToast("Couldn't update how long conversations are kept.");
          } finally {
            setHistoryBusy(false);
          }
        }}
        onOpenHistory={() => openHistory().catch(() => showToast("Couldn't open your conversations."))}
      />
    );
  else if (page === 'Connections') body = <Connections />;
  else
    body = (
      <AccountPage
        account={account}
        settings={settings}
        stage={stage}
        version={version}
        busy={busy}
        open={openDialog}
        onDownload={() =>
          runBusy(async () => {
            const path = await exportMyData();
            void track('data_exported');
            return `Your data is saved to ${path}.`;
          })
        }
      />
    );

  return (
    <div class="pages">
      <nav class="pages-sidebar" aria-label="Settings sections">
        <img class="pages-wordmark" src={dark ? wordmarkCreamUrl : wordmarkInkUrl} alt="Zolt" />
        <p class="pages-caption">SETTINGS</p>
        {pageList(keycap).map((name) => (
          <button
            type="button"
            class={`pages-nav${name === page ? ' current' : ''}`}
            aria-current={name === page ? 'page' : undefined}
            onClick={() => setPage(name)}
          >
            <Icon name={PAGE_INFO[name].icon} />
            <span>{name}</span>
          </button>
        ))}
        {keycap && <SidebarMascot page={page} />}
        <button type="button" class="pages-account" onClick={() => setPage('Account')}>
          <span class="pages-avatar">{(account.name || 'Your name')[0]!.toUpperCase()}</span>
          <span>
            <strong>{account.name || 'Your name'}</strong>
            <small>Personal account</small>
          </span>
        </button>
      </nav>
      <div class="pages-content" ref={content}>
        <header class="pages-heading">
          {keycap && (
            <span class="pages-key">
              <Icon name={info.icon} size={26} />
            </span>
          )}
          <div>
            <h1>{page}</h1>
            <p>{info.subtitle}</p>
          </div>
        </header>
        {account.email && settings.analyticsAsked !== true && (
          <section class="kit-card pages-consent" role="region" aria-label="Usage stats">
            <h2>Help make Zolt better?</h2>
            <p>
              Zolt sends anonymous stats (how fast he answers, what goes wrong), tied to a random number for this install, never to you. Saying yes links them
              to your account, so we can see how Zolt gets used over time. Never what you say, what's on your screen, or anything he finds. Change it any time in
              Privacy.
            </p>
            <div class="pages-actions">
              <Button onClick={() => stage({ analytics: false, analyticsAsked: true })}>No thanks</Button>
              <Button variant="primary" onClick={() => stage({ analytics: true, analyticsAsked: true })}>
                Share usage stats
              </Button>
            </div>
          </section>
        )}
        <div class="pages-body" key={page}>
          {body}
        </div>
        <footer class="pages-footer">
          {status.failed ? (
            <Button variant="link" onClick={() => void queue.flush()}>
              {`${FAILED_TEXT} · Retry`}
            </Button>
          ) : page === 'Account' ? (
            <span>Your cursor's new plus-one.</span>
          ) : (
            <span role="status">
              <Icon name="check" size={16} /> {status.text}
            </span>
          )}
        </footer>
        {toast && (
          <div class="pages-toast" role="status">
            <Icon name="about" size={18} />
            <span>{toast}</span>
            <button type="button" class="kit-window-button" aria-label="Dismiss notification" onClick={() => setToast('')}>
              <Icon name="close" size={16} />
            </button>
          </div>
        )}
      </div>
      {dialog === 'talkHotkey' && <HotkeyDialog current={hotkey} keycap={keycap} onClose={closeDialog} onSave={(chord) => stage({ hotkey: chord, holdToTalk: true })} />}
      {dialog === 'resetAppearance' && (
        <Dialog title="Reset appearance?" onClose={closeDialog}>
          <p>This resets the theme, companion size, text size and motion preferences.</p>
          <div class="pages-actions">
            <Button onClick={closeDialog}>Cancel</Button>
            <Button
              variant="primary"
              onClick={() => {
                stage({ theme: 'system', buddySize: 'M', textSize: 'Default', reduceMotion: false });
                closeDialog();
              }}
            >
              Reset appearance
            </Button>
          </div>
        </Dialog>
      )}
      {dialog === 'addApp' && (
        <AddAppDialog
          onClose={closeDialog}
          onAdded={(list, name) => {
            setBlocked(list);
            closeDialog();
            showToast(`${name} won't be screenshotted.`);
          }}
        />
      )}
      {dialog === 'signOut' && (
        <Dialog title="Sign out of Zolt?" onClose={closeDialog}>
          <p>You'll need to sign in again to use Zolt.</p>
          <div class="pages-actions">
            <Button onClick={closeDialog}>Stay signed in</Button>
            <Button
              variant="primary"
              disabled={busy}
              onClick={() => {
                setDialog(null);
                props.onSignOut();
              }}
            >
              Sign out
            </Button>
          </div>
        </Dialog>
      )}
      {dialog === 'editProfile' && (
        <EditProfileDialog
          account={account}
          busy={busy}
          onClose={closeDialog}
          onSave={(name) =>
            runBusy(async () => {
              const saved = await saveAccountName(name);
              setAccount((a) => ({ ...a, name: saved }));
              props.onName?.();
              closeDialog();
              return 'Name saved.';
            })
          }
        />
      )}
      {dialog === 'changePassword' && (
        <ChangePasswordDialog
          email={account.email}
          busy={busy}
          onClose={closeDialog}
          onReset={() =>
            runBusy(async () => {
              await sendPasswordReset(account.email);
              closeDialog();
              return 'Check your email for a reset link.';
            })
          }
          onChange={(password) =>
            runBusy(async () => {
              await setNewPassword(password);
              closeDialog();
              return 'Password changed.';
            })
          }
        />
      )}
      {dialog === 'clearHistory' && (
        <Dialog title="Clear all history" onClose={closeDialog}>
          <p>Delete all conversation history on this device? This includes saved conversations and can't be undone.</p>
          <div class="pages-actions">
            <Button onClick={closeDialog}>Cancel</Button>
            <Button
              variant="danger"
              disabled={clearing}
              onClick={async () => {
                setClearing(true);
                try {
                  await clearHistory();
                  setHistory((h) => ({ ...h, count: 0 }));
                  closeDialog();
                  showToast('Conversation history deleted.');
                } catch {
                  showToast("Couldn't delete conversation history.");
                } finally {
                  setClearing(false);
                }
              }}
            >
              Delete
            </Button>
          </div>
        </Dialog>
      )}
      {dialog === 'deleteAccount' && <DeleteAccountDialog email={account.email} onClose={closeDialog} onDeleted={() => showToast('Your account is deleted.')} />}
      {(dialog === 'support' || dialog === 'problem') && <SupportDialog kind={dialog} onClose={closeDialog} />}
    </div>
  );
}

type Stage = (patch: Partial<UiSettings>, debounce?: boolean) => void;

function GeneralPage(p: {
  settings: UiSettings;
  stage: Stage;
  keycap: boolean;
  hotkey: string;
  open: (d: DialogName) => void;
  busy: boolean;
  onReplay: () => void;
}) {
  const s = p.settings;
  const volume = Math.round((typeof s.soundVolume === 'number' ? s.soundVolume : 0.4) * 100);
  return (
    <>
      <SettingsCard title="Your shortcut">
        <Row label="Hold to talk" description="Zolt listens while you hold this shortcut. Add Shift to dictate.">
          {p.hotkey ? p.keycap ? <LiveKeys value={p.hotkey} size="small" /> : <Keys value={p.hotkey} /> : <span>Not set</span>}
          <Button onClick={() => p.open('talkHotkey')}>Change</Button>
        </Row>
        <Row label="Turn Zolt on and off" description="Pauses listening and capture. The talk shortcut above stays the same.">
          <Keys value={hotkeyLabel('Ctrl+Alt+P')} />
        </Row>
      </SettingsCard>
      <SettingsCard title="Startup & behaviour">
        <Row label="Launch when I sign in">
          <Toggle label="Launch when I sign in" value={s.launchOnStartup === true} onChange={(v) => p.stage({ launchOnStartup: v })} />
        </Row>
        <Row label="Start quietly in the tray" description="Applies the next time Zolt starts.">
          <Toggle label="Start quietly in the tray" value={s.startInTray === true} disabled={s.launchOnStartup !== true} onChange={(v) => p.stage({ startInTray: v })} />
        </Row>
        <Row label="Keep Zolt running when I close this window" description="Turn this off to quit. The tray menu can still quit.">
          <Toggle label="Keep Zolt running when I close this window" value={s.closeToTray !== false} onChange={(v) => p.stage({ closeToTray: v })} />
        </Row>
        <Row label="Play interface sounds" description="A soft pop when Zolt starts listening, a click when he's done, and a chime when a job finishes.">
          <Toggle
            label="Play interface sounds"
            value={s.soundEffects !== false}
            onChange={(v) => {
              p.stage({ soundEffects: v });
              if (v) setTimeout(() => playSound('listen-start', s.soundVolume), 250);
            }}
          />
        </Row>
        <Row label="Sound volume">
          <Slider
            label="Sound volume"
            value={volume}
            min={0}
            max={100}
            display={`${volume}%`}
            disabled={s.soundEffects === false}
            onChange={(n) => p.stage({ soundVolume: n / 100 }, true)}
            onCommit={() => playSound('listen-end', s.soundVolume)}
          />
        </Row>
      </SettingsCard>
      <SettingsCard title="Doing things for you">
        <Row
          label="Click and type for me"
          description="When you say “do it for me”, Zolt moves the pointer, clicks, types and opens links himself. He never presses buy, pay, send, post, delete or sign-in: those stay yours. Off: he points and you click."
        >
          <Toggle label="Click and type for me" value={s.allowActions !== false} onChange={(v) => p.stage({ allowActions: v })} />
        </Row>
        <Row label="Change my code" description="Zolt can apply the fixes he suggests in your editor, one at a time or all at once, each with Undo. Off: he marks the lines and explains.">
          <Toggle label="Change my code" value={s.allowCodeEdits !== false} onChange={(v) => p.stage({ allowCodeEdits: v })} />
        </Row>
        <Row label="Move and organise my files" description="Tidying folders and sorting files. He never deletes, and every move can be undone from Jobs. Off: he tells you how instead.">
          <Toggle label="Move and organise my files" value={s.allowFiles !== false} onChange={(v) => p.stage({ allowFiles: v })} />
        </Row>
      </SettingsCard>
      <p class="pages-tip">
        <Icon name="keyboard" /> Hold to speak. Release when you're done.
      </p>
      <h2 class="pages-section">Appearance</h2>
      <SettingsCard title="Theme">
        <div class="pages-themes">
          {['Light', 'Dark', 'System'].map((label) => (
            <button type="button" class={`pages-theme ${label.toLowerCase()}`} aria-pressed={themeLabel(String(s.theme)) === label} onClick={() => p.stage({ theme: themeFromLabel(label) })}>
              <span class="pages-theme-preview" />
              <span>
                {themeLabel(String(s.theme)) === label && <Icon name="check" size={16} />} {label}
              </span>
            </button>
          ))}
        </div>
      </SettingsCard>
      <SettingsCard title="Companion">
        <Row label="Show Zolt beside my cursor" description="Hiding Zolt also pauses listening and capture.">
          <Toggle label="Show Zolt beside my cursor" value={s.paused !== true} onChange={(v) => p.stage({ paused: !v })} />
        </Row>
        <Row label="Zolt size">
          <Segmented label="Zolt size" value={sizeLabel(String(s.buddySize))} options={['Small', 'Medium', 'Large']} onChange={(v) => p.stage({ buddySize: sizeFromLabel(v) })} />
        </Row>
        <Row label="Settings look" description="Keycap: raised, tactile controls. Classic: the original flat look.">
          <Segmented label="Settings look" value={p.keycap ? 'Keycap' : 'Classic'} options={['Keycap', 'Classic']} onChange={(v) => p.stage({ uiStyle: v === 'Classic' ? 'classic' : 'keycap' })} />
        </Row>
        <Row label="Text size">
          <Select label="Text size" value={s.textSize === 'Large' ? 'Large' : 'Default'} options={['Default', 'Large']} onChange={(v) => p.stage({ textSize: v })} />
        </Row>
        <Row label="Reduce motion" description="Less movement. The same help. Your system's own reduced motion setting still applies.">
          <Toggle label="Reduce motion" value={s.reduceMotion === true} onChange={(v) => p.stage({ reduceMotion: v })} />
        </Row>
      </SettingsCard>
      <SettingsCard>
        <Row label="Reset appearance" description="Return to Zolt's default look.">
          <Button onClick={() => p.open('resetAppearance')}>Reset appearance</Button>
        </Row>
      </SettingsCard>
      <h2 class="pages-section">Guides</h2>
      <SettingsCard title="Pointing and guides">
        <Row label="Show circles and arrows" description="Zolt circles, underlines and points at things on your screen as he talks. Off: he just tells you.">
          <Toggle label="Show circles and arrows" value={s.showPointers !== false} onChange={(v) => p.stage({ showPointers: v })} />
        </Row>
        <Row label="Listening light" description="A little pill at the top of the screen shows Zolt hearing you, thinking and talking.">
          <Toggle
            label="Listening light"
            value={s.showIsland !== false}
            onChange={(v) => {
              p.stage({ showIsland: v });
              emitEvent(events.island_enabled, { on: v });
            }}
          />
        </Row>
        <Row label="Replay the introduction" description="The quick tour from when you first set Zolt up.">
          <Button disabled={p.busy} onClick={p.onReplay}>
            Replay
          </Button>
        </Row>
      </SettingsCard>
    </>
  );
}

function VoicePage(p: { settings: UiSettings; stage: Stage; keycap: boolean; mics: string[]; busy: boolean; runBusy: (a: () => Promise<string | void>) => Promise<void> }) {
  const s = p.settings;
  const [testing, setTesting] = useState(false);
  const [level, setLevel] = useState(0);
  const [message, setMessage] = useState('');
  const stored = String(s.micDevice ?? 'default');
  const devices = p.mics.includes(stored) ? p.mics : [stored, ...p.mics];

  useEffect(() => {
    if (!testing) return;
    let stream: MediaStream | undefined;
    let context: AudioContext | undefined;
    let frame = 0;
    let quiet = 0;
    let live = true;
    const stop = () => {
      live = false;
      cancelAnimationFrame(frame);
      stopTracks(stream);
      void context?.close().catch(() => undefined);
    };
    void (async () => {
      try {
        if (typeof AudioContext === 'undefined') {
          setMessage("This window can't read a microphone level.");
          setTesting(false);
          return;
        }
        stream = await navigator.mediaDevices.getUserMedia({ audio: true });
        if (!live) return stopTracks(stream);
        context = new AudioContext();
        const analyser = context.createAnalyser();
        analyser.fftSize = 256;
        context.createMediaStreamSource(stream).connect(analyser);
        const samples = new Uint8Array(analyser.fftSize);
        const read = () => {
          if (!live) return;
          analyser.getByteTimeDomainData(samples);
          const now = micLevel(samples);
          setLevel(now);
          quiet = now < SILENT_LEVEL ? quiet + 1 : 0;
          if (quiet > SILENT_FRAMES) setMessage('No input from this microphone.');
          frame = requestAnimationFrame(read);
        };
        read();
      } catch (e) {
        const denied = e instanceof DOMException && (e.name === 'NotAllowedError' || e.name === 'SecurityError');
        setMessage(denied ? 'Microphone permission denied.' : "This microphone isn't available.");
        setTesting(false);
      }
    })();
    return stop;
  }, [testing]);

  const muted = s.muteVoice === true;
  const rate = typeof s.speechRate === 'number' ? s.speechRate : 1;
  const volume = Math.round((typeof s.volume === 'number' ? s.volume : 1) * 100);
  const lit = Math.round(level * METER_BARS);
  return (
    <>
      <SettingsCard title="Microphone">
        <Row label="Input device">
          <Select label="Input device" value={stored} options={devices} onChange={(v) => p.stage({ micDevice: v })} />
        </Row>
        {p.keycap && testing && <MiniPill level={level} />}
        <Row label="Input level">
          <span class="pages-meter" aria-label="Input level">
            {Array.from({ length: METER_BARS }, (_, i) => (
              <span class={i < lit ? 'lit' : ''} />
            ))}
          </span>
          <Button
            disabled={p.busy}
            onClick={() => {
              setMessage('');
              setLevel(0);
              setTesting(!testing);
            }}
          >
            {testing ? 'Stop test' : 'Test microphone'}
          </Button>
        </Row>
        <p class="pages-hint">
          {message ||
            (testing
              ? 'Listening for this test. Stop it, change page, or close the window and the microphone is released.'
              : 'The level meter runs only during a test. Zolt listens when you hold the shortcut.')}
        </p>
      </SettingsCard>
      <SettingsCard title="Zolt's voice">
        <Row label="Read replies aloud">
          <Toggle label="Read replies aloud" value={!muted} onChange={(v) => p.stage({ muteVoice: !v })} />
        </Row>
        <Row label="Hear Zolt" description="Plays a short line in Zolt's voice at your volume.">
          <Button
            disabled={p.busy || muted}
            onClick={() =>
              p.runBusy(async () => {
                await previewVoice(String(s.voiceId), rate, volume / 100);
                return 'Playing the server voice.';
              })
            }
          >
            <Icon name="play" size={16} /> Preview
          </Button>
        </Row>
        <Row label="Speaking speed" description="Changes how long Zolt waits. The recording speed stays with the server.">
          <Slider label="Speaking speed" value={rate} min={0.8} max={1.3} step={0.05} display={`${rate.toFixed(2)}×`} disabled={muted} onChange={(n) => p.stage({ speechRate: n }, true)} />
        </Row>
        <Row label="Reply volume">
          <Slider label="Reply volume" value={volume} min={0} max={100} display={`${volume}%`} disabled={muted} onChange={(n) => p.stage({ volume: n / 100 }, true)} />
        </Row>
      </SettingsCard>
      <SettingsCard title="Captions">
        <Row label="Show spoken replies as text">
          <Toggle label="Show spoken replies as text" value={s.captions !== false} onChange={(v) => p.stage({ captions: v })} />
        </Row>
        <Row label="Show my live transcript">
          <Toggle label="Show my live transcript" value={s.showTranscript === true} onChange={(v) => p.stage({ showTranscript: v })} />
        </Row>
      </SettingsCard>
    </>
  );
}

function PrivacyPage(p: {
  settings: UiSettings;
  stage: Stage;
  blocked: DenyEntry[];
  history: { loaded: boolean; enabled: boolean; count: number; days: number };
  historyBusy: boolean;
  clearing: boolean;
  open: (d: DialogName) => void;
  onBlocked: (list: DenyEntry[]) => void;
  runBusy: (a: () => Promise<string | void>) => Promise<void>;
  onHistoryToggle: (on: boolean) => void;
  onDays: (days: number) => void;
  onOpenHistory: () => void;
}) {
  const s = p.settings;
  const h = p.history;
  const paused = s.paused === true;
  return (
    <>
      <SettingsCard class="pages-capture">
        <Row
          label={paused ? 'Screen capture is paused' : 'Screen capture is enabled'}
          description={paused ? 'Resume when you want help with your screen.' : 'Zolt can capture your screen when you ask for help.'}
        >
          <Button onClick={() => p.stage({ paused: !paused })}>{paused ? 'Resume capture' : 'Pause capture'}</Button>
        </Row>
      </SettingsCard>
      <SettingsCard title="Screen access">
        <Row label="Show Zolt in recordings" description="For promo videos. Screen recorders can see Zolt and what he draws. Screenshots he sends when you ask for help still leave him out.">
          <Toggle label="Show Zolt in recordings" value={s.showInRecordings === true} onChange={(v) => p.stage({ showInRecordings: v })} />
        </Row>
        <Row
          label="What Zolt can see"
          description="Active window only blacks out everything except the window in front. Entire display shows that whole monitor (blocked apps are still blacked out)."
        >
          <Select label="Capture scope" value={scopeLabel(String(s.captureScope))} options={['Active window only', 'Entire display']} onChange={(v) => p.stage({ captureScope: scopeFromLabel(v) })} />
        </Row>
        <Row
          label={isMac ? 'Pause when I lock my Mac' : 'Pause when I lock my computer'}
          description="While your computer is locked, Zolt doesn't listen or look. He picks up again when you unlock."
        >
          <Toggle label={isMac ? 'Pause when I lock my Mac' : 'Pause when I lock my computer'} value={s.pauseOnLock !== false} onChange={(v) => p.stage({ pauseOnLock: v })} />
        </Row>
      </SettingsCard>
      <LocationCard />
      <SettingsCard
        title="Apps Zolt can't see"
        action={
          <Button onClick={() => p.open('addApp')}>
            <Icon name="plus" size={16} /> Add app
          </Button>
        }
      >
        <p class="pages-hint">
          If one of these is in front, Zolt won't listen or look, and nothing is sent. If one is open elsewhere on screen, it's blacked out of anything Zolt
          sees. He never clicks or types in them either.
        </p>
        <ul class="pages-blocked">
          {[
            ['Password managers', 'Always blocked'],
            ['Banking and payments', 'Always blocked'],
            ['Private browsing', 'Incognito, InPrivate, Private Browsing'],
          ].map(([name, note]) => (
            <li>
              <Icon name="lock" size={16} /> <strong>{name}</strong> <small>{note}</small>
            </li>
          ))}
          {shownBlockedApps(p.blocked).map((entry) => {
            const name = appDisplayName(entry.pattern);
            return (
              <li class="pages-blocked-app">
                <strong>{name}</strong> <small>{entry.pattern}</small>
                <Button aria-label={`Remove ${name}`} onClick={() => p.runBusy(async () => p.onBlocked(await removeDenylist(entry.id)))}>
                  Remove
                </Button>
              </li>
            );
          })}
        </ul>
      </SettingsCard>
      <SettingsCard title="Your data">
        <Row
          label="Send anonymous usage stats"
          description="How fast Zolt answers, what goes wrong and which features get used. A random number for this install lets us count how many people come back; it isn't linked to your account, name or email. Never what you say, see or find."
        >
          <Toggle label="Send anonymous usage stats" value={s.analyticsAnonymous !== false} onChange={(v) => p.stage({ analyticsAnonymous: v })} />
        </Row>
        <Row label="Link usage stats to my account" description="Lets us see how Zolt gets used over time. Off unless you turn it on. Deleting your account erases it.">
          <Toggle label="Link usage stats to my account" value={s.analytics === true} onChange={(v) => p.stage({ analytics: v, analyticsAsked: true })} />
        </Row>
        <p class="pages-hint">
          Screen and voice are sent with your signed-in session so Zolt can answer. Screenshots and recordings aren't saved with conversation history.
        </p>
        <Button variant="link" onClick={() => openSitePage('/privacy')}>
          Privacy policy
        </Button>
      </SettingsCard>
      <h2 class="pages-section">Conversations</h2>
      <SettingsCard title="Conversation history">
        <Row
          label="Save conversation history"
          description={`Off by default. Once on, the words of each new conversation are kept on ${thisMachineText} so you can come back to them. Screenshots and audio never are.`}
        >
          <Toggle
            id="history-save-toggle"
            label="Save conversation history"
            value={h.loaded && h.enabled}
            disabled={!h.loaded || p.historyBusy}
            onChange={p.onHistoryToggle}
          />
        </Row>
        <Row label="Your conversations" description={h.loaded ? `${h.count} saved on ${thisMachineText}. Search, star or delete them.` : 'Checking…'}>
          <Button onClick={p.onOpenHistory}>Open</Button>
        </Row>
        <Row label="Keep unsaved conversations for" description="Saved conversations stay until you delete them.">
          <Select
            label="Keep unsaved conversations for"
            value={`${h.days} days`}
            options={['7 days', '30 days', '90 days']}
            disabled={!h.loaded || !h.enabled || p.historyBusy}
            onChange={(v) => p.onDays(parseInt(v, 10))}
          />
        </Row>
        <Row label="Clear all history" description="Delete every saved conversation on this device.">
          <Button disabled={!h.loaded || h.count < 1 || p.clearing} onClick={() => p.open('clearHistory')}>
            Clear all history
          </Button>
        </Row>
      </SettingsCard>
    </>
  );
}

const LOCATION_LABELS: Record<LocationChoice, string> = { ask: 'Ask each time', always: 'Always allow', never: 'Never' };

function LocationCard() {
  const [choice, setChoice] = useState<LocationChoice>('ask');
  useEffect(() => {
    getLocationPref().then((p) => setChoice(p.choice), () => undefined);
  }, []);
  return (
    <SettingsCard title="Location">
      <Row
        label="Use my rough location for jobs"
        description="Only your town or city, worked out from your connection, when a job needs it, like “steak places near me”. It isn't saved."
      >
        <Select
          label="Location for jobs"
          value={LOCATION_LABELS[choice]}
          options={Object.values(LOCATION_LABELS)}
          onChange={(label) => {
            const next = (Object.keys(LOCATION_LABELS) as LocationChoice[]).find((k) => LOCATION_LABELS[k] === label) ?? 'ask';
            setChoice(next);
            void setLocationPref({ choice: next }).catch(() => undefined);
          }}
        />
      </Row>
    </SettingsCard>
  );
}

function UpdateRow({ version }: { version: string }) {
  const [state, setState] = useState<UpdateState>({ kind: 'idle' });
  const stateRef = useRef(state);
  stateRef.current = state;
  useEffect(() => {
    if (!inShell) return;
    const stopProgress = listenEvent<{ downloaded?: number; total?: number }>(events.update_progress, (m) =>
      setState((s) => withProgress(s, Number(m.payload?.downloaded ?? 0), m.payload?.total ? Number(m.payload.total) : undefined)),
    );
    const stopReady = listenEvent<{ version?: string }>(events.update_ready, (m) => setState({ kind: 'ready', version: String(m.payload?.version ?? '') }));
    return () => {
      stopProgress();
      stopReady();
    };
  }, []);
  const check = async () => {
    setState({ kind: 'checking' });
    try {
      const found = await checkUpdate();
      if (!found.available) setState({ kind: 'latest' });
      else if (found.ready) setState({ kind: 'ready', version: found.version ?? '' });
      else setState({ kind: 'downloading', version: found.version });
    } catch (e) {
      setState({ kind: 'error', message: errorText(e) || "Couldn't reach the update server." });
    }
  };
  const restart = () => restartToUpdate().catch((e) => setState({ kind: 'error', message: errorText(e) }));
  return (
    <div class="kit-row pages-update">
      <div class="kit-row-text">
        <div class="kit-row-label">{`Version ${version || 'unknown'}`}</div>
        <div class="kit-row-description" role="status">
          {updateStatusText(state)}
        </div>
        {state.kind === 'downloading' && (
          <div class="pages-update-bar">
            <span style={{ width: `${state.percent ?? 8}%` }} />
          </div>
        )}
      </div>
      <div class="kit-row-control">
        {state.kind === 'ready' ? (
          <Button variant="primary" onClick={() => void restart()}>
            Restart to update
          </Button>
        ) : (
          <Button disabled={state.kind === 'checking' || state.kind === 'downloading'} onClick={() => void check()}>
            {state.kind === 'checking' ? 'Checking…' : 'Check for updates'}
          </Button>
        )}
      </div>
    </div>
  );
}

function AccountPage(p: {
  account: AccountSummary;
  settings: UiSettings;
  stage: Stage;
  version: string;
  busy: boolean;
  open: (d: DialogName) => void;
  onDownload: () => void;
}) {
  const a = p.account;
  const name = a.name || 'Your name';
  return (
    <>
      <SettingsCard title="Account">
        <div class="pages-profile">
          <span class="pages-avatar big">{name[0]!.toUpperCase()}</span>
          <div>
            <strong>{name}</strong>
            <p>{a.email || 'Not signed in'}</p>
            <p class="pages-verified">
              {a.verified ? (
                <>
                  <Icon name="check" size={16} /> Email verified
                </>
              ) : (
                <>
                  <Icon name="mail" size={16} /> Email not verified
                </>
              )}
            </p>
          </div>
          <div class="pages-actions">
            <Button onClick={() => p.open('editProfile')}>Edit profile</Button>
            <Button disabled={p.busy || !a.email} onClick={() => p.open('changePassword')}>
              Change password
            </Button>
          </div>
        </div>
      </SettingsCard>
      <SettingsCard title="Support">
        <button type="button" class="pages-action-row" onClick={() => openSitePage('/')}>
          <Icon name="arrow" /> Help centre
        </button>
        <button type="button" class="pages-action-row" onClick={() => p.open('support')}>
          <Icon name="mail" /> Contact support
        </button>
        <button type="button" class="pages-action-row" onClick={() => p.open('problem')}>
          <Icon name="warning" /> Report a problem
        </button>
      </SettingsCard>
      <SettingsCard title="About Zolt">
        <UpdateRow version={p.version} />
        <Row label="Update automatically" description="Zolt checks on start and every few hours, and only installs updates signed by us.">
          <Toggle label="Update automatically" value={p.settings.autoUpdate !== false} onChange={(v) => p.stage({ autoUpdate: v })} />
        </Row>
        <p class="pages-links">
          <Button variant="link" onClick={() => openSitePage('/')}>
            <Icon name="globe" size={16} /> {new URL(siteUrl).hostname}
          </Button>
          <Button variant="link" onClick={() => openSitePage('/terms')}>
            Terms
          </Button>
          {' · '}
          <Button variant="link" onClick={() => openSitePage('/privacy')}>
            Privacy policy
          </Button>
        </p>
      </SettingsCard>
      <SettingsCard title="Your account and data">
        <Row label="Download my data" description="A copy of everything Zolt holds about you, saved to Documents/Zolt as a readable file.">
          <Button disabled={p.busy} onClick={p.onDownload}>
            Download
          </Button>
        </Row>
        <Row label="Sign out" description="Zolt stops listening until you sign in again.">
          <Button onClick={() => p.open('signOut')}>
            <Icon name="logout" size={16} /> Sign out
          </Button>
        </Row>
        <Row label="Delete account" description="Your account and everything it holds are erased for good, after you confirm.">
          <Button variant="danger" disabled={p.busy || !a.email} onClick={() => p.open('deleteAccount')}>
            Delete account
          </Button>
        </Row>
      </SettingsCard>
    </>
  );
}

/** A chord from one key press: held modifiers in order, then the key. */
export function chordLabel(e: { key: string; code: string; ctrlKey: boolean; altKey: boolean; shiftKey: boolean; metaKey: boolean }): string {
  const label = (k: string) => (isMac ? ({ Ctrl: 'Control', Alt: 'Option', Win: 'Command' } as Record<string, string>)[k] ?? k : k);
  const parts: string[] = [];
  if (e.ctrlKey) parts.push(label('Ctrl'));
  if (e.altKey) parts.push(label('Alt'));
  if (e.shiftKey) parts.push('Shift');
  if (e.metaKey) parts.push(label('Win'));
  let key = '';
  if (['Control', 'Alt', 'Shift', 'Meta'].includes(e.key)) key = '';
  else if (e.key === ' ' || e.code === 'Space') key = 'Space';
  else if (/^Key[A-Z]$/.test(e.code)) key = e.code.slice(3);
  else if (/^Digit[0-9]$/.test(e.code)) key = e.code.slice(5);
  else if (e.key.length === 1) key = e.key.toUpperCase();
  else key = e.key;
  if (key) parts.push(key);
  return parts.join(' + ');
}

function HotkeyDialog(p: { current: string; keycap: boolean; onClose: () => void; onSave: (chord: string) => void }) {
  const [chord, setChord] = useState('');
  const problem = chord ? validateHotkey(chord.replace(/ \+ /g, '+')) : null;
  useEffect(() => {
    const down = (e: KeyboardEvent) => {
      if (e.key === 'Tab' || e.key === 'Escape') return;
      if (e.key === 'Enter' && e.target instanceof HTMLButtonElement) return;
      e.preventDefault();
      e.stopPropagation();
      setChord(chordLabel(e));
    };
    window.addEventListener('keydown', down, true);
    return () => window.removeEventListener('keydown', down, true);
  }, []);
  return (
    <Dialog title="Change talk shortcut" onClose={p.onClose}>
      <p>
        {`Just press the shortcut you want: Zolt's already listening. Modifier-only chords such as ${holdKeysText} are allowed. ${
          isMac ? 'Command shortcuts are reserved.' : 'Alt + Space is reserved.'
        }`}
      </p>
      {p.keycap && <ShortcutKeyboard chord={chord || p.current} mac={isMac} />}
      <input type="text" readOnly aria-label="New shortcut" placeholder="Press your shortcut…" value={chord} />
      {problem && <p class="pages-problem">{problem}</p>}
      <div class="pages-actions">
        <Button onClick={p.onClose}>Cancel</Button>
        <Button
          variant="primary"
          disabled={!chord || problem !== null}
          onClick={() => {
            const text = chord.replace(/ \+ /g, '+');
            if (validateHotkey(text)) return;
            p.onSave(text);
            p.onClose();
          }}
        >
          Save shortcut
        </Button>
      </div>
    </Dialog>
  );
}

function AddAppDialog(p: { onClose: () => void; onAdded: (list: DenyEntry[], name: string) => void }) {
  const [apps, setApps] = useState<OpenApp[] | null>(null);
  const [failed, setFailed] = useState(false);
  const [adding, setAdding] = useState(false);
  const [problem, setProblem] = useState('');
  useEffect(() => {
    listOpenApps().then(setApps, () => setFailed(true));
  }, []);
  const add = async (pattern: string) => {
    setAdding(true);
    try {
      p.onAdded(await addDenylist('process', pattern), appDisplayName(pattern));
    } catch (e) {
      setProblem(errorText(e) || "Couldn't add that app.");
    } finally {
      setAdding(false);
    }
  };
  return (
    <Dialog title="Don't look at an app" onClose={p.onClose}>
      <p>
        Pick an open window, or browse to its program. Zolt will not screenshot it. When that app is in front and you ask, Zolt says it can't look, so you
        can switch to the window you want help with.
      </p>
      {failed ? (
        <p>Couldn't list open windows.</p>
      ) : apps === null ? (
        <p>Looking for open windows…</p>
      ) : apps.length === 0 ? (
        <p>No other windows are open. Browse for a program instead.</p>
      ) : (
        <ul class="pages-open-apps">
          {apps.map((a) => (
            <li>
              <button type="button" disabled={adding} onClick={() => void add(a.process)}>
                {a.title} <small>{a.process}</small>
              </button>
            </li>
          ))}
        </ul>
      )}
      {problem && <p class="pages-problem">{problem}</p>}
      <div class="pages-actions">
        <Button onClick={p.onClose}>Cancel</Button>
        <Button
          variant="primary"
          disabled={adding}
          onClick={async () => {
            const path = await pickAppExe().catch(() => undefined);
            if (path) await add(path);
          }}
        >
          Browse for a program
        </Button>
      </div>
    </Dialog>
  );
}

function EditProfileDialog(p: { account: AccountSummary; busy: boolean; onClose: () => void; onSave: (name: string) => void }) {
  const [name, setName] = useState(p.account.name);
  return (
    <Dialog title="Edit profile" onClose={p.onClose}>
      <label class="pages-field">
        <span>Name</span>
        <input type="text" maxLength={80} value={name} autoFocus onInput={(e) => setName(e.currentTarget.value)} />
      </label>
      <p>{`Email: ${p.account.email}`}</p>
      <div class="pages-actions">
        <Button onClick={p.onClose}>Cancel</Button>
        <Button variant="primary" disabled={!name.trim() || p.busy || !p.account.email} onClick={() => p.onSave(name)}>
          Save name
        </Button>
      </div>
    </Dialog>
  );
}

function ChangePasswordDialog(p: { email: string; busy: boolean; onClose: () => void; onReset: () => void; onChange: (password: string) => void }) {
  const [first, setFirst] = useState('');
  const [second, setSecond] = useState('');
  const problem = first && first.length < 12 ? 'Use at least 12 characters.' : second && second !== first ? "Those don't match." : '';
  return (
    <Dialog title="Change password" onClose={p.onClose}>
      <p>{`Choose a new password for ${p.email}. Other devices are signed out.`}</p>
      <label class="pages-field">
        <span>New password</span>
        <input type="password" autoComplete="new-password" autoFocus value={first} onInput={(e) => setFirst(e.currentTarget.value)} />
      </label>
      <label class="pages-field">
        <span>Type it again</span>
        <input type="password" autoComplete="new-password" value={second} onInput={(e) => setSecond(e.currentTarget.value)} />
      </label>
      {problem && <p class="pages-problem">{problem}</p>}
      <p>
        Forgot your current one?{' '}
        <Button variant="link" disabled={p.busy} onClick={p.onReset}>
          Email me a reset link
        </Button>
      </p>
      <div class="pages-actions">
        <Button onClick={p.onClose}>Cancel</Button>
        <Button variant="primary" disabled={p.busy || !first || first !== second || first.length < 12} onClick={() => p.onChange(first)}>
          Change password
        </Button>
      </div>
    </Dialog>
  );
}

function DeleteAccountDialog(p: { email: string; onClose: () => void; onDeleted: () => void }) {
  const [typed, setTyped] = useState('');
  const [problem, setProblem] = useState('');
  const [busy, setBusy] = useState(false);
  const phrase = typed.trim().toLowerCase();
  return (
    <Dialog title="Delete your Zolt account?" onClose={p.onClose}>
      <p>
        This permanently deletes the account for <strong>{p.email}</strong>. It can't be undone.
      </p>
      <ul>
        <li>Your profile, settings and saved conversations are erased from our servers.</li>
        <li>Connected apps are disconnected and their access is removed.</li>
        <li>{`Everything Zolt keeps on ${thisMachineText} (sign-in, settings, history, saved drawings, jobs) is wiped and Zolt restarts.`}</li>
      </ul>
      <p class="pages-hint">Pictures you saved to Pictures/ZOLT and files jobs made in Documents/Zolt are yours and stay.</p>
      <label class="pages-field">
        <span>
          Type <strong>{DELETE_CONFIRM}</strong> to confirm
        </span>
        <input
          type="text"
          autoFocus
          autoComplete="off"
          spellcheck={false}
          value={typed}
          onInput={(e) => {
            setTyped(e.currentTarget.value);
            setProblem('');
          }}
        />
      </label>
      {problem && (
        <p class="pages-problem" role="alert">
          {problem}
        </p>
      )}
      <div class="pages-actions">
        <Button onClick={p.onClose}>Keep my account</Button>
        <Button
          variant="danger"
          disabled={busy || phrase !== DELETE_CONFIRM}
          onClick={async () => {
            setBusy(true);
            try {
              await deleteAccount(phrase);
              p.onClose();
              p.onDeleted();
            } catch (e) {
              setProblem(errorText(e) || "Your account couldn't be deleted. Try again.");
            } finally {
              setBusy(false);
            }
          }}
        >
          {busy ? 'Deleting…' : 'Delete forever'}
        </Button>
      </div>
    </Dialog>
  );
}

const TOPICS = {
  support: ['A question about Zolt', 'My account', 'Something else'],
  problem: ['Zolt stopped working', 'Zolt got something wrong', 'Voice or hearing', 'Background jobs', 'Something else'],
} as const;

function SupportDialog({ kind, onClose }: { kind: 'support' | 'problem'; onClose: () => void }) {
  const problem = kind === 'problem';
  const [topic, setTopic] = useState<string>(TOPICS[kind][0]);
  const [message, setMessage] = useState('');
  const [details, setDetails] = useState(problem);
  const [sending, setSending] = useState(false);
  const [failure, setFailure] = useState('');
  const [sent, setSent] = useState(false);
  const [copied, setCopied] = useState(false);
  const send = async () => {
    setSending(true);
    setFailure('');
    try {
      let extra: Record<string, unknown> | undefined;
      if (details) extra = inShell ? await invokeCommand<Record<string, unknown>>('diagnostics').catch(() => ({})) : {};
      await sendSupport({ kind, topic, message, ...(extra ? { details: extra } : {}) });
      setSent(true);
    } catch (e) {
      setFailure(errorText(e) || "That didn't send.");
    } finally {
      setSending(false);
    }
  };
  return (
    <Dialog title={problem ? 'Report a problem' : 'Contact support'} onClose={onClose}>
      {sent ? (
        <div class="pages-sent">
          <Icon name="check" size={28} />
          <h3>{problem ? "Thanks, we've got it" : 'Message sent'}</h3>
          <p>
            {(problem ? "We'll look into it. If we need anything else, we'll email you." : "We'll reply to your email, usually within a day.") +
              ' A copy is on its way to your inbox.'}
          </p>
          <Button variant="primary" onClick={onClose}>
            Done
          </Button>
        </div>
      ) : (
        <>
          <p>{problem ? 'Tell us what happened and what you expected. The more detail, the faster we can fix it.' : 'Ask us anything. We read every message and reply by email.'}</p>
          <div role="radiogroup" aria-label="What is it about?" class="pages-topics">
            {TOPICS[kind].map((t) => (
              <label>
                <input type="radio" name="topic" checked={topic === t} onChange={() => setTopic(t)} /> {t}
              </label>
            ))}
          </div>
          <label class="pages-field">
            <span>{problem ? 'What happened?' : 'Your message'}</span>
            <textarea
              rows={6}
              maxLength={SUPPORT_MAX}
              placeholder={
                problem
                  ? `e.g. I asked Zolt a question, he answered, then he didn't come back when I held ${holdKeysText} again.`
                  : 'How can we help?'
              }
              value={message}
              onInput={(e) => setMessage(e.currentTarget.value)}
            />
          </label>
          <p class="pages-counter">{`${message.length}/${SUPPORT_MAX}`}</p>
          <label class="pages-check">
            <input type="checkbox" checked={details} onChange={(e) => setDetails(e.currentTarget.checked)} /> Include technical details
            <small>{`Zolt's version, your ${isMac ? 'macOS' : 'system'} version and recent internal errors. Never what you said or what's on your screen.`}</small>
          </label>
          {failure && (
            <p class="pages-problem" role="alert">
              {failure}{' '}
              <Button
                variant="link"
                onClick={() => {
                  void navigator.clipboard?.writeText(SUPPORT_EMAIL).catch(() => undefined);
                  setCopied(true);
                  setTimeout(() => setCopied(false), 1800);
                }}
              >
                {copied ? 'Copied' : `Copy ${SUPPORT_EMAIL}`}
              </Button>
            </p>
          )}
          <div class="pages-actions">
            <Button onClick={onClose}>Cancel</Button>
            <Button variant="primary" disabled={!canSendSupport(message) || sending} onClick={() => void send()}>
              {sending ? 'Sending…' : problem ? 'Send report' : 'Send message'}
            </Button>
          </div>
        </>
      )}
    </Dialog>
  );
}
