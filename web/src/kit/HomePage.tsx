// The Home page of the keycap look: greeting, the hold keys, four quick
// switches and a rotating tip; and the hop of the sidebar mascot.
import { useEffect, useState } from 'preact/hooks';
import type { UiSettings } from '../lib/preferences';
import { mascotFullUrl } from '../lib/images';
import { Icon, type IconName } from './Icon';
import { LiveKeys } from './controls';
import './home.css';

export const HOP_EVENT = 'zolt-hop';

/** Makes the sidebar mascot hop. */
export const hop = (): void => void window.dispatchEvent(new Event(HOP_EVENT));

export function greeting(hour: number): string {
  if (hour < 5) return 'Up late';
  if (hour < 12) return 'Good morning';
  if (hour < 18) return 'Good afternoon';
  return 'Good evening';
}

export function firstName(name: string): string {
  const first = name.trim().split(/\s+/)[0] ?? '';
  return first === '' || name.trim() === 'Your name' ? 'there' : first;
}

const Q = (text: string) => `“${text}”`;
export const TIPS: readonly string[] = [
  'Drag a box while you hold the keys, and Zolt only looks at that part.',
  `Say ${Q('walk me through it')} and Zolt goes one click at a time, waiting for you.`,
  `${Q('Find me three good laptops under £800')} becomes a job. It runs in the corner while you work.`,
  'Add Shift to type with your voice in any text box. Never into password fields.',
  `${Q('Save that drawing')} keeps it. Ask Zolt to bring it back any time.`,
  `Say ${Q('stop')} and Zolt stops talking, pointing or walking you through.`,
];
const TIP_MS = 9000;

/** The mascot standing in the sidebar: bobs, hops on `hop`, and poses by page. */
export function SidebarMascot({ page }: { page: string }) {
  const [hops, setHops] = useState(0);
  useEffect(() => {
    const onHop = () => setHops((n) => n + 1);
    window.addEventListener(HOP_EVENT, onHop);
    return () => window.removeEventListener(HOP_EVENT, onHop);
  }, []);
  // A new key restarts the hop animation each time.
  return (
    <div class={`kit-sidebar-mascot pose-${page.toLowerCase()}`} aria-hidden="true">
      <img key={hops} class={hops > 0 ? 'hop' : ''} src={mascotFullUrl} alt="" />
    </div>
  );
}

export function KeyToggle(props: { icon: IconName; label: string; hint: string; on: boolean; onChange: (on: boolean) => void }) {
  return (
    <button type="button" role="switch" aria-checked={props.on} aria-label={props.label} class={`kit-key-toggle${props.on ? ' on' : ''}`} onClick={() => props.onChange(!props.on)}>
      <span class="kit-key-toggle-light" />
      <Icon name={props.icon} size={24} />
      <strong>{props.label}</strong>
      <small>{props.on ? props.hint : 'Off'}</small>
    </button>
  );
}

type Stage = (patch: Partial<UiSettings>) => void;

export function HomePage(props: {
  name: string;
  settings: UiSettings;
  hotkey: string;
  stage: Stage;
  onChangeShortcut: () => void;
  go: (page: 'General') => void;
}) {
  const s = props.settings;
  const [tip, setTip] = useState(() => Math.floor(Math.random() * TIPS.length));
  useEffect(() => {
    const timer = setInterval(() => setTip((t) => (t + 1) % TIPS.length), TIP_MS);
    return () => clearInterval(timer);
  }, [tip]);
  return (
    <div class="kit-home">
      <section class="kit-home-hero">
        <div>
          <p class="kit-home-greeting">{greeting(new Date().getHours())}</p>
          <h2 class="kit-home-title">
            {`Hi ${firstName(props.name)}, I'm `}
            <span class="kit-home-name">Zolt.</span>
          </h2>
          <p>Hold the keys below anywhere on your computer and ask me anything.</p>
          <div class="kit-home-keys">
            <LiveKeys value={props.hotkey || 'Ctrl + Alt'} />
            <button type="button" class="kit-button kit-button-link" onClick={props.onChangeShortcut}>
              Change
            </button>
          </div>
          <p class="kit-home-hint">Add Shift to type with your voice.</p>
        </div>
        <div class="kit-home-art" aria-hidden="true">
          <span class="kit-home-glow" />
          <img src={mascotFullUrl} alt="" />
        </div>
      </section>
      <section class="kit-home-switches" aria-label="Quick switches">
        <h2>Quick switches</h2>
        <div class="kit-home-grid">
          <KeyToggle icon="spark" label="Zolt" hint="On, beside your cursor" on={s.paused !== true} onChange={(on) => props.stage({ paused: !on })} />
          <KeyToggle icon="volume" label="Talks back" hint="Reads replies aloud" on={s.muteVoice !== true} onChange={(on) => props.stage({ muteVoice: !on })} />
          <KeyToggle icon="guides" label="Circles & arrows" hint="Points as he talks" on={s.showPointers !== false} onChange={(on) => props.stage({ showPointers: on })} />
          <KeyToggle icon="play" label="Sounds" hint="Pop, click, chime" on={s.soundEffects !== false} onChange={(on) => props.stage({ soundEffects: on })} />
        </div>
      </section>
      <p class="kit-home-tip">
        <span class="kit-home-tip-key">
          <Icon name="spark" size={18} />
        </span>
        <span>
          <strong>Try this. </strong>
          {TIPS[tip]}
        </span>
        <button type="button" class="kit-button kit-button-link" aria-label="Next tip" onClick={() => setTip((t) => (t + 1) % TIPS.length)}>
          <Icon name="arrow" size={18} />
        </button>
      </p>
    </div>
  );
}
