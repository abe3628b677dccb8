// The frame: reads the window's view from the query, prepares the page and
// renders the one view this window shows.
import { render } from 'preact';
import './styles/fonts.css';
import './styles/global.css';
import { urlParams } from './lib/bridge';
import { pickView } from './views/table';
import { SHEETS } from './views/sheets';

async function start(): Promise<void> {
  const view = urlParams().get('view') ?? 'dashboard';
  const entry = pickView(view);
  if (entry.glass) document.body.classList.add('glass');
  document.documentElement.setAttribute('data-theme', 'light');

  for (const sheet of entry.sheets) await SHEETS[sheet]?.();
  const root = document.getElementById('root');
  const module = await entry.load();
  if (root) render(<module.default />, root);
}

void start();
