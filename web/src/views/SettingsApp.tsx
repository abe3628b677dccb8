// The dashboard window's root: loads the settings, follows the account and
// decides between the setup flow and the settings pages; draws the window's
// own title-bar buttons and relays analytics the native side asks for.
import { useEffect, useState } from 'preact/hooks';
import { inShell, invokeCommand, listenEvent, shellOperation, urlParams } from '../lib/bridge';
import { isKnownEvent, track } from '../lib/analytics';
import { currentAccount, setCompanionEnabled, signOutAccount } from '../lib/client';
import { getSettings, setSettings, type UiSettings } from '../lib/preferences';
import { productName } from '../generated/config';
import { events } from '../generated/protocol';
import { WindowIcon } from '../kit/Icon';
import { isKeycapStyle } from '../kit/look';
import { innerLogicalSize, SetupFlow } from '../dashboard/SetupFlow';
import { SettingsPages } from '../dashboard/SettingsPages';
import { screenChoice } from '../dashboard/setup';
import '../dashboard/dashboard.css';

const PAGES_SIZE = { width: 1160, height: 760 };
const NARROW_WIDTH = 980;

const prefersDark = () => window.matchMedia?.('(prefers-color-scheme: dark)').matches ?? false;

function applyTheme(theme: unknown): void {
  const resolved = theme === 'system' ? (prefersDark() ? 'dark' : 'light') : theme === 'dark' ? 'dark' : 'light';
  document.documentElement.setAttribute('data-theme', resolved);
}

const closeWindow = () =>
  invokeCommand('close_settings').catch(() => shellOperation('window:hide').catch(() => undefined));

export default function SettingsApp() {
  const [settings, setShown] = useState<UiSettings | null>(null);
  const [replaying, setReplaying] = useState(false);
  const [dark, setDark] = useState(false);
  const [verified, setVerified] = useState<boolean | null>(null);
  const [linkArrived, setLinkArrived] = useState(false);

  const load = async () => {
    let loaded = await getSettings();
    const theme = urlParams().get('theme');
    if (!inShell && (theme === 'light' || theme === 'dark')) loaded = { ...loaded, theme };
    applyTheme(loaded.theme);
    setShown(loaded);
    return loaded;
  };

  const readVerified = async () => {
    const account = await currentAccount();
    const ok = account?.verified === true;
    setVerified(ok);
    if (ok && account?.email) setShown(await setSettings({ email: account.email }).catch(() => null) ?? (await getSettings()));
  };

  useEffect(() => {
    if (inShell) document.body.style.background = 'transparent';
    else document.body.classList.add('stage');
    void load().then(readVerified);
    void innerLogicalSize().then((size) => {
      if (size && size.width < NARROW_WIDTH) void shellOperation('window:set_size', PAGES_SIZE).catch(() => undefined);
    });
    const stops = [
      listenEvent(events.auth_deep_link, () => setLinkArrived(true)),
      listenEvent(events.onboarding_done, () => void readVerified().then(load)),
      listenEvent<{ event?: unknown; props?: unknown }>(events.track, (m) => {
        const event = m.payload?.event;
        if (isKnownEvent(event)) void track(event, (m.payload?.props as Record<string, unknown>) ?? {});
      }),
    ];
    return () => stops.forEach((stop) => stop());
  }, []);

  useEffect(() => {
    if (verified !== null) void setCompanionEnabled(verified).catch(() => undefined);
  }, [verified]);

  // Follow the system's dark mode while the theme says "system".
  useEffect(() => {
    if (settings?.theme !== 'system') return;
    const media = window.matchMedia?.('(prefers-color-scheme: dark)');
    const follow = () => applyTheme('system');
    media?.addEventListener('change', follow);
    return () => media?.removeEventListener('change', follow);
  }, [settings?.theme]);

  if (!settings) return <p class="dash-opening">{`Opening ${productName}…`}</p>;

  const save = (patch: Partial<UiSettings>) => {
    setShown((s) => (s ? ({ ...s, ...patch } as UiSettings) : s));
    if (patch.theme !== undefined) applyTheme(patch.theme);
    void setSettings(patch).catch(() => undefined);
  };

  const ready = !inShell && urlParams().get('ready') === '1';
  const choice = screenChoice({ ready, onboardingComplete: settings.onboardingComplete === true, verified, linkArrived, replaying });

  if (choice.flow)
    return (
      <div class="dash-panel dash-flow">
        <div class="dash-titlebar" data-zolt-drag-region>
          <button class="kit-window-button" aria-label="Minimize" onClick={() => void shellOperation('window:minimize')}>
            <WindowIcon name="minimize" />
          </button>
          <button class="kit-window-button" aria-label="Close" onClick={() => void closeWindow()}>
            <WindowIcon name="close" />
          </button>
        </div>
        <SetupFlow
          hotkey={String(settings.hotkey ?? '')}
          theme={String(settings.theme)}
          email={String(settings.email ?? '')}
          preview={choice.preview}
          accountGate={choice.accountGate}
          onHotkey={(hotkey) => save({ hotkey })}
          onDone={() => {
            setReplaying(false);
            setLinkArrived(false);
            applyTheme(settings.theme);
            void readVerified().then(load);
          }}
        />
      </div>
    );

  const classes = [
    'dash-panel',
    'zolt-kit',
    isKeycapStyle(settings.uiStyle) ? 'keycap' : '',
    dark ? 'dark' : '',
    settings.textSize === 'Large' ? 'large-text' : '',
    settings.reduceMotion === true ? 'reduce-motion' : '',
  ]
    .filter(Boolean)
    .join(' ');
  return (
    <div class={classes}>
      <div class="dash-drag" data-zolt-drag-region />
      <div class="dash-window-buttons">
        <button class="kit-window-button" aria-label="Minimize" onClick={() => void shellOperation('window:minimize')}>
          <WindowIcon name="minimize" />
        </button>
        <button class="kit-window-button" aria-label="Maximize" onClick={() => void shellOperation('window:toggle_maximize')}>
          <WindowIcon name="maximize" />
        </button>
        <button class="kit-window-button" aria-label="Close" onClick={() => void closeWindow()}>
          <WindowIcon name="close" />
        </button>
      </div>
      <SettingsPages
        initial={settings}
        onSettings={setShown}
        onDark={setDark}
        onReplay={() => setReplaying(true)}
        onSignOut={() => {
          void signOutAccount();
          setVerified(false);
          void setCompanionEnabled(false).catch(() => undefined);
          save({ email: '' });
        }}
      />
    </div>
  );
}
