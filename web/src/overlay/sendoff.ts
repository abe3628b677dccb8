// The send-off: a small card that flies from the mascot to the job chip when
// a request becomes a background job. The path and its keyframes are pure;
// `playSendOff` builds the card and runs it with the Web Animations API.
import { BRAND } from '../lib/images';
import type { Point } from './coords';

export const SEND_OFF_MS = 1500;
export const REDUCED_MS = 1600;
/** How far past the page's edges a card bound for another display flies. */
const MARGIN = 60;

/** Where the card starts beside the mascot. */
export const startPoint = (mascot: Point): Point => ({ x: mascot.x + 40, y: mascot.y - 34 });

/** Where the line from `from` towards `to` leaves the page grown by 60 on every side. */
export function exitPoint(from: Point, to: Point, width: number, height: number): Point {
  const dx = to.x - from.x;
  const dy = to.y - from.y;
  const reach = (start: number, d: number, size: number) =>
    d > 0 ? (size + MARGIN - start) / d : d < 0 ? (-MARGIN - start) / d : Infinity;
  const s = Math.min(reach(from.x, dx, width), reach(from.y, dy, height));
  return Number.isFinite(s) ? { x: from.x + s * dx, y: from.y + s * dy } : { ...from };
}

export const smoothstep = (x: number): number => x * x * (3 - 2 * x);

/** The point at parameter e of the arc from w to target, lifted by up to 220. */
export function arcPoint(w: Point, target: Point, e: number): Point {
  const lift = Math.min(220, 0.35 * Math.hypot(target.x - w.x, target.y - w.y));
  const c = { x: (w.x + target.x) / 2, y: Math.min(w.y, target.y) - lift };
  const u = 1 - e;
  return { x: u * u * w.x + 2 * u * e * c.x + e * e * target.x, y: u * u * w.y + 2 * u * e * c.y + e * e * target.y };
}

export type Key = { offset: number; at: Point; scale: number; turn: number; opacity: number };

/** The flight's keys: pop in at w, follow the arc shrinking, vanish at the target. */
export function flightKeys(w: Point, target: Point): Key[] {
  const keys: Key[] = [
    { offset: 0, at: w, scale: 0.3, turn: -8, opacity: 0 },
    { offset: 0.16, at: w, scale: 1.08, turn: 3, opacity: 1 },
    { offset: 0.26, at: w, scale: 1, turn: 0, opacity: 1 },
  ];
  for (let k = 1; k <= 14; k++) {
    const e = smoothstep(k / 14);
    keys.push({ offset: 0.26 + (0.66 * k) / 14, at: arcPoint(w, target, e), scale: 1 - 0.72 * e, turn: 8 * Math.sin(Math.PI * e), opacity: 1 });
  }
  keys.push({ offset: 1, at: target, scale: 0.12, turn: 0, opacity: 0 });
  return keys;
}

const transform = (k: Key) =>
  `translate(${k.at.x}px, ${k.at.y}px) translate(-50%, -50%) scale(${k.scale}) rotate(${k.turn}deg)`;

/** The trail's dots: points and start delays. */
export const trailDots = (w: Point, target: Point): { at: Point; delay: number }[] =>
  Array.from({ length: 8 }, (_, i) => {
    const k = i + 1;
    return { at: arcPoint(w, target, smoothstep(k / 9)), delay: 390 + (990 * k) / 9 };
  });

const element = (parent: HTMLElement, tag: string, cls: string): HTMLElement => {
  const el = document.createElement(tag);
  el.className = cls;
  parent.appendChild(el);
  return el;
};

const placed = (el: HTMLElement, at: Point) => {
  el.style.left = '0';
  el.style.top = '0';
  el.style.transform = `translate(${at.x}px, ${at.y}px) translate(-50%, -50%)`;
};

/**
 * Plays one send-off in `layer`; `target` lands when `lands`. The label is
 * only ever a text node. Resolves when every piece is gone.
 */
export function playSendOff(layer: HTMLElement, label: string, w: Point, target: Point, lands: boolean, reduced: boolean): Promise<void> {
  const card = element(layer, 'div', 'send-off');
  const icon = element(card, 'img', 'send-off-icon') as HTMLImageElement;
  icon.src = BRAND.appIcon32;
  icon.alt = '';
  const words = element(card, 'div', 'send-off-words');
  element(words, 'div', 'send-off-label').textContent = label || 'On it in the background';
  element(words, 'div', 'send-off-small').textContent = 'Sent to Jobs';
  const done = (a: Animation, el: HTMLElement) => a.finished.then(() => el.remove(), () => el.remove());

  if (reduced) {
    placed(card, w);
    const a = card.animate([{ opacity: 0 }, { opacity: 1, offset: 0.2 }, { opacity: 1, offset: 0.8 }, { opacity: 0 }], {
      duration: REDUCED_MS,
      fill: 'forwards',
    });
    return done(a, card);
  }

  card.style.left = '0';
  card.style.top = '0';
  const flight = card.animate(
    flightKeys(w, target).map((k) => ({ offset: k.offset, transform: transform(k), opacity: k.opacity })),
    { duration: SEND_OFF_MS, easing: 'linear', fill: 'forwards' },
  );
  const pieces: Promise<void>[] = [];
  for (const dot of trailDots(w, target)) {
    const el = element(layer, 'div', 'send-off-dot');
    placed(el, dot.at);
    el.style.opacity = '0';
    const base = `translate(${dot.at.x}px, ${dot.at.y}px) translate(-50%, -50%)`;
    const a = el.animate(
      [
        { opacity: 0, transform: `${base} scale(0.4)` },
        { opacity: 0.75, transform: `${base} scale(1)` },
        { opacity: 0, transform: `${base} scale(0.6)` },
      ],
      { duration: 700, delay: dot.delay, fill: 'both' },
    );
    pieces.push(done(a, el));
  }
  const landing = flight.finished.then(
    () => {
      card.remove();
      if (lands) return land(layer, target);
    },
    () => card.remove(),
  );
  return Promise.all([landing, ...pieces]).then(() => undefined);
}

/** The ring and the sparks where the card landed. */
function land(layer: HTMLElement, at: Point): Promise<void> {
  const base = `translate(${at.x}px, ${at.y}px) translate(-50%, -50%)`;
  const ring = element(layer, 'div', 'send-off-ring');
  placed(ring, at);
  const pieces = [
    ring
      .animate(
        [
          { opacity: 0.9, transform: `${base} scale(0.3)` },
          { opacity: 0, transform: `${base} scale(1.6)` },
        ],
        { duration: 600, easing: 'cubic-bezier(.2,.7,.3,1)', fill: 'forwards' },
      )
      .finished.then(() => ring.remove(), () => ring.remove()),
  ];
  for (let i = 0; i < 8; i++) {
    const spark = element(layer, 'div', 'send-off-spark');
    placed(spark, at);
    const d = (i * Math.PI) / 4;
    const out = `translate(${at.x + 46 * Math.cos(d)}px, ${at.y + 46 * Math.sin(d)}px) translate(-50%, -50%)`;
    pieces.push(
      spark
        .animate(
          [
            { opacity: 1, transform: `${base} scale(1)` },
            { opacity: 0, transform: `${out} scale(0.3)` },
          ],
          { duration: 520, easing: 'ease-out', fill: 'forwards' },
        )
        .finished.then(() => spark.remove(), () => spark.remove()),
    );
  }
  return Promise.all(pieces).then(() => undefined);
}
