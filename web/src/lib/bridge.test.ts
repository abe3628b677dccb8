import { afterEach, describe, expect, it, vi } from 'vitest';

type Bridge = typeof import('./bridge');

async function loadBridge(shell?: unknown): Promise<Bridge> {
  vi.resetModules();
  (window as any).__ZOLT__ = shell;
  return import('./bridge');
}

afterEach(() => {
  delete (window as any).__ZOLT__;
  vi.restoreAllMocks();
});

describe('bridge in a plain browser', () => {
  it('resolves commands with no value and keeps events on the page', async () => {
    const b = await loadBridge();
    expect(b.inShell).toBe(false);
    await expect(b.invokeCommand('get_ui_settings')).resolves.toBeUndefined();

    const seen: unknown[] = [];
    const stop = b.listenEvent('zolt://prefs', (m) => seen.push(m));
    b.emitEvent('zolt://prefs', { a: 1 });
    await b.emitEventAndWait('zolt://prefs', 2);
    b.emitLocal('zolt://prefs');
    b.emitEvent('zolt://job', 3);
    stop();
    b.emitEvent('zolt://prefs', 4);
    expect(seen).toEqual([
      { event: 'zolt://prefs', id: 0, payload: { a: 1 } },
      { event: 'zolt://prefs', id: 0, payload: 2 },
      { event: 'zolt://prefs', id: 0, payload: undefined },
    ]);
  });

  it('opens only https, http and mailto links, without an opener', async () => {
    const b = await loadBridge();
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    for (const url of ['javascript:alert(1)', 'file:///etc/passwd', 'zolt://auth', 'tel:1', 'not a url'])
      b.openLink(url);
    expect(open).not.toHaveBeenCalled();
    b.openLink('https://zolt.app/help');
    b.openLink('mailto:help@zolt.app');
    expect(open.mock.calls).toEqual([
      ['https://zolt.app/help', '_blank', 'noopener,noreferrer'],
      ['mailto:help@zolt.app', '_blank', 'noopener,noreferrer'],
    ]);
  });

  it('reads the page query', async () => {
    const b = await loadBridge();
    window.history.replaceState(null, '', '/index.html?view=tray&x=1');
    expect(b.urlParams().get('view')).toBe('tray');
  });
});

describe('bridge inside the shell', () => {
  function fakeShell() {
    let release: (id: number) => void = () => {};
    const shell = {
      invoke: vi.fn(async (cmd: string) => {
        if (cmd === 'save_drawing') throw 'No Pictures folder.';
        return { cmd };
      }),
      emit: vi.fn(async () => undefined),
      listen: vi.fn(() => new Promise<number>((resolve) => (release = resolve))),
      unlisten: vi.fn(async () => undefined),
      shell: vi.fn(async () => null),
    };
    return { shell, confirm: (id: number) => release(id) };
  }

  it('forwards commands and rejects with the native text', async () => {
    const { shell } = fakeShell();
    const b = await loadBridge(shell);
    expect(b.inShell).toBe(true);
    await expect(b.invokeCommand('drag_card', { dx: 1, dy: -2 })).resolves.toEqual({ cmd: 'drag_card' });
    expect(shell.invoke).toHaveBeenCalledWith('drag_card', { dx: 1, dy: -2 });
    await expect(b.invokeCommand('save_drawing', { png: '', name: 'x' })).rejects.toBe('No Pictures folder.');
  });

  it('ends a subscription that is unsubscribed before the shell confirmed it', async () => {
    const { shell, confirm } = fakeShell();
    const b = await loadBridge(shell);
    const stop = b.listenEvent('zolt://job', () => {});
    stop();
    expect(shell.unlisten).not.toHaveBeenCalled();
    confirm(7);
    await vi.waitFor(() => expect(shell.unlisten).toHaveBeenCalledWith('zolt://job', 7));
  });

  it('emits to every window and opens links through the opener', async () => {
    const { shell } = fakeShell();
    const b = await loadBridge(shell);
    b.emitEvent('zolt://stage', { on: true });
    expect(shell.emit).toHaveBeenCalledWith('zolt://stage', { on: true });
    b.openLink('javascript:void(0)');
    b.openLink('https://zolt.app/');
    expect(shell.shell.mock.calls).toEqual([['opener:open_url', { url: 'https://zolt.app/' }]]);
  });
});

// Checked when the front end is built (tsc): names and arguments outside the
// catalogue do not type-check. Never run.
function namesOutsideTheCatalogue(b: Bridge): void {
  // @ts-expect-error a misspelt command
  void b.invokeCommand('opne_jobs');
  // @ts-expect-error a required argument left out
  void b.invokeCommand('drag_card', { dx: 1 });
  // @ts-expect-error an argument of the wrong type
  void b.invokeCommand('mark_shown', { turn: '1' });
  // @ts-expect-error an argument the command does not read
  void b.invokeCommand('play_sound', { kind: 'done', volume: 1 });
  // @ts-expect-error a misspelt event
  b.listenEvent('zolt://jobs', () => {});
  // @ts-expect-error an operation the shell does not run
  void b.shellOperation('window:close');
  void b.invokeCommand('set_tour_step');
  void b.invokeCommand('open_jobs', { job: null });
}
