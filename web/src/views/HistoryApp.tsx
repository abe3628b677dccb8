// The history window: saved conversations by day, search, stars, delete,
// "Clear all" with its confirmation, and the offer to turn history on.
import { useEffect, useState } from 'preact/hooks';
import { listenEvent } from '../lib/bridge';
import { appIconUrl } from '../lib/images';
import {
  clearHistory,
  deleteHistoryEntry,
  entryTime,
  filterHistory,
  historyGroups,
  historyInfo,
  listHistory,
  setHistoryEnabled,
  setHistorySaved,
  type HistoryEntry,
} from '../lib/history';
import { holdKeysText, thisMachineText } from '../lib/platform';
import { events } from '../generated/protocol';
import { WindowButtons } from '../kit/WindowButtons';
import { useKeycapLook } from '../kit/look';
import '../history/history.css';

export default function HistoryApp() {
  const [entries, setEntries] = useState<HistoryEntry[]>([]);
  const [enabled, setEnabled] = useState<boolean>();
  const [retainDays, setRetainDays] = useState(30);
  const [query, setQuery] = useState('');
  const [starredOnly, setStarredOnly] = useState(false);
  const [confirmingClear, setConfirmingClear] = useState(false);
  const keycap = useKeycapLook();

  const reload = () => {
    void historyInfo().then((info) => {
      setEnabled(info.enabled);
      setRetainDays(info.retainDays);
    });
    void listHistory().then(setEntries, () => setEntries([]));
  };

  useEffect(() => {
    document.body.classList.add('history-page');
    reload();
    window.addEventListener('focus', reload);
    const stop = listenEvent(events.history_changed, reload);
    return () => {
      window.removeEventListener('focus', reload);
      stop();
    };
  }, []);

  // A failing command is not reported and skips the reload.
  const thenReload = (change: Promise<unknown>) => change.then(reload, () => undefined);

  const shown = filterHistory(entries, query, starredOnly);
  return (
    <div class={`history zolt-kit${keycap ? ' keycap' : ''}`}>
      <header class="history-top" data-zolt-drag-region>
        <img class="history-top-icon" src={appIconUrl} alt="" />
        <span class="history-top-title">Conversations</span>
        {enabled && <span class="history-badge">{`On ${thisMachineText} only`}</span>}
        <span class="history-space" />
        <WindowButtons />
      </header>
      <div class="history-tools">
        <input
          class="history-search"
          type="search"
          placeholder="Search what you asked or what Zolt said"
          aria-label="Search conversations"
          value={query}
          onInput={(e) => setQuery((e.target as HTMLInputElement).value)}
        />
        <button
          class={`history-chip${starredOnly ? ' history-chip-on' : ''}`}
          aria-pressed={starredOnly}
          onClick={() => setStarredOnly(!starredOnly)}
        >
          Starred
        </button>
        {entries.length > 0 &&
          (confirmingClear ? (
            <span class="history-confirm">
              <span>{`Delete all ${entries.length}?`}</span>
              <button
                class="history-chip history-danger"
                onClick={() =>
                  void clearHistory().then(
                    () => {
                      setConfirmingClear(false);
                      reload();
                    },
                    () => undefined,
                  )
                }
              >
                Delete all
              </button>
              <button class="history-chip" onClick={() => setConfirmingClear(false)}>
                Keep
              </button>
            </span>
          ) : (
            <button class="history-chip" onClick={() => setConfirmingClear(true)}>
              Clear all
            </button>
          ))}
      </div>
      <div class="history-feed">
        {enabled === false && (
          <div class="history-note">
            <h2>History is off</h2>
            <p>{`Zolt isn't keeping your conversations. Turn it on and the words of each one (what you asked, what he said) are kept on ${thisMachineText} so you can come back to them. Screenshots and audio never are.`}</p>
            <button class="history-primary" onClick={() => void thenReload(setHistoryEnabled(true))}>
              Turn on history
            </button>
          </div>
        )}
        {enabled === true && entries.length === 0 && (
          <div class="history-note">
            <h2>Nothing yet</h2>
            <p>{`Hold ${holdKeysText} and ask Zolt something. It'll show up here. Unstarred conversations go after ${retainDays} days.`}</p>
          </div>
        )}
        {enabled !== undefined && entries.length > 0 && shown.length === 0 && (
          <p class="history-none">Nothing matches that.</p>
        )}
        {historyGroups(shown, Date.now()).map((group) => (
          <section key={group.label} class="history-day">
            <h3 class="history-day-label">{group.label}</h3>
            {group.entries.map((e) => (
              <article key={e.id} class="history-entry" data-entry={e.id}>
                <div class="history-entry-head">
                  <span class="history-time">{entryTime(e.at)}</span>
                  {e.app && (
                    <span class="history-app" title={e.app}>
                      {e.app}
                    </span>
                  )}
                  <span class="history-space" />
                  <button
                    class={`history-star${e.saved ? ' history-star-on' : ''}`}
                    aria-label={e.saved ? 'Unstar' : 'Star to keep'}
                    title={e.saved ? 'Starred: kept until you delete it' : `Star to keep past ${retainDays} days`}
                    onClick={() => void thenReload(setHistorySaved(e.id, !e.saved))}
                  >
                    {e.saved ? '★' : '☆'}
                  </button>
                  <button
                    class="history-delete"
                    aria-label="Delete this conversation"
                    title="Delete"
                    onClick={() => void thenReload(deleteHistoryEntry(e.id))}
                  >
                    🗑
                  </button>
                </div>
                <p class="history-asked">{e.asked}</p>
                {e.answered && (
                  <div class="history-answer">
                    <img class="history-answer-icon" src={appIconUrl} alt="Zolt" />
                    <p>{e.answered}</p>
                  </div>
                )}
              </article>
            ))}
          </section>
        ))}
      </div>
    </div>
  );
}
