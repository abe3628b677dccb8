// Developer scenes: scripted turns played through the overlay view on a mock
// application, without the native side. The overlay hears them on the page's
// local bus, in a plain browser and inside the shell alike; `window.zoltEmit`
// drives it by hand from the console.
import { useEffect, useRef, useState } from 'preact/hooks';
import { emitLocal, localBus, urlParams, type EventName } from '../lib/bridge';
import { events } from '../generated/protocol';
import Overlay, { type Subscribe } from './Overlay';

declare global {
  interface Window {
    zoltEmit?: (name: string, payload?: unknown) => void;
  }
}

export const SCENES = ['math', 'point', 'walk', 'code', 'audit', 'release', 'tap'] as const;
export type Scene = (typeof SCENES)[number];

const subscribeLocal: Subscribe = (name, handler) => {
  const listener = (e: Event) => handler({ event: name, id: 0, payload: (e as CustomEvent<{ payload: never }>).detail?.payload });
  localBus.addEventListener(name, listener);
  return () => localBus.removeEventListener(name, listener);
};

export const CODE_LINES = [
  'async function fetchWithRetry(url, tries = 3) {',
  '  for (let i = 0; i < tries; i++) {',
  '    try { return await fetch(url); }',
  '    catch (e) { await sleep(2 ** i * 250); }',
  '  }',
  '  return null; // the last error is swallowed',
];

/** The seven scenes' scripts, run against the mock application's elements. */
type Script = {
  emit: (name: EventName, payload?: unknown) => void;
  wait: (ms: number) => Promise<void>;
  log: (line: string) => void;
  /** The on-page box of a mock element in the overlay's global points. */
  box: (name: string) => { x: number; y: number; w: number; h: number };
  /** Resolves at the user's next click on a mock element. */
  clicked: (name: string) => Promise<void>;
  /** Opens the mock menu or submenu, ticks the item. */
  mock: (step: 'menu' | 'submenu' | 'checked') => void;
  monitor: () => { x: number; y: number; w: number; h: number };
};

async function runScene(scene: Scene, s: Script): Promise<void> {
  const ask = async (text: string) => {
    s.emit(events.phase, { phase: 'listening' });
    s.emit(events.caption, { text, kind: 'heard' });
    await s.wait(900);
    s.emit(events.phase, { phase: 'thinking' });
    await s.wait(700);
  };
  const prepare = (turn: number, unit: Record<string, unknown>) => s.emit(events.prepare, { turn, unit });
  const speak = async (turn: number, unit: number, duration = 1600) => {
    s.emit(events.phase, { phase: 'speaking' });
    s.emit(events.reveal, { turn, unit });
    for (let elapsed = 0; elapsed < duration; elapsed += 80) {
      s.emit(events.pulse, { x: 640, y: 420, level: 0.3 + 0.3 * Math.sin(elapsed / 60) });
      await s.wait(80);
    }
  };
  const codeLines = (from: number, to: number) => {
    const first = s.box(`line-${from}`);
    const last = s.box(`line-${to}`);
    const block = s.box('code');
    return { x: block.x - 4, y: first.y, w: block.w + 8, h: last.y + last.h - first.y };
  };

  switch (scene) {
    case 'math': {
      await ask("What's 3 squared plus 4 squared?");
      const beats: [string[], string][] = [
        [['triangle', 'right_angle'], 'Picture a right triangle.'],
        [['side_a', 'side_b'], 'Its two short sides are 3 and 4.'],
        [['square_a', 'square_b'], 'Square them and you get 9 and 16.'],
        [['square_c', 'side_c', 'equation'], "Together that's 25, which is 5 squared, the long side."],
      ];
      const monitor = s.monitor();
      beats.forEach(([parts, caption], i) =>
        prepare(2, { i, kind: 'diagram', template: 'pythagoras', params: { a: 3, b: 4 }, monitor, parts, caption }),
      );
      for (let i = 0; i < beats.length; i++) await speak(2, i, 2200);
      s.log('math: a Pythagoras panel drew itself in four steps, the caption docked under it.');
      break;
    }
    case 'point':
      await ask("Where's export in this video editor?");
      prepare(2, { i: 0, kind: 'point', rect: s.box('Export'), caption: "Export's up here, top right." });
      await speak(2, 0, 1800);
      s.log('point: the mascot flew to Export and drew an arrow to it.');
      break;
    case 'walk': {
      await ask('Turn on file extensions in File Explorer');
      const goal = 'turn on file name extensions';
      const step = (turn: number, item: string, caption: string) =>
        prepare(turn, { i: 0, kind: 'walk', goal, expect: 'click', rect: s.box(item), caption });
      step(2, 'View', 'Click View.');
      await speak(2, 0, 1200);
      await s.clicked('View');
      s.emit(events.clear, { keepCompanion: true });
      s.mock('menu');
      await s.wait(700);
      step(3, 'Show', 'Click Show.');
      await speak(3, 0, 1200);
      await s.clicked('Show');
      s.mock('submenu');
      step(4, 'File name extensions', 'Click File name extensions.');
      await speak(4, 0, 1400);
      await s.clicked('File name extensions');
      s.mock('checked');
      prepare(5, { i: 0, kind: 'walk', goal, expect: 'done', caption: "That's it, extensions are showing now." });
      await speak(5, 0, 1600);
      s.log('walk: each step waited for the click; a tick ended it.');
      break;
    }
    case 'code': {
      await ask("What's this function doing?");
      const units: [string, number, number, string][] = [
        ['highlight', 1, 6, 'It retries a request up to three times.'],
        ['highlight', 4, 4, 'The wait doubles each time, so a busy server gets room.'],
        ['underline', 6, 6, "Worth knowing: the last error is swallowed, so a caller can't tell it failed."],
      ];
      units.forEach(([kind, from, to, caption], i) =>
        prepare(2, { i, kind: 'show', marks: [{ kind, rect: codeLines(from, to) }], caption }),
      );
      for (let i = 0; i < units.length; i++) await speak(2, i, 2200);
      s.log('code: three marks on the code, one at a time, each with its caption.');
      break;
    }
    case 'audit':
      await ask('Audit this');
      prepare(2, {
        i: 0,
        kind: 'proposal',
        marks: [{ kind: 'highlight', rect: codeLines(6, 6) }],
        caption: "The catch returns nothing, so a failure looks like success. I'd rethrow after the last try.",
        before: CODE_LINES[5],
        after: '  throw lastError;',
      });
      await speak(2, 0, 2600);
      s.log('audit: line 6 highlighted with the proposal as its caption.');
      break;
    case 'release':
      s.emit(events.phase, { phase: 'listening' });
      await s.wait(1500);
      s.log('release: the mascot popped out, listened and popped back in.');
      break;
    case 'tap':
      s.emit(events.caption, { text: 'Done. Click to open.', kind: 'notice' });
      s.log('tap: a notice caption beside the pointer for five seconds.');
      break;
  }
  s.emit(events.phase, { phase: 'idle' });
}

// One run per page load: a second mount of the view does not start another.
let started = false;

export default function Demo() {
  const [log, setLog] = useState<string[]>([]);
  const [menu, setMenu] = useState<'closed' | 'menu' | 'submenu' | 'checked'>('closed');
  const root = useRef<HTMLDivElement>(null);
  const waiting = useRef(new Map<string, () => void>());

  useEffect(() => {
    window.zoltEmit = (name, payload) => emitLocal(name as EventName, payload);
    if (started) return;
    started = true;
    const query = urlParams().get('scene');
    const scene: Scene = (SCENES as readonly string[]).includes(query ?? '') ? (query as Scene) : 'math';
    const dpr = window.devicePixelRatio || 1;
    const mouse = { x: 640, y: 420 };
    const onMove = (e: MouseEvent) => {
      mouse.x = e.clientX;
      mouse.y = e.clientY;
    };
    window.addEventListener('mousemove', onMove);
    const addLine = (line: string) => setLog((lines) => [...lines, line].slice(-9));
    const emit = (name: EventName, payload?: unknown) => {
      if (name !== events.pulse) addLine(`${name} ${JSON.stringify(payload ?? null)}`);
      emitLocal(name, payload);
    };
    const pulses = setInterval(() => emitLocal(events.pulse, { x: mouse.x * dpr, y: mouse.y * dpr, level: 0 }), 50);
    const wait = (ms: number) => new Promise<void>((done) => setTimeout(done, ms));
    const script: Script = {
      emit,
      wait,
      log: addLine,
      box: (name) => {
        const el = root.current?.querySelector(`[data-demo="${CSS.escape(name)}"]`);
        const r = el?.getBoundingClientRect() ?? { x: 0, y: 0, width: 0, height: 0 };
        return { x: r.x * dpr, y: r.y * dpr, w: r.width * dpr, h: r.height * dpr };
      },
      clicked: (name) => new Promise<void>((done) => waiting.current.set(name, done)),
      mock: setMenu,
      monitor: () => ({ x: 0, y: 0, w: window.innerWidth * dpr, h: window.innerHeight * dpr }),
    };
    void wait(1300).then(() => runScene(scene, script));
    return () => {
      clearInterval(pulses);
      window.removeEventListener('mousemove', onMove);
    };
  }, []);

  const click = (name: string) => () => {
    const done = waiting.current.get(name);
    waiting.current.delete(name);
    done?.();
  };

  return (
    <div class="demo" ref={root}>
      <header class="demo-bar">
        <button data-demo="File">File</button>
        <button data-demo="View" onClick={click('View')}>
          View
        </button>
        <button data-demo="Help">Help</button>
        <button data-demo="Export" class="demo-export">
          Export
        </button>
      </header>
      <div class="demo-menu" hidden={menu === 'closed'}>
        <button data-demo="Show" onClick={click('Show')}>
          Show ›
        </button>
        <div class="demo-submenu" hidden={menu === 'closed' || menu === 'menu'}>
          <button data-demo="File name extensions" onClick={click('File name extensions')}>
            {menu === 'checked' ? '☑' : '☐'} File name extensions
          </button>
        </div>
      </div>
      <pre class="demo-code" data-demo="code">
        {CODE_LINES.map((line, k) => (
          <div key={k} data-demo={`line-${k + 1}`}>
            {line}
          </div>
        ))}
      </pre>
      <ol class="demo-log">
        {log.map((line, k) => (
          <li key={k}>{line}</li>
        ))}
      </ol>
      <Overlay subscribe={subscribeLocal} emit={emitLocal} />
    </div>
  );
}
