// The companion's clips: how many frames each has and the character's pose in
// every frame. Frames show for 20 ms each. Loops are seamless (the pose is a
// function of the phase 0..1); one-shot clips start from the resting pose,
// which is also the whole of the idle clip.
import { restPose } from './draw.mjs';

export const FRAME_WIDTH = 192;
export const FRAME_HEIGHT = 160;

// Where the character stands in a frame, and the pointer tip: the overlay puts
// its pointer glyph's tip at (16, 14) of the 96 × 80 box, drawn at twice that.
export const CHARACTER_CENTER = [120, 94];
export const POINTER_TIP = [32, 28];

const clamp01 = (v) => Math.max(0, Math.min(1, v));
const smooth = (v) => {
  const t = clamp01(v);
  return t * t * (3 - 2 * t);
};
const TAU = Math.PI * 2;

/** A ramp up over [a, b], held, then down over [c, d]. */
const envelope = (i, a, b, c, d) => (i <= a || i >= d ? 0 : i < b ? smooth((i - a) / (b - a)) : i <= c ? 1 : smooth((d - i) / (d - c)));

const rest = (extra = {}) => ({ ...restPose(), ...extra });

function listening(i, frames) {
  const p = i / frames;
  const blink = i >= 62 && i <= 66 ? 1 - Math.sin(((i - 62) / 4) * Math.PI) : 1.1;
  return rest({
    y: -2 * Math.sin(p * TAU * 2),
    tilt: -3 + 1.5 * Math.sin(p * TAU),
    look: [-0.45, -0.1],
    blink,
    waves: p * 2 - Math.floor(p * 2),
    bolt: 4 * Math.sin(p * TAU * 2),
    armL: -12 - 6 * Math.sin(p * TAU * 2),
  });
}

function thinking(i) {
  // Frame 0 and the last five are the resting pose, so the loop meets idle.
  const e = envelope(i, 0, 7, 36, 43);
  if (e === 0) return rest();
  return rest({
    look: [0.55 * e, -0.75 * e],
    tilt: 3 * e,
    armR: -38 * e,
    mouth: 'wavy',
    thought: e,
    thoughtPhase: i / 24,
    bolt: -5 * e,
  });
}

function speaking(i, frames) {
  // Three syllables a loop, of different strength.
  const syllable = Math.floor(i / 12);
  const within = (i % 12) / 12;
  const open = [1, 0.6, 0.85][syllable] * Math.sin(within * Math.PI) ** 0.8;
  return rest({
    mouth: 'open',
    mouthOpen: open,
    squash: -0.025 * open,
    armR: -14 * Math.sin((i / frames) * TAU),
    bolt: 3 * Math.sin((i / frames) * TAU * 3),
  });
}

function success(i) {
  if (i === 0 || i >= 21) return rest();
  const crouch = envelope(i, 0, 3, 4, 6) * 0.09;
  const air = i >= 5 && i <= 15 ? Math.sin(((i - 5) / 10) * Math.PI) : 0;
  const land = envelope(i, 15, 16, 17, 20) * 0.07;
  const arms = envelope(i, 3, 7, 15, 20);
  return rest({
    y: -18 * air,
    squash: crouch + land - 0.05 * air,
    eyes: 'happy',
    armL: -125 * arms,
    armR: -125 * arms,
    bolt: 10 * air,
    sparkle: clamp01((i - 5) / 15),
  });
}

function error(i) {
  if (i === 0 || i >= 16) return rest();
  const decay = 1 - i / 16;
  const shake = Math.sin(i * 1.9) * decay;
  return rest({
    x: 4.5 * shake,
    tilt: 3 * shake,
    eyes: 'cross',
    mouth: 'wavy',
    squash: 0.04 * decay,
    bolt: -12 * shake,
  });
}

// Out of the pointer tip: grow with an overshoot, wobble, settle at rest.
function popOut(i) {
  if (i >= 48) return rest();
  const [tx, ty] = POINTER_TIP;
  const [cx, cy] = CHARACTER_CENTER;
  if (i <= 30) {
    const t = i / 30;
    const back = 1 + 2.2 * (t - 1) ** 3 + 1.2 * (t - 1) ** 2; // ease out with overshoot
    const move = smooth(t * 1.15);
    return rest({
      x: (tx - cx) * (1 - move),
      y: (ty - cy) * (1 - move),
      scale: Math.max(0.02, back),
      tilt: -25 * (1 - move),
      eyes: i < 18 ? 'closed' : 'open',
      blink: i < 22 ? 0.6 : 1,
      armL: -60 * Math.sin(t * Math.PI),
      armR: -60 * Math.sin(t * Math.PI),
    });
  }
  const t = (i - 30) / 18;
  return rest({ squash: 0.06 * Math.sin(t * Math.PI * 3) * (1 - t), bolt: 8 * Math.sin(t * Math.PI * 2) * (1 - t) });
}

// Back into the pointer tip: a small wind-up, then shrink away; the rest is empty.
function popIn(i) {
  if (i === 0) return rest();
  if (i >= 37) return null;
  const [tx, ty] = POINTER_TIP;
  const [cx, cy] = CHARACTER_CENTER;
  if (i <= 8) return rest({ squash: 0.07 * Math.sin((i / 8) * Math.PI), eyes: 'happy', armL: -30 * (i / 8) });
  const t = (i - 8) / 28;
  const move = t * t;
  return rest({
    x: (tx - cx) * move,
    y: (ty - cy) * move,
    scale: 1 - smooth(t),
    tilt: -25 * move,
    eyes: 'closed',
    armL: -30,
  });
}

function loadingFace(i, frames) {
  const p = i / frames;
  return rest({
    eyes: 'closed',
    mouth: 'dots',
    mouthOpen: (p * 2) % 1,
    y: -1.5 * Math.sin(p * TAU * 2),
    bolt: 6 * Math.sin(p * TAU),
  });
}

/** Every clip with its frame count and pose per frame (null: an empty frame). */
export const CLIPS = {
  error: { frames: 18, pose: error },
  idle: { frames: 120, pose: () => rest() },
  listening: { frames: 90, pose: listening },
  loading_face: { frames: 48, pose: loadingFace },
  pop_in: { frames: 48, pose: popIn },
  pop_out: { frames: 56, pose: popOut },
  speaking: { frames: 36, pose: speaking },
  success: { frames: 24, pose: success },
  thinking: { frames: 48, pose: thinking },
};

/** A waving pose for the stills and the tray animation (phase 0..1). */
export function wavePose(phase) {
  return rest({
    armR: -130 + 25 * Math.sin(phase * TAU),
    eyes: 'happy',
    mouth: 'open',
    mouthOpen: 0.55,
    tilt: 2 * Math.sin(phase * TAU),
    bolt: 5 * Math.sin(phase * TAU),
  });
}
