// Mounts a component into the page for the browser tests, by name, with plain
// props the test sends over; mounting the same host again re-renders it.
import { h, render, type ComponentType } from 'preact';
import { InkLayer } from '../ink/InkLayer';
import { DiagramPanel, IllustrationPanel } from '../drawing/saveImage';
import Overlay from '../views/Overlay';
import Card from '../views/Card';
import Demo from '../views/Demo';
import { CaptionBubble, Lasso } from '../overlay/AnswerLayers';

const COMPONENTS: Record<string, ComponentType<any>> = { InkLayer, DiagramPanel, IllustrationPanel, Overlay, Card, Demo, CaptionBubble, Lasso };
const SETS = new Set(['shown']);

export function mount(name: string, props: Record<string, unknown>, host = 'mount'): void {
  let el = document.getElementById(host);
  if (!el) {
    el = document.body.appendChild(document.createElement('div'));
    el.id = host;
  }
  const given = Object.fromEntries(
    Object.entries(props).map(([k, v]) => [k, SETS.has(k) && Array.isArray(v) ? new Set(v) : v]),
  );
  render(h(COMPONENTS[name], given), el);
}
