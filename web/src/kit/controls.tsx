// The kit's settings controls: cards, rows, switches, drop-down lists,
// segmented buttons, sliders, key caps and the modal dialog, in both looks
// (the panel's "keycap" class decides).
import type { ComponentChildren, JSX } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { listenEvent } from '../lib/bridge';
import { events } from '../generated/protocol';
import { Icon } from './Icon';
import { barFactor, boardRows, chosenKeys } from './keyboard';
import { capNames, menuPlacement, sliderFill, type Placement } from './placement';
import './controls.css';

export function SettingsCard(props: { title?: string; action?: ComponentChildren; class?: string; children?: ComponentChildren }) {
  return (
    <section class={`kit-card${props.class ? ` ${props.class}` : ''}`}>
      {(props.title || props.action) && (
        <header class="kit-card-head">
          {props.title && <h2>{props.title}</h2>}
          {props.action}
        </header>
      )}
      {props.children}
    </section>
  );
}

export function Row(props: { label: string; description?: ComponentChildren; children?: ComponentChildren }) {
  return (
    <div class="kit-row">
      <div class="kit-row-text">
        <div class="kit-row-label">{props.label}</div>
        {props.description && <div class="kit-row-description">{props.description}</div>}
      </div>
      <div class="kit-row-control">{props.children}</div>
    </div>
  );
}

export function Toggle(props: { label: string; value: boolean; onChange: (on: boolean) => void; disabled?: boolean; id?: string }) {
  return (
    <button
      type="button"
      id={props.id}
      role="switch"
      aria-checked={props.value}
      aria-label={props.label}
      disabled={props.disabled}
      class={`kit-toggle${props.value ? ' on' : ''}`}
      onClick={() => props.onChange(!props.value)}
    >
      <span class="kit-toggle-knob" />
    </button>
  );
}

export function Select(props: {
  label: string;
  value: string;
  options: readonly string[];
  onChange: (value: string) => void;
  disabled?: boolean;
}) {
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(0);
  const [place, setPlace] = useState<Placement>();
  const button = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLUListElement>(null);

  const place_ = () => {
    const r = button.current?.getBoundingClientRect();
    if (r) setPlace(menuPlacement(r, { width: window.innerWidth, height: window.innerHeight }));
  };
  const openList = () => {
    if (props.disabled || props.options.length === 0) return;
    setActive(Math.max(0, props.options.indexOf(props.value)));
    place_();
    setOpen(true);
  };
  const close = (focus: boolean) => {
    setOpen(false);
    if (focus) button.current?.focus();
  };
  const choose = (i: number) => {
    const value = props.options[i];
    if (value !== undefined) props.onChange(value);
    close(true);
  };

  useEffect(() => {
    if (!open) return;
    const outside = (e: PointerEvent) => {
      const t = e.target as Node;
      if (!list.current?.contains(t) && !button.current?.contains(t)) setOpen(false);
    };
    window.addEventListener('resize', place_);
    window.addEventListener('scroll', place_, true);
    window.addEventListener('pointerdown', outside, true);
    return () => {
      window.removeEventListener('resize', place_);
      window.removeEventListener('scroll', place_, true);
      window.removeEventListener('pointerdown', outside, true);
    };
  }, [open]);

  useLayoutEffect(() => {
    if (open) (list.current?.children[active] as HTMLElement | undefined)?.focus();
  }, [open, active]);

  const onListKey = (e: KeyboardEvent) => {
    const last = props.options.length - 1;
    const keys: Record<string, () => void> = {
      Escape: () => close(true),
      Tab: () => setOpen(false),
      ArrowDown: () => setActive((a) => Math.min(last, a + 1)),
      ArrowUp: () => setActive((a) => Math.max(0, a - 1)),
      Home: () => setActive(0),
      End: () => setActive(last),
      Enter: () => choose(active),
      ' ': () => choose(active),
    };
    const run = keys[e.key];
    if (!run) return;
    if (e.key !== 'Tab') e.preventDefault();
    run();
  };

  return (
    <div class="kit-select">
      <button
        ref={button}
        type="button"
        class="kit-select-button"
        aria-label={props.label}
        aria-haspopup="listbox"
        aria-expanded={open}
        disabled={props.disabled}
        onClick={() => (open ? setOpen(false) : openList())}
        onKeyDown={(e) => {
          if (!open && ['ArrowDown', 'ArrowUp', 'Enter', ' '].includes(e.key)) {
            e.preventDefault();
            openList();
          }
        }}
      >
        <span>{props.value}</span>
        <Icon name="chevron" size={16} />
      </button>
      {open && place && (
        <ul
          ref={list}
          role="listbox"
          aria-label={props.label}
          class={`kit-select-list${place.upward ? ' upward' : ''}`}
          style={{
            left: `${place.left}px`,
            width: `${place.width}px`,
            maxHeight: `${place.maxHeight}px`,
            ...(place.top !== undefined ? { top: `${place.top}px` } : { bottom: `${place.bottom}px` }),
          }}
          onKeyDown={onListKey}
        >
          {props.options.map((option, i) => (
            <li
              role="option"
              tabIndex={-1}
              aria-selected={option === props.value}
              class={i === active ? 'active' : ''}
              onPointerEnter={() => setActive(i)}
              onClick={() => choose(i)}
            >
              <span>{option}</span>
              {option === props.value && <Icon name="check" size={16} />}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

export function Segmented(props: {
  label: string;
  value: string;
  options: readonly string[];
  onChange: (value: string) => void;
  disabledOptions?: readonly string[];
}) {
  return (
    <div class="kit-segmented" role="group" aria-label={props.label}>
      {props.options.map((option) => (
        <button
          type="button"
          aria-pressed={option === props.value}
          disabled={props.disabledOptions?.includes(option)}
          onClick={() => props.onChange(option)}
        >
          {option}
        </button>
      ))}
    </div>
  );
}

export function Slider(props: {
  label: string;
  value: number;
  min: number;
  max: number;
  step?: number;
  onChange: (value: number) => void;
  onCommit?: () => void;
  display: string;
  disabled?: boolean;
}) {
  const fill = sliderFill(props.value, props.min, props.max);
  return (
    <div class="kit-slider">
      <input
        type="range"
        aria-label={props.label}
        min={props.min}
        max={props.max}
        step={props.step ?? 1}
        value={props.value}
        disabled={props.disabled}
        style={{ '--kit-fill': `${fill * 100}%` } as JSX.CSSProperties}
        onInput={(e) => props.onChange(Number(e.currentTarget.value))}
        onPointerUp={props.onCommit}
        onKeyUp={props.onCommit}
      />
      <span class="kit-slider-value">{props.display}</span>
    </div>
  );
}

const splitCaps = (value: string): string[] => value.split(' + ').filter(Boolean);

export function Keys({ value }: { value: string }) {
  const caps = splitCaps(value);
  return (
    <span class="kit-keys">
      {caps.map((cap, i) => (
        <>
          {i > 0 && <span class="kit-keys-plus">+</span>}
          <kbd class="kit-key">{cap}</kbd>
        </>
      ))}
    </span>
  );
}

/** Key caps that go down while their key is held, and all of them while Zolt listens. */
export function LiveKeys({ value, size = 'big' }: { value: string; size?: 'big' | 'small' }) {
  const [down, setDown] = useState<Set<string>>(new Set());
  const [listening, setListening] = useState(false);
  useEffect(() => {
    const press = (e: KeyboardEvent) => setDown((d) => new Set([...d, ...capNames(e)]));
    const release = (e: KeyboardEvent) =>
      setDown((d) => {
        const next = new Set(d);
        for (const name of capNames(e)) next.delete(name);
        return next;
      });
    const clear = () => setDown(new Set());
    window.addEventListener('keydown', press, true);
    window.addEventListener('keyup', release, true);
    window.addEventListener('blur', clear);
    const stop = listenEvent<unknown>(events.phase, (m) => {
      const phase = typeof m.payload === 'string' ? m.payload : (m.payload as { phase?: unknown } | null)?.phase;
      setListening(phase === 'listening' || phase === 'dictating');
    });
    return () => {
      window.removeEventListener('keydown', press, true);
      window.removeEventListener('keyup', release, true);
      window.removeEventListener('blur', clear);
      stop();
    };
  }, []);
  const caps = splitCaps(value);
  return (
    <span class={`kit-live-keys ${size}${listening ? ' listening' : ''}`}>
      {caps.map((cap, i) => (
        <>
          {i > 0 && <span class="kit-keys-plus">+</span>}
          <kbd class={`kit-key${listening || down.has(cap) ? ' down' : ''}`}>{cap}</kbd>
        </>
      ))}
    </span>
  );
}

export function Dialog(props: { title: string; onClose: () => void; children?: ComponentChildren }) {
  const ref = useRef<HTMLDialogElement>(null);
  useEffect(() => {
    const dialog = ref.current;
    if (dialog && !dialog.open) dialog.showModal?.();
    return () => dialog?.close?.();
  }, []);
  return (
    <dialog
      ref={ref}
      class="kit-dialog"
      aria-label={props.title}
      onCancel={(e) => {
        e.preventDefault();
        props.onClose();
      }}
    >
      <header class="kit-dialog-head">
        <h2>{props.title}</h2>
        <button type="button" class="kit-window-button" aria-label="Close dialog" onClick={props.onClose}>
          <Icon name="close" size={18} />
        </button>
      </header>
      <div class="kit-dialog-body">{props.children}</div>
    </dialog>
  );
}

/** An on-screen keyboard: keys held now go down, keys the chord names are marked. */
export function ShortcutKeyboard({ chord, mac = false }: { chord: string; mac?: boolean }) {
  const [held, setHeld] = useState<Set<string>>(new Set());
  useEffect(() => {
    const down = (e: KeyboardEvent) => setHeld((h) => new Set(h).add(e.code));
    const up = (e: KeyboardEvent) =>
      setHeld((h) => {
        const next = new Set(h);
        next.delete(e.code);
        return next;
      });
    const clear = () => setHeld(new Set());
    window.addEventListener('keydown', down, true);
    window.addEventListener('keyup', up, true);
    window.addEventListener('blur', clear);
    return () => {
      window.removeEventListener('keydown', down, true);
      window.removeEventListener('keyup', up, true);
      window.removeEventListener('blur', clear);
    };
  }, []);
  const chosen = chosenKeys(chord);
  return (
    <div class="kit-board" aria-hidden="true">
      {boardRows(mac).map((row) => (
        <div class="kit-board-row">
          {row.map((key) => (
            <span
              class={`kit-board-key${chosen.has(key.id) ? ' chosen' : ''}${key.code && held.has(key.code) ? ' down' : ''}`}
              style={{ flexGrow: key.width }}
            >
              {key.label}
            </span>
          ))}
        </div>
      ))}
    </div>
  );
}

/** The notch pill in miniature: the mascot's face and five level bars (three dots while thinking). */
export function MiniPill({ level = 0.35, live = true, mode = 'listening' }: { level?: number; live?: boolean; mode?: 'listening' | 'thinking' }) {
  const [t, setT] = useState(0);
  useEffect(() => {
    if (mode === 'thinking') return;
    let frame = requestAnimationFrame(function tick(now) {
      setT(now);
      frame = requestAnimationFrame(tick);
    });
    return () => cancelAnimationFrame(frame);
  }, [mode]);
  return (
    <span class="kit-mini-pill" aria-hidden="true">
      <span class="kit-mini-face">
        <i />
        <i />
      </span>
      {mode === 'thinking' ? (
        <span class="kit-mini-dots">
          <i />
          <i />
          <i />
        </span>
      ) : (
        <span class="kit-mini-bars">
          {[0, 1, 2, 3, 4].map((i) => (
            <i style={{ transform: `scaleY(${barFactor(level, live, t, i)})` }} />
          ))}
        </span>
      )}
    </span>
  );
}
