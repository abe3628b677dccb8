// The bridge between the views and the native side: named commands, events
// between windows, links and the page's query. Inside the shell it talks to
// the shell's page object; in a plain browser it falls back to local
// substitutes so that every view also runs on its own. Command, event and
// operation names come from the protocol catalogue, so a misspelt one does
// not type-check.
import type { CommandArgs, CommandName, EventName, ShellOperation } from '../generated/protocol';

export type { CommandName, EventName, ShellOperation } from '../generated/protocol';

export type EventMessage<T = unknown> = { event: string; id: number; payload: T };
export type EventHandler<T = unknown> = (message: EventMessage<T>) => void;

/** The object the shell puts on every page it serves. */
export interface ShellIpc {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  emit(event: string, payload?: unknown, target?: string): Promise<void>;
  listen(event: string, handler: EventHandler<any>): Promise<number>;
  unlisten(event: string, id: number): Promise<void>;
  shell(op: string, args?: Record<string, unknown>): Promise<unknown>;
}

declare global {
  interface Window {
    __ZOLT__?: ShellIpc;
  }
}

const ipc = (): ShellIpc | undefined => (typeof window === 'undefined' ? undefined : window.__ZOLT__);

export const inShell: boolean = ipc() !== undefined;

/** Events of this page only: the browser fallback and emitLocal. */
export const localBus: EventTarget = new EventTarget();

type LocalDetail = { payload: unknown };

function dispatchLocal(name: string, payload: unknown): void {
  localBus.dispatchEvent(new CustomEvent<LocalDetail>(name, { detail: { payload } }));
}

/** The arguments of command C: optional when it requires none. */
type ArgsOf<C extends CommandName> = {} extends CommandArgs[C] ? [args?: CommandArgs[C]] : [args: CommandArgs[C]];

/**
 * Calls a native command; rejects with the command's error text. The answer's
 * type T is the caller's word; with T given, the arguments are checked against
 * every command's rather than this one's.
 */
export async function invokeCommand<T = unknown, C extends CommandName = CommandName>(
  name: C,
  ...args: ArgsOf<C>
): Promise<T> {
  const shell = ipc();
  if (!shell) return undefined as T;
  return (await shell.invoke(name, args[0])) as T;
}

/** Runs one of the shell's own operations; undefined outside the shell. */
export function shellOperation(op: ShellOperation, args?: Record<string, unknown>): Promise<unknown> {
  const shell = ipc();
  return shell ? shell.shell(op, args) : Promise.resolve(undefined);
}

/** Sends an event to every window; does not wait and reports no failure. */
export function emitEvent(name: EventName, payload?: unknown): void {
  const shell = ipc();
  if (!shell) {
    dispatchLocal(name, payload);
    return;
  }
  shell.emit(name, payload).catch(() => undefined);
}

/** Sends an event to every window and resolves once the shell accepted it. */
export async function emitEventAndWait(name: EventName, payload?: unknown): Promise<void> {
  const shell = ipc();
  if (!shell) {
    dispatchLocal(name, payload);
    return;
  }
  await shell.emit(name, payload);
}

/** Dispatches on this page's local bus only (developer scenes). */
export function emitLocal(name: EventName, payload?: unknown): void {
  dispatchLocal(name, payload);
}

/**
 * Subscribes to an event sent to all windows or to this one. The returned
 * function ends the subscription, also when the shell has not confirmed it yet.
 */
export function listenEvent<T = unknown>(name: EventName, handler: EventHandler<T>): () => void {
  const shell = ipc();
  if (!shell) {
    const listener = (e: Event) =>
      handler({ event: name, id: 0, payload: (e as CustomEvent<LocalDetail>).detail?.payload as T });
    localBus.addEventListener(name, listener);
    return () => localBus.removeEventListener(name, listener);
  }
  let ended = false;
  let id: number | undefined;
  shell
    .listen(name, handler)
    .then((assigned) => {
      id = assigned;
      if (ended) shell.unlisten(name, assigned).catch(() => undefined);
    })
    .catch(() => undefined);
  return () => {
    if (ended) return;
    ended = true;
    if (id !== undefined) shell.unlisten(name, id).catch(() => undefined);
  };
}

const LINK_SCHEMES = new Set(['https:', 'http:', 'mailto:']);

/** The URL when it may be opened as a link, else undefined. */
export function linkTarget(url: string): string | undefined {
  try {
    const parsed = new URL(url);
    return LINK_SCHEMES.has(parsed.protocol) ? parsed.href : undefined;
  } catch {
    return undefined;
  }
}

/** Opens an https, http or mailto URL with the system; ignores anything else. */
export function openLink(url: string): void {
  const target = linkTarget(url);
  if (!target) return;
  if (!ipc()) {
    window.open(target, '_blank', 'noopener,noreferrer');
    return;
  }
  shellOperation('opener:open_url', { url: target }).catch(() => undefined);
}

/** The page's query parameters. */
export function urlParams(): URLSearchParams {
  return new URLSearchParams(window.location.search);
}
