// The Connections page: the catalogue of apps background jobs may use, with
// search and filter, app cards, and the consent and disconnect sheets.
import { useEffect, useRef, useState } from 'preact/hooks';
import {
  siAirtable, siAsana, siBox, siClickup, siDropbox, siFigma, siGithub, siGitlab, siGmail, siGooglecalendar, siGoogledocs,
  siGoogledrive, siGooglesheets, siGoogletasks, siJira, siLinear, siNotion, siSpotify, siTodoist, siZoom,
} from 'simple-icons';
import { beginConnection, getConnections, revokeConnection, type Connection } from '../lib/client';
import { errorText, openExternal } from '../lib/preferences';
import { appIconUrl } from '../lib/images';
import { Button } from '../kit/Button';
import { Icon } from '../kit/Icon';
import { Dialog } from '../kit/controls';
import { appCatalogue, CATEGORIES, categoryLabel, type CatalogueApp } from './catalogue';
import { agoText } from './pages';

const BRAND_MARKS: Record<string, { path: string; hex: string }> = {
  gmail: siGmail, calendar: siGooglecalendar, zoom: siZoom, drive: siGoogledrive, docs: siGoogledocs, sheets: siGooglesheets,
  dropbox: siDropbox, box: siBox, airtable: siAirtable, todoist: siTodoist, google_tasks: siGoogletasks, asana: siAsana,
  clickup: siClickup, linear: siLinear, jira: siJira, notion: siNotion, github: siGithub, gitlab: siGitlab, figma: siFigma,
  spotify: siSpotify,
};

// Hand-drawn marks of the apps the public icon set leaves out.
function DrawnMark({ id }: { id: string }) {
  if (id === 'slack')
    return (
      <g>
        <rect x="9" y="2" width="3" height="9" rx="1.5" fill="#36C5F0" />
        <rect x="13" y="12" width="9" height="3" rx="1.5" fill="#2EB67D" />
        <rect x="12" y="13" width="3" height="9" rx="1.5" fill="#ECB22E" />
        <rect x="2" y="9" width="9" height="3" rx="1.5" fill="#E01E5A" />
      </g>
    );
  if (id === 'outlook' || id === 'outlook_calendar')
    return (
      <g>
        <rect x="9" y="4" width="13" height="16" rx="1.5" fill="#0A64AD" />
        <rect x="2" y="6" width="11" height="12" rx="1.5" fill="#0F78D4" />
        <circle cx="7.5" cy="12" r="3" fill="none" stroke="#fff" stroke-width="1.8" />
        {id === 'outlook_calendar' && <path d="M14 9h6M14 12h6M14 15h6" stroke="#fff" stroke-width="1.2" />}
      </g>
    );
  if (id === 'onedrive')
    return <path d="M6 18h13a3.5 3.5 0 0 0 .5-7 5.5 5.5 0 0 0-10.4-1.6A4.3 4.3 0 0 0 6 18z" fill="#0364B8" />;
  return (
    <g>
      <circle cx="12" cy="12" r="9" fill="#2564CF" />
      <path d="M7.5 12.5l3 3 6-6.5" fill="none" stroke="#fff" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round" />
    </g>
  );
}

export function AppLogo({ id, size = 40 }: { id: string; size?: number }) {
  const brand = BRAND_MARKS[id];
  return (
    <span class="conn-logo" style={{ width: `${size}px`, height: `${size}px`, background: brand ? `#${brand.hex}14` : '#eef4fb' }} aria-hidden="true">
      <svg viewBox="0 0 24 24" width={size * 0.55} height={size * 0.55}>
        {brand ? <path d={brand.path} fill={`#${brand.hex}`} /> : <DrawnMark id={id} />}
      </svg>
    </span>
  );
}

type Consent = { app: CatalogueApp; phase: 'read' | 'waiting' | 'done' | 'error'; preview: boolean; error: string };
type Disconnect = { app: CatalogueApp; phase: 'ask' | 'busy' | 'done'; revoked: boolean; removed: boolean; manageUrl?: string };

const POLL_MS = 2000;
const CONSENT_LIMIT_MS = 300_000;
const DONE_CLOSE_MS = 1800;

export function Connections() {
  const [list, setList] = useState<Connection[] | null>(null);
  const [error, setError] = useState('');
  const [filter, setFilter] = useState<'all' | 'on'>('all');
  const [search, setSearch] = useState('');
  const [consent, setConsent] = useState<Consent | null>(null);
  const [disconnect, setDisconnect] = useState<Disconnect | null>(null);
  const consentRef = useRef(consent);
  consentRef.current = consent;

  const read = () =>
    getConnections().then(
      (l) => {
        setList(l);
        setError('');
        return l;
      },
      (e) => {
        setError(errorText(e));
        return null;
      },
    );

  useEffect(() => {
    void read();
    const onFocus = () => void read();
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, []);

  // The consent wait: poll until the app reports connected, for at most five minutes.
  const waitingFor = consent?.phase === 'waiting' ? consent.app.id : null;
  useEffect(() => {
    if (!waitingFor) return;
    const started = Date.now();
    let closeTimer: ReturnType<typeof setTimeout> | undefined;
    const timer = setInterval(async () => {
      const l = await read();
      if (consentRef.current?.phase !== 'waiting' || consentRef.current.app.id !== waitingFor) return;
      if (l?.some((c) => c.id === waitingFor && c.connected)) {
        clearInterval(timer);
        setConsent((c) => c && { ...c, phase: 'done' });
        closeTimer = setTimeout(() => setConsent((c) => (c?.app.id === waitingFor && c.phase === 'done' ? null : c)), DONE_CLOSE_MS);
      } else if (Date.now() - started > CONSENT_LIMIT_MS) {
        clearInterval(timer);
        setConsent((c) => c && { ...c, phase: 'error', error: "That took too long. Try again when you're ready." });
      }
    }, POLL_MS);
    return () => {
      clearInterval(timer);
      if (consentRef.current?.phase !== 'done') clearTimeout(closeTimer);
    };
  }, [waitingFor]);

  const byId = new Map((list ?? []).map((c) => [c.id, c]));
  const allSoon = list ? list.every((c) => !c.available && !c.connected) : error !== '';
  const isSoon = (id: string) => {
    if (!list) return error !== '';
    const c = byId.get(id);
    return !c || (!c.available && !c.connected);
  };
  const shownName = (a: CatalogueApp) => byId.get(a.id)?.name || a.name || a.id;
  const providerName = (a: CatalogueApp) => byId.get(a.id)?.providerName || shownName(a);
  const connectedCount = (list ?? []).filter((c) => c.connected).length;
  const query = search.trim().toLowerCase();
  const apps = appCatalogue.filter((a) => {
    if (filter === 'on' && !byId.get(a.id)?.connected) return false;
    if (!query) return true;
    const c = byId.get(a.id);
    return [shownName(a), c?.providerName ?? '', categoryLabel(a.category), a.detail].join(' ').toLowerCase().includes(query);
  });

  const start = async (app: CatalogueApp) => {
    setConsent((c) => c && { ...c, phase: 'waiting', error: '' });
    try {
      await beginConnection(app.id);
    } catch (e) {
      setConsent((c) => (c && c.app.id === app.id ? { ...c, phase: 'error', error: errorText(e) } : c));
    }
  };

  const card = (a: CatalogueApp) => {
    const c = byId.get(a.id);
    const soon = isSoon(a.id);
    const waiting = consent?.phase === 'waiting' && consent.app.id === a.id;
    return (
      <li class="conn-card">
        <AppLogo id={a.id} />
        <div class="conn-card-text">
          <strong>{shownName(a)}</strong>
          <small>{c?.providerName ? `Sign in with ${c.providerName}` : '\u00a0'}</small>
          {c?.connected ? (
            <>
              {c.account && <small>{c.account}</small>}
              <p>
                {c.lastUsed
                  ? `${c.lastUsed.what} · ${agoText(c.lastUsed.at)}`
                  : c.connectedAt
                    ? `Connected ${agoText(c.connectedAt)}. Not used yet.`
                    : 'Not used yet.'}
              </p>
            </>
          ) : (
            <p>{a.detail}</p>
          )}
        </div>
        {(c?.connected || waiting || soon) && <span class="conn-pill">{c?.connected ? 'Connected' : waiting ? 'Connecting' : 'Coming very soon'}</span>}
        {c?.connected ? (
          <Button onClick={() => setDisconnect({ app: a, phase: 'ask', revoked: false, removed: false })}>Disconnect</Button>
        ) : (
          <Button
            variant={soon ? 'secondary' : 'primary'}
            disabled={(list === null && !error) || waiting}
            onClick={() => setConsent({ app: a, phase: 'read', preview: soon, error: '' })}
          >
            {soon ? "See what it'll do" : waiting ? 'Waiting for you…' : 'Connect'}
          </Button>
        )}
      </li>
    );
  };

  return (
    <div class="conn">
      <section class="conn-hero">
        <div>
          <h2>{allSoon ? 'Your apps are coming very soon' : 'Let Zolt work in your apps'}</h2>
          <p>
            {allSoon
              ? 'Soon Zolt will work in Gmail, Notion, Spotify and more for background jobs while you keep working. Have a look at what each one will do.'
              : 'Connect an app and Zolt can use it for background jobs while you keep working. Anything that sends, posts or changes something waits for your tap.'}
          </p>
          <ul class="conn-promises">
            <li>
              <Icon name="lock" size={16} /> Sealed and tied to your account
            </li>
            <li>
              <Icon name="check" size={16} /> You approve every send
            </li>
            <li>
              <Icon name="close" size={16} /> Disconnect any time
            </li>
          </ul>
        </div>
        <div class="conn-count">
          <strong>{allSoon ? appCatalogue.length : list === null ? '…' : connectedCount}</strong>
          <span>{allSoon ? 'apps on the way' : `of ${appCatalogue.length} connected`}</span>
        </div>
      </section>
      {error && (
        <p class="conn-error" role="alert">
          {error} <Button onClick={() => void read()}>Retry</Button>
        </p>
      )}
      <div class="conn-toolbar">
        <input type="search" aria-label="Search apps" placeholder="Search apps, or try “calendar”" value={search} onInput={(e) => setSearch(e.currentTarget.value)} />
        <div role="tablist" aria-label="Show">
          <button type="button" role="tab" aria-selected={filter === 'all'} onClick={() => setFilter('all')}>
            All apps <span>{appCatalogue.length}</span>
          </button>
          <button type="button" role="tab" aria-selected={filter === 'on'} onClick={() => setFilter('on')}>
            Connected <span>{connectedCount}</span>
          </button>
        </div>
      </div>
      {apps.length === 0 ? (
        <div class="conn-empty">
          <Icon name="search" size={28} />
          <h3>{filter === 'on' && !query ? 'Nothing connected yet' : 'No apps match that'}</h3>
          <p>{filter === 'on' && !query ? 'Pick an app below and Zolt can start using it for jobs.' : 'Try another word, or clear the search.'}</p>
          <Button
            onClick={() => {
              setSearch('');
              setFilter('all');
            }}
          >
            Show all apps
          </Button>
        </div>
      ) : filter === 'all' && !query ? (
        CATEGORIES.map(([id, label]) => {
          const group = apps.filter((a) => a.category === id);
          return group.length === 0 ? null : (
            <section class="conn-group">
              <h3>{label}</h3>
              <ul class="conn-cards">{group.map(card)}</ul>
            </section>
          );
        })
      ) : (
        <ul class="conn-cards">{apps.map(card)}</ul>
      )}
      <p class="conn-foot">
        <Icon name="lock" size={16} /> Zolt asks each app for the least it needs. When a job uses an app, only what that job needs is read and passed to Claude to do it.
        Zolt doesn't keep it.
      </p>
      {consent && (
        <ConsentSheet
          sheet={consent}
          name={shownName(consent.app)}
          provider={providerName(consent.app)}
          revocable={byId.get(consent.app.id)?.revocable === true}
          onClose={() => setConsent(null)}
          onContinue={() => void start(consent.app)}
        />
      )}
      {disconnect && (
        <DisconnectSheet
          sheet={disconnect}
          name={shownName(disconnect.app)}
          provider={providerName(disconnect.app)}
          others={appCatalogue
            .filter((a) => a.id !== disconnect.app.id && byId.get(a.id)?.connected && byId.get(a.id)?.provider === byId.get(disconnect.app.id)?.provider)
            .map(shownName)}
          revocable={byId.get(disconnect.app.id)?.revocable === true}
          onClose={() => setDisconnect(null)}
          onConfirm={async () => {
            setDisconnect((d) => d && { ...d, phase: 'busy' });
            try {
              const answer = await revokeConnection(disconnect.app.id);
              setList(answer.connections);
              setDisconnect((d) => d && { ...d, phase: 'done', revoked: answer.revoked, removed: answer.removed, manageUrl: answer.manageUrl });
            } catch (e) {
              setDisconnect(null);
              setError(errorText(e));
            }
          }}
        />
      )}
    </div>
  );
}

function ConsentSheet(p: { sheet: Consent; name: string; provider: string; revocable: boolean; onClose: () => void; onContinue: () => void }) {
  const { sheet, name, provider } = p;
  const title = sheet.preview ? `${name}, coming very soon` : sheet.phase === 'done' ? `${name} is connected` : `Connect ${name}`;
  return (
    <Dialog title={title} onClose={p.onClose}>
      <div class="conn-link-art" aria-hidden="true">
        <AppLogo id={sheet.app.id} size={52} />
        <span class="conn-dots">
          <i />
          <i />
          <i />
        </span>
        <img src={appIconUrl} alt="" width={52} height={52} />
      </div>
      {sheet.phase === 'read' && (
        <>
          {sheet.preview && (
            <p class="conn-banner">
              <strong>Coming very soon.</strong>
              {` Here's what Zolt will be able to do with ${name} once it's live. You'll connect it right here.`}
            </p>
          )}
          <div class="conn-columns">
            <div>
              <h3>Zolt will be able to</h3>
              <ul>
                {sheet.app.can.map((c) => (
                  <li>
                    <Icon name="check" size={16} /> {c}
                  </li>
                ))}
              </ul>
            </div>
            <div>
              <h3>Zolt will never</h3>
              <ul>
                {[...sheet.app.never, 'Send, post or change anything without your tap', 'See your password'].map((c) => (
                  <li>
                    <Icon name="close" size={16} /> {c}
                  </li>
                ))}
              </ul>
            </div>
          </div>
          <p>
            <Icon name="lock" size={16} />
            {` You sign in on ${provider}'s own page. The access it gives Zolt is sealed (encrypted) on Zolt's server and tied to your account only.`}
          </p>
          <p>
            <Icon name="spark" size={16} />
            {` When a job uses ${name}, only what that job needs is read and sent to Claude (Anthropic) to do it. Zolt doesn't keep it.`}
          </p>
          <p>
            <Icon name="close" size={16} />
            {` Disconnect any time here. ${p.revocable ? `Zolt also cancels its access with ${provider}.` : `You can also remove Zolt on ${provider}'s site.`} Deleting your Zolt account disconnects everything.`}
          </p>
          <div class="pages-actions">
            {sheet.preview ? (
              <Button variant="primary" onClick={p.onClose}>
                Got it
              </Button>
            ) : (
              <>
                <Button onClick={p.onClose}>Not now</Button>
                <Button variant="primary" onClick={p.onContinue}>{`Continue to ${provider}`}</Button>
              </>
            )}
          </div>
        </>
      )}
      {sheet.phase === 'waiting' && (
        <>
          <h3>Finish signing in in your browser</h3>
          <p>{`We opened ${provider}'s sign-in page. This updates by itself when you're done.`}</p>
          <Button variant="link" onClick={p.onContinue}>
            Open the page again
          </Button>
          <div class="pages-actions">
            <Button onClick={p.onClose}>Cancel</Button>
          </div>
        </>
      )}
      {sheet.phase === 'done' && (
        <>
          <Icon name="check" size={28} />
          <h3>All set</h3>
          <p>{`Zolt can use ${name} for jobs now. Try asking him something about it.`}</p>
          <div class="pages-actions">
            <Button variant="primary" onClick={p.onClose}>
              Done
            </Button>
          </div>
        </>
      )}
      {sheet.phase === 'error' && (
        <>
          <h3>Not connected</h3>
          <p role="alert">{sheet.error}</p>
          <div class="pages-actions">
            <Button onClick={p.onClose}>Close</Button>
            <Button variant="primary" onClick={p.onContinue}>
              Try again
            </Button>
          </div>
        </>
      )}
    </Dialog>
  );
}

function DisconnectSheet(p: {
  sheet: Disconnect;
  name: string;
  provider: string;
  others: string[];
  revocable: boolean;
  onClose: () => void;
  onConfirm: () => void;
}) {
  const { sheet, name, provider } = p;
  const others = p.others.join(' and ');
  if (sheet.phase === 'done')
    return (
      <Dialog title={`${name} disconnected`} onClose={p.onClose}>
        <p>
          {(sheet.removed
            ? `Zolt has forgotten its access to ${name}.`
            : `Jobs won't use ${name} any more. Your ${others || `other ${provider} apps`} stay connected.`) +
            (sheet.revoked ? ` ${provider} has been told to cancel it too.` : '')}
        </p>
        {sheet.removed && !sheet.revoked && (
          <>
            <p>{`To remove Zolt from your ${provider} account as well, open ${provider}'s connected apps page.`}</p>
            {sheet.manageUrl && <Button onClick={() => void openExternal(sheet.manageUrl!)}>{`Open ${provider}`}</Button>}
          </>
        )}
        <div class="pages-actions">
          <Button variant="primary" onClick={p.onClose}>
            Done
          </Button>
        </div>
      </Dialog>
    );
  const detail = others
    ? `Your ${others} stay${p.others.length === 1 ? 's' : ''} connected through the same ${provider} sign-in.`
    : p.revocable
      ? `Zolt will also cancel its access with ${provider}.`
      : `Zolt will forget its access. You can also remove Zolt on ${provider}'s site.`;
  return (
    <Dialog title={`Disconnect ${name}?`} onClose={p.onClose}>
      <p>{`Jobs won't be able to use ${name} any more. ${detail}`}</p>
      <div class="pages-actions">
        <Button onClick={p.onClose}>Keep it</Button>
        <Button variant="danger" disabled={sheet.phase === 'busy'} onClick={p.onConfirm}>
          {sheet.phase === 'busy' ? 'Disconnecting…' : 'Disconnect'}
        </Button>
      </div>
    </Dialog>
  );
}
