// Zolt's own artwork as SVG text: the companion character (a round clay
// pebble with a cream face and a lightning-bolt tuft), the pointer glyph, the
// app icon and the wordmark. Everything is drawn from the palette and a few
// numbers so that any size can be rendered from the same source.

export const palette = {
  clay: '#b95539',
  ink: '#29261f',
  paper: '#fffbf5',
  cream: '#f6f0e6',
  line: '#d8cdbd',
  muted: '#766c5f',
  cranberry: '#b73545',
};

// Numbers go into the SVG with two decimals, so that poses which differ only
// by rounding noise render to the same bytes.
const n = (v) => {
  const r = Math.round(v * 100) / 100;
  return Object.is(r, -0) ? '0' : String(r);
};

export function svgDocument(width, height, body, viewBox = `0 0 ${width} ${height}`) {
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" viewBox="${viewBox}">` +
    body +
    '</svg>'
  );
}

// ---------------------------------------------------------------- character

/** The resting pose; every clip starts from it and most end in it. */
export function restPose() {
  return {
    x: 0, // offset from the character's place, in character units
    y: 0,
    scale: 1,
    squash: 0, // > 0 wider and shorter, < 0 taller; the feet stay put
    tilt: 0, // degrees around the feet
    eyes: 'open', // open | happy | closed | cross
    blink: 1, // how far open eyes are, 0..1.2
    look: [0, 0], // eye direction, -1..1 each
    mouth: 'smile', // smile | open | wavy | dots
    mouthOpen: 0, // 0..1 for "open", loader phase 0..1 for "dots"
    armL: 0, // degrees; negative raises the arm
    armR: 0,
    bolt: 0, // sway of the tuft in degrees
    waves: null, // listening arcs: phase 0..1
    thought: 0, // thought dots: 0 none .. 1 all three
    thoughtPhase: 0,
    sparkle: 0, // success sparkles: 0 none .. 1 full
  };
}

const FEET_Y = 47; // the character's ground line, in character units

// A superellipse: rounder than an ellipse, softer than a rounded square.
function pebblePath(halfW, halfH, exponent = 2.5, steps = 96) {
  const pts = [];
  for (let i = 0; i < steps; i++) {
    const t = (i / steps) * Math.PI * 2;
    const c = Math.cos(t);
    const s = Math.sin(t);
    const x = halfW * Math.sign(c) * Math.abs(c) ** (2 / exponent);
    // A little narrower at the top than at the bottom, like a pebble at rest.
    const taper = s < 0 ? 1 - 0.08 * Math.abs(s) : 1;
    const y = halfH * Math.sign(s) * Math.abs(s) ** (2 / exponent);
    pts.push(`${n(x * taper)} ${n(y)}`);
  }
  return `M${pts.join('L')}Z`;
}

const BODY = pebblePath(40, 42);

function eye(side, pose) {
  const { ink, paper } = palette;
  const cx = side * 11 + pose.look[0] * 3;
  const cy = -1 + pose.look[1] * 3;
  const stroke = `stroke="${ink}" stroke-width="2.6" stroke-linecap="round" fill="none"`;
  switch (pose.eyes) {
    case 'happy':
      return `<path d="M${n(cx - 4.5)} ${n(cy + 1.5)}Q${n(cx)} ${n(cy - 5.5)} ${n(cx + 4.5)} ${n(cy + 1.5)}" ${stroke}/>`;
    case 'closed':
      return `<path d="M${n(cx - 4.5)} ${n(cy)}Q${n(cx)} ${n(cy + 4)} ${n(cx + 4.5)} ${n(cy)}" ${stroke}/>`;
    case 'cross':
      return (
        `<path d="M${n(cx - 3.8)} ${n(cy - 3.8)}L${n(cx + 3.8)} ${n(cy + 3.8)}` +
        `M${n(cx + 3.8)} ${n(cy - 3.8)}L${n(cx - 3.8)} ${n(cy + 3.8)}" ${stroke}/>`
      );
    default: {
      const ry = 6.2 * pose.blink;
      if (ry < 1.2) return `<path d="M${n(cx - 4.2)} ${n(cy)}H${n(cx + 4.2)}" ${stroke}/>`;
      const glint =
        ry > 3
          ? `<circle cx="${n(cx + 1.4)}" cy="${n(cy - ry * 0.38)}" r="1.6" fill="${paper}"/>`
          : '';
      return `<ellipse cx="${n(cx)}" cy="${n(cy)}" rx="4.4" ry="${n(ry)}" fill="${ink}"/>${glint}`;
    }
  }
}

function mouth(pose) {
  const { ink, cranberry } = palette;
  const y = 13;
  const stroke = `stroke="${ink}" stroke-width="2.4" stroke-linecap="round" fill="none"`;
  switch (pose.mouth) {
    case 'open': {
      const o = Math.max(0, Math.min(1, pose.mouthOpen));
      if (o < 0.08) return `<path d="M-5.5 ${y}Q0 ${y + 4.5} 5.5 ${y}" ${stroke}/>`;
      const ry = 1.4 + 4.6 * o;
      const tongue =
        o > 0.4
          ? `<ellipse cx="0" cy="${n(y + ry * 0.55)}" rx="${n(3.2 * o)}" ry="${n(ry * 0.35)}" fill="${cranberry}"/>`
          : '';
      return `<ellipse cx="0" cy="${n(y + 1)}" rx="${n(4.4 + o)}" ry="${n(ry)}" fill="${ink}"/>${tongue}`;
    }
    case 'wavy':
      return `<path d="M-7 ${y + 1}q1.75 -3 3.5 0t3.5 0t3.5 0t3.5 0" ${stroke}/>`;
    case 'dots': {
      // A little loader where the mouth is: three dots hopping in turn.
      let out = '';
      for (let k = 0; k < 3; k++) {
        const p = (pose.mouthOpen - k / 6 + 1) % 1;
        const hop = p < 0.5 ? Math.sin(p * 2 * Math.PI) : 0;
        out += `<circle cx="${n((k - 1) * 6)}" cy="${n(y + 1 - Math.max(0, hop) * 3.5)}" r="2" fill="${ink}"/>`;
      }
      return out;
    }
    default:
      return `<path d="M-6 ${y}Q0 ${y + 5.5} 6 ${y}" ${stroke}/>`;
  }
}

function arm(side, angle) {
  const { clay, ink } = palette;
  // Arms hinge at the shoulder; a raised arm comes round in front of the body.
  return (
    `<g transform="rotate(${n(side * angle)} ${side * 35} 4)">` +
    `<ellipse cx="${side * 42}" cy="15" rx="7" ry="12" fill="${clay}" stroke="${ink}" stroke-width="2.4"/></g>`
  );
}

function bolt(sway) {
  const { clay, ink } = palette;
  return (
    `<g transform="rotate(${n(sway)} 4 -36)">` +
    '<path d="M1 -34L-7 -50L0.5 -50.5L-4 -63L11 -45.5L3.5 -45L8.5 -34Z" ' +
    `fill="${clay}" stroke="${ink}" stroke-width="2.4" stroke-linejoin="round"/></g>`
  );
}

function waves(phase) {
  const { clay } = palette;
  let out = '';
  for (let k = 0; k < 3; k++) {
    const a = Math.max(0, Math.sin(((phase - k * 0.18 + 1) % 1) * Math.PI));
    if (a < 0.05) continue;
    const r = 7 + k * 6;
    out +=
      `<path d="M${n(44 + r * 0.5)} ${n(-8 - r)}A${r} ${r} 0 0 1 ${n(44 + r * 0.5)} ${n(-8 + r)}" ` +
      `fill="none" stroke="${clay}" stroke-width="3" stroke-linecap="round" opacity="${n(a)}"/>`;
  }
  return out;
}

function thoughtDots(amount, phase) {
  const { cream, ink } = palette;
  const spots = [
    [30, -52, 3],
    [40, -64, 4.2],
    [53, -78, 5.6],
  ];
  let out = '';
  spots.forEach(([x, y, r], k) => {
    const shown = Math.max(0, Math.min(1, amount * 3 - k));
    if (shown <= 0) return;
    const bob = Math.sin((phase - k * 0.2) * Math.PI * 2) * 1.5;
    out += `<circle cx="${x}" cy="${n(y + bob)}" r="${n(r * shown)}" fill="${cream}" stroke="${ink}" stroke-width="2"/>`;
  });
  return out;
}

function star(x, y, r) {
  const i = r * 0.32;
  return (
    `M${n(x)} ${n(y - r)}Q${n(x + i)} ${n(y - i)} ${n(x + r)} ${n(y)}` +
    `Q${n(x + i)} ${n(y + i)} ${n(x)} ${n(y + r)}Q${n(x - i)} ${n(y + i)} ${n(x - r)} ${n(y)}` +
    `Q${n(x - i)} ${n(y - i)} ${n(x)} ${n(y - r)}Z`
  );
}

function sparkles(amount) {
  const { clay, ink } = palette;
  const spots = [
    [-50, -40, 7, 0],
    [52, -46, 8, 0.2],
    [-44, 26, 5, 0.35],
    [56, 18, 6, 0.5],
  ];
  let d = '';
  for (const [x, y, r, delay] of spots) {
    const t = Math.max(0, Math.min(1, (amount - delay) / (1 - delay)));
    const s = Math.sin(t * Math.PI);
    if (s > 0.05) d += star(x, y, r * s);
  }
  return d ? `<path d="${d}" fill="${clay}" stroke="${ink}" stroke-width="1.6" stroke-linejoin="round"/>` : '';
}

const RAISED = -60;

function arms(pose, raised) {
  return [
    [-1, pose.armL],
    [1, pose.armR],
  ]
    .filter(([, angle]) => angle < RAISED === raised)
    .map(([side, angle]) => arm(side, angle))
    .join('');
}

/**
 * The character in a pose, centred at (cx, cy) (the middle of its body) and
 * drawn `size` times its natural size (about 110 units tall).
 */
export function character(pose, cx, cy, size = 1) {
  const { clay, ink, cream, cranberry, paper } = palette;
  const p = { ...restPose(), ...pose };
  const s = p.scale * size;
  if (s <= 0.001) return '';
  const sx = 1 + p.squash;
  const sy = 1 - p.squash;
  const squash = `translate(0 ${FEET_Y})scale(${n(sx)} ${n(sy)})translate(0 ${-FEET_Y})`;
  const feet =
    `<ellipse cx="-15" cy="41" rx="11" ry="6.5" fill="${clay}" stroke="${ink}" stroke-width="2.4"/>` +
    `<ellipse cx="15" cy="41" rx="11" ry="6.5" fill="${clay}" stroke="${ink}" stroke-width="2.4"/>`;
  const body =
    `<path d="${BODY}" fill="${clay}" stroke="${ink}" stroke-width="3" stroke-linejoin="round"/>` +
    `<ellipse cx="-21" cy="-25" rx="8" ry="4.5" transform="rotate(-32 -21 -25)" fill="${paper}" opacity=".28"/>` +
    `<ellipse cx="0" cy="5" rx="28" ry="23" fill="${cream}"/>` +
    `<circle cx="-19" cy="11" r="4.5" fill="${cranberry}" opacity=".32"/>` +
    `<circle cx="19" cy="11" r="4.5" fill="${cranberry}" opacity=".32"/>`;
  const face = eye(-1, p) + eye(1, p) + mouth(p);
  const extras =
    (p.waves !== null ? waves(p.waves) : '') + thoughtDots(p.thought, p.thoughtPhase) + sparkles(p.sparkle);
  return (
    `<g transform="translate(${n(cx + p.x * size)} ${n(cy + p.y * size)})scale(${n(s)})rotate(${n(p.tilt)} 0 ${FEET_Y})">` +
    `<g transform="${squash}">${feet}${arms(p, false)}${bolt(p.bolt)}${body}${face}${arms(p, true)}</g>` +
    `${extras}</g>`
  );
}

// ---------------------------------------------------------------- pointer

export const POINTER_OUTLINE = 'M0 0 L0 22 L5.8 17.6 L10.6 26 L15 23.5 L10.2 15.4 L18 14.5 Z';
export const POINTER_BAND = 'M9.1118 23.3956 L13.4705 20.919 L15 23.5 L10.6 26 Z';
export const POINTER_HOTSPOT = [4, 3];

/** The pointer glyph in its 32-unit canvas, its tip at the hotspot. */
export function pointerGlyph() {
  return (
    '<g transform="translate(4 3) scale(.923077)">' +
    `<path d="${POINTER_OUTLINE}" fill="#F6F0E6" stroke="#29261F" stroke-width="1.4" stroke-linejoin="round"/>` +
    `<path d="${POINTER_BAND}" fill="#B95539"/></g>`
  );
}

export function pointerSvg() {
  return svgDocument(32, 32, pointerGlyph()) + '\n';
}

/** The pointer glyph drawn `size` units wide with its tip at (x, y). */
export function pointerAt(x, y, size) {
  const k = size / 32;
  return `<g transform="translate(${n(x - POINTER_HOTSPOT[0] * k)} ${n(y - POINTER_HOTSPOT[1] * k)})scale(${n(k)})">${pointerGlyph()}</g>`;
}

// ---------------------------------------------------------------- brand

/**
 * The app icon: a clay tile that is the character's head, seen close: cream
 * face, two eyes, a smile and the bolt. Small sizes drop the fine details.
 */
export function appIcon(width, height) {
  const { clay, ink, cream, cranberry, paper } = palette;
  const small = Math.min(width, height) < 48;
  // Drawn in a 100-unit square, centred in the requested canvas.
  const side = Math.min(width, height);
  const k = side / 100;
  const ox = (width - side) / 2;
  const oy = (height - side) / 2;
  const stroke = small ? 5 : 3.4;
  const tile =
    `<rect x="4" y="4" width="92" height="92" rx="24" fill="${clay}"` +
    (small ? '/>' : ` stroke="${ink}" stroke-width="2"/>`);
  const boltShape =
    '<path d="M60 10L52 26L59 26L54 40L72 20L64 20L69 10Z" ' +
    `fill="${cream}" stroke="${ink}" stroke-width="${small ? 0 : 2.4}" stroke-linejoin="round"/>`;
  const face = `<ellipse cx="50" cy="62" rx="34" ry="26" fill="${cream}"/>`;
  const cheeks = small
    ? ''
    : `<circle cx="27" cy="69" r="5" fill="${cranberry}" opacity=".32"/><circle cx="73" cy="69" r="5" fill="${cranberry}" opacity=".32"/>`;
  const eyes = small
    ? `<ellipse cx="37" cy="57" rx="6" ry="8" fill="${ink}"/><ellipse cx="63" cy="57" rx="6" ry="8" fill="${ink}"/>`
    : `<ellipse cx="37" cy="57" rx="5.5" ry="7.5" fill="${ink}"/><ellipse cx="63" cy="57" rx="5.5" ry="7.5" fill="${ink}"/>` +
      `<circle cx="39" cy="54" r="2" fill="${paper}"/><circle cx="65" cy="54" r="2" fill="${paper}"/>`;
  const smile = `<path d="M42 72Q50 ${small ? 80 : 79} 58 72" fill="none" stroke="${ink}" stroke-width="${stroke}" stroke-linecap="round"/>`;
  return svgDocument(
    width,
    height,
    `<g transform="translate(${n(ox)} ${n(oy)})scale(${n(k)})">${tile}${boltShape}${face}${cheeks}${eyes}${smile}</g>`,
  );
}

// The wordmark "ZOLT" as strokes of a geometric, rounded letter set, so that it
// needs no font to render.
const LETTERS = [
  { w: 62, d: 'M0 0H62L0 100H62' },
  { w: 84, d: 'M42 0A42 50 0 1 1 41.9 0Z' },
  { w: 52, d: 'M0 0V100H52' },
  { w: 66, d: 'M0 0H66M33 0V100' },
];

export function wordmark(width, height, color) {
  const weight = 22;
  const gap = 20;
  let x = 0;
  let paths = '';
  for (const l of LETTERS) {
    paths += `<path d="${l.d}" transform="translate(${x} 0)"/>`;
    x += l.w + gap;
  }
  const w = x - gap + weight;
  const h = 100 + weight;
  const k = Math.min((width * 0.9) / w, (height * 0.8) / h);
  const ox = (width - w * k) / 2 + (weight / 2) * k;
  const oy = (height - h * k) / 2 + (weight / 2) * k;
  return svgDocument(
    width,
    height,
    `<g transform="translate(${n(ox)} ${n(oy)})scale(${n(k)})" fill="none" stroke="${color}" ` +
      `stroke-width="${weight}" stroke-linecap="round" stroke-linejoin="round">${paths}</g>`,
  );
}
