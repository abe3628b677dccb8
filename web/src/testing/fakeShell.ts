// A stand-in for the shell's page object (window.__ZOLT__): it records every
// command and shell operation, answers them from a table the test fills in,
// and delivers events to the page's listeners. The installer is one
// self-contained function so that the browser harness can send it into a page
// as an init script and the jsdom tests can call it directly.
import type { EventHandler } from '../lib/bridge';

export type Answer = { ok?: unknown; error?: string };
export type FakeShellTable = Record<string, Answer>;
export type Call = { name: string; args: unknown };
export type Emitted = { event: string; payload: unknown; target?: string };

export type FakeShell = {
  table: FakeShellTable;
  calls: Call[];
  emitted: Emitted[];
  /** Sends an event to the page as the native side would. */
  deliver: (event: string, payload?: unknown) => void;
};

declare global {
  interface Window {
    __fakeShell?: FakeShell;
    __zoltRelay?: (event: string, payload: unknown, target?: string) => void;
  }
}

export function installFakeShell(table: FakeShellTable): void {
  const calls: Call[] = [];
  const emitted: Emitted[] = [];
  const handlers = new Map<number, { event: string; fn: EventHandler }>();
  let next = 1;
  const answer = (name: string, args: unknown): Promise<unknown> => {
    calls.push({ name, args: args === undefined ? {} : JSON.parse(JSON.stringify(args)) });
    const a = table[name];
    if (!a) return Promise.reject(`command ${name} not found`);
    return a.error !== undefined ? Promise.reject(a.error) : Promise.resolve(a.ok ?? null);
  };
  const deliver = (event: string, payload?: unknown) => {
    for (const [id, h] of handlers) if (h.event === event) h.fn({ event, id, payload: payload ?? null });
  };
  window.__ZOLT__ = {
    invoke: (cmd, args) => answer(cmd, args),
    emit: (event, payload, target) => {
      emitted.push({ event, payload: payload ?? null, ...(target ? { target } : {}) });
      if (!target) deliver(event, payload);
      // The harness's relay hands the event to the other pages, as the shell does.
      window.__zoltRelay?.(event, payload ?? null, target);
      return Promise.resolve();
    },
    listen: (event, fn) => {
      const id = next++;
      handlers.set(id, { event, fn });
      return Promise.resolve(id);
    },
    unlisten: (_event, id) => {
      handlers.delete(id);
      return Promise.resolve();
    },
    shell: (op, args) => answer(op, args),
  };
  window.__fakeShell = { table, calls, emitted, deliver };
}
