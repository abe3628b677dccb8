#!/usr/bin/env node
// The overlay's frame cost in Chromium at 1920 × 1080: a pulse every 16 ms
// along a moving path, the speaking clip with a changing level, and a flight
// a second. Main-thread work is read from a performance trace and summed per
// display frame; prints the p50, p95 and worst frame in milliseconds.
// Usage: node scripts/bench-overlay.mjs [seconds]
import { withFixturePage } from './bench-page.mjs';

const seconds = Number(process.argv[2] ?? 10);
const FRAME_US = 1e6 / 60;

await withFixturePage({ width: 1920, height: 1080 }, async (page, browser) => {
  await page.evaluate(async () => {
    const { Buddy } = await window.__zoltImport('/src/overlay/buddy.ts');
    const { MascotStage } = await window.__zoltImport('/src/overlay/stage.ts');
    const { readParams } = await window.__zoltImport('/src/overlay/coords.ts');
    await window.__zoltImport('/src/overlay/overlay.css');
    const root = document.body.appendChild(document.createElement('div'));
    root.className = 'overlay-root';
    const buddy = new Buddy(root, 'light');
    const stage = new MascotStage({
      buddy,
      params: readParams(new URLSearchParams('ox=0&oy=0&scale=1'), 1),
      size: () => ({ width: innerWidth, height: innerHeight }),
      emitStage: () => undefined,
    });
    // Let the sheets decode before measuring.
    await new Promise((r) => setTimeout(r, 1500));
    stage.pulse({ x: 400, y: 400, level: 0.2 });
    stage.phaseChanged({ phase: 'speaking', x: 400, y: 400 });
    let k = 0;
    setInterval(() => {
      k++;
      const t = k * 0.016;
      stage.pulse({ x: 960 + 600 * Math.cos(t), y: 540 + 300 * Math.sin(1.3 * t), level: k % 40 < 25 ? 0.3 : 0.01 });
    }, 16);
    let away = false;
    setInterval(() => {
      away = !away;
      void stage.fly(away ? { x: 1700, y: 200 } : { x: 200, y: 900 });
    }, 1000);
  });
  await page.waitForTimeout(500);
  await browser.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline'] });
  await page.waitForTimeout(seconds * 1000);
  const trace = JSON.parse((await browser.stopTracing()).toString('utf8'));
  const events = trace.traceEvents ?? trace;
  const mainThreads = new Set(
    events.filter((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`),
  );
  const tasks = events.filter((e) => e.ph === 'X' && e.name === 'RunTask' && mainThreads.has(`${e.pid}:${e.tid}`));
  if (!tasks.length) throw new Error('the trace holds no main-thread tasks');
  const start = Math.min(...tasks.map((e) => e.ts));
  const frames = new Map();
  for (const e of tasks) {
    const slot = Math.floor((e.ts - start) / FRAME_US);
    frames.set(slot, (frames.get(slot) ?? 0) + (e.dur ?? 0));
  }
  const slots = Math.ceil((Math.max(...tasks.map((e) => e.ts)) - start) / FRAME_US);
  const work = Array.from({ length: slots }, (_, k) => (frames.get(k) ?? 0) / 1000).sort((a, b) => a - b);
  const at = (q) => work[Math.min(work.length - 1, Math.floor(q * work.length))];
  console.log(
    `frames ${work.length}  p50 ${at(0.5).toFixed(2)} ms  p95 ${at(0.95).toFixed(2)} ms  worst ${work.at(-1).toFixed(2)} ms  (budget 16.7 ms)`,
  );
});
