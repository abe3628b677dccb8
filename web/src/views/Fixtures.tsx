// Test fixture view: exposes the bridge to a test driver on window.zoltFixture
// and records the events it receives, so native tests can drive a real page.
// It also draws the mock screen named by the query's "screen" and reports the
// boxes of its elements.
import { useEffect, useLayoutEffect, useState } from 'preact/hooks';
import {
  emitEvent,
  emitEventAndWait,
  inShell,
  invokeCommand,
  listenEvent,
  openLink,
  type CommandName,
  type EventMessage,
  type EventName,
  urlParams,
} from '../lib/bridge';
import { readElements, SCREENS, type ScreenElement } from './fixtureScreens';
import './fixtures.css';

type FixtureApi = {
  inShell: boolean;
  received: EventMessage[];
  invoke: (name: string, args?: unknown) => Promise<unknown>;
  listen: (name: string) => void;
  unlisten: (name: string) => void;
  emit: (name: string, payload?: unknown) => void;
  emitAndWait: (name: string, payload?: unknown) => Promise<void>;
  shell: (op: string, args?: Record<string, unknown>) => Promise<unknown>;
  openLink: (url: string) => void;
  inlineScriptRan: () => boolean;
  violations: string[];
};

declare global {
  interface Window {
    zoltFixture?: FixtureApi;
    readElements?: () => ScreenElement[];
    __zoltInlineRan?: boolean;
  }
}

export default function Fixtures() {
  const [count, setCount] = useState(0);
  const screen = urlParams().get('screen') ?? 'explorer';
  const Screen = Object.prototype.hasOwnProperty.call(SCREENS, screen) ? SCREENS[screen] : SCREENS.blank;

  // After each layout the boxes are also on the body, for drivers that read attributes only.
  useLayoutEffect(() => {
    window.readElements = () => readElements();
    const store = () => {
      document.body.dataset.boxes = JSON.stringify(readElements());
    };
    store();
    const observer = new ResizeObserver(store);
    observer.observe(document.body);
    const images = new MutationObserver(store);
    images.observe(document.body, { childList: true, subtree: true });
    void document.fonts?.ready.then(store);
    document.fonts?.addEventListener('loadingdone', store);
    return () => {
      observer.disconnect();
      images.disconnect();
      document.fonts?.removeEventListener('loadingdone', store);
    };
  }, []);

  useEffect(() => {
    const stops = new Map<string, () => void>();
    // The driver names commands and events freely, unknown ones included: the
    // native side's answer to them is what its tests look at.
    const api: FixtureApi = {
      inShell,
      received: [],
      violations: [],
      invoke: (name, args) =>
        invokeCommand(name as CommandName, args as never).then(
          (value) => ({ ok: value === undefined ? null : value }),
          (error) => ({ error: String(error) }),
        ),
      listen: (name) => {
        stops.get(name)?.();
        stops.set(
          name,
          listenEvent(name as EventName, (m) => {
            api.received.push(m);
            setCount(api.received.length);
          }),
        );
      },
      unlisten: (name) => {
        stops.get(name)?.();
        stops.delete(name);
      },
      emit: (name, payload) => emitEvent(name as EventName, payload),
      emitAndWait: (name, payload) => emitEventAndWait(name as EventName, payload),
      shell: (op, args) =>
        (window.__ZOLT__?.shell(op, args) ?? Promise.resolve(null)).then(
          (value) => ({ ok: value ?? null }),
          (error) => ({ error: String(error) }),
        ),
      openLink,
      inlineScriptRan: () => window.__zoltInlineRan === true,
    };
    document.addEventListener('securitypolicyviolation', (e) => {
      api.violations.push(e.violatedDirective);
    });
    // The page policy allows no inline script: this one must never run.
    const probe = document.createElement('script');
    probe.textContent = 'window.__zoltInlineRan = true;';
    document.body.appendChild(probe);
    window.zoltFixture = api;
    return () => stops.forEach((stop) => stop());
  }, []);
  return (
    <main id="fixture" class="fx-desk">
      <Screen />
      <p id="received" hidden>
        {count}
      </p>
    </main>
  );
}
