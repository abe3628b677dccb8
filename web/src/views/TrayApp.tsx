// The tray popover, the program's menu: status, the keys to hold, rows to
// the jobs, history and settings windows, the pause switch and Quit.
import { Fragment } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { invokeCommand, listenEvent } from '../lib/bridge';
import { mascotFullUrl, mascotTrayUrl } from '../lib/images';
import { listJobs } from '../lib/jobs';
import { isMac } from '../lib/platform';
import { getSettings, getVersion, setSettings, type UiSettings } from '../lib/preferences';
import { events } from '../generated/protocol';
import { activeCount, chordKeys } from '../tray/tray';
import '../tray/tray.css';

const act = (action: 'jobs' | 'history' | 'settings' | 'quit' | 'hide') =>
  invokeCommand('tray_action', { action }).catch(() => undefined);

export default function TrayApp() {
  const [settings, setSettingsState] = useState<UiSettings>();
  const [activeJobs, setActiveJobs] = useState(0);
  const [version, setVersion] = useState('');

  useEffect(() => {
    document.body.classList.add('tray-page');
    const refresh = () => {
      void getSettings().then(setSettingsState);
      listJobs().then(
        (jobs) => setActiveJobs(activeCount(jobs)),
        () => setActiveJobs(0),
      );
    };
    void getVersion().then(setVersion, () => undefined);
    refresh();
    const stop = listenEvent(events.tray_open, refresh);
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') void act('hide');
    };
    window.addEventListener('keydown', onKey);
    return () => {
      stop();
      window.removeEventListener('keydown', onKey);
    };
  }, []);

  const paused = settings?.paused === true;
  const keycap = settings?.uiStyle !== 'classic';
  const keys = chordKeys(isMac, settings?.hotkey);
  const togglePause = () => {
    setSettings({ paused: !paused }).then(setSettingsState, () => undefined);
  };

  return (
    <div class={`tray${keycap ? ' tray-keycap' : ' tray-classic'}`}>
      <div class="tray-card">
        <div class="tray-head">
          <img class={`tray-mascot${paused ? ' tray-mascot-paused' : ''}`} src={keycap ? mascotFullUrl : mascotTrayUrl} alt="" />
          <div>
            <div class="tray-name">Zolt</div>
            <div class="tray-status">
              <span class={`tray-dot${paused ? ' tray-dot-paused' : ''}`} />
              {paused ? 'Paused' : 'Ready'}
            </div>
          </div>
        </div>
        <div class="tray-ask" role="group" aria-label={`Hold ${keys.join(' + ')} to ask Zolt`}>
          <span class="tray-ask-label">Hold to ask</span>
          <span class="tray-keys">
            {keys.map((key, i) => (
              <Fragment key={i}>
                {i > 0 && <span class="tray-plus">+</span>}
                <kbd class="tray-key">{key}</kbd>
              </Fragment>
            ))}
          </span>
        </div>
        <button class="tray-row" onClick={() => void act('jobs')}>
          <span class="tray-row-icon" aria-hidden="true">▦</span>
          <span class="tray-row-label">Jobs</span>
          {activeJobs > 0 && <span class="tray-badge">{`${activeJobs} working`}</span>}
        </button>
        <button class="tray-row" onClick={() => void act('history')}>
          <span class="tray-row-icon" aria-hidden="true">☰</span>
          <span class="tray-row-label">Conversations</span>
        </button>
        <button class="tray-row" onClick={() => void act('settings')}>
          <span class="tray-row-icon" aria-hidden="true">⚙</span>
          <span class="tray-row-label">Settings</span>
        </button>
        <hr class="tray-rule" />
        <div class="tray-pause">
          <div class="tray-pause-text">
            <span class="tray-row-label">Pause Zolt</span>
            <span class="tray-pause-line">No listening or looking until you turn him back on</span>
          </div>
          <button
            class={`tray-switch${paused ? ' tray-switch-on' : ''}`}
            role="switch"
            aria-checked={paused}
            aria-label="Pause Zolt"
            onClick={togglePause}
          >
            <span class="tray-knob" />
          </button>
        </div>
        <hr class="tray-rule" />
        <button class="tray-row tray-quit" onClick={() => void act('quit')}>
          <span class="tray-row-icon" aria-hidden="true">⏻</span>
          <span class="tray-row-label">Quit Zolt</span>
          {version && <span class="tray-version">{`v${version}`}</span>}
        </button>
      </div>
    </div>
  );
}
