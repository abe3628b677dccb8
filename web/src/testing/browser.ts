// The browser harness: the front end served by Vite on 127.0.0.1 and driven
// in Debian's headless Chromium. A page opens either as a plain browser page
// or with the fake shell object, and optionally as a Mac. Requests that would
// leave the machine never do: they are recorded and answered here.
import { createServer, type ViteDevServer } from 'vite';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { fileURLToPath } from 'node:url';
import { installFakeShell, type Call, type Emitted, type FakeShellTable } from './fakeShell';

export const CHROMIUM = '/usr/bin/chromium';

// Headless Chromium as root on these machines; Playwright adds --headless and
// a new empty profile of its own.
export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

const MAC_USER_AGENT =
  'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.5 Safari/605.1.15';

declare global {
  interface Window {
    /** Imports a module the test server serves; evaluated code cannot use import() itself (Vitest rewrites it). */
    __zoltImport?: (path: string) => Promise<Record<string, any>>;
  }
}

export type OutsideRequest = { method: string; url: string; body: string | null };

export type OpenOptions = {
  /** Runs the page inside the fake shell with these answers. */
  shell?: FakeShellTable;
  /** Makes the page believe it runs on macOS. */
  mac?: boolean;
  /** Installs Playwright's clock before the page loads: timers, frames and performance.now run only when the test moves it. */
  clock?: boolean;
  /** Hands every event this page emits to the other pages of the relay. */
  relay?: Relay;
  viewport?: { width: number; height: number };
  /** The device pixel ratio. */
  scale?: number;
  /** Origins (such as the dev server's) the page reaches for real instead of being answered here. */
  passThrough?: string[];
  /** Commands answered by the test's own functions (state the native side keeps, shared between pages); a throw is the command's error. */
  commands?: Record<string, (args: any) => unknown>;
};

/** Pages that hear each other's events, as the shell's windows do. */
export class Relay {
  readonly pages: OpenPage[] = [];
  /** Delivers an event from one page to the others; resolves when they have it. */
  async pass(from: OpenPage | undefined, event: string, payload: unknown): Promise<void> {
    await Promise.all(this.pages.filter((p) => p !== from).map((p) => p.deliver(event, payload).catch(() => undefined)));
  }
}

export type OpenPage = {
  page: Page;
  /** Requests to anywhere but the test server, in order. */
  outside: OutsideRequest[];
  calls: () => Promise<Call[]>;
  emitted: () => Promise<Emitted[]>;
  deliver: (event: string, payload?: unknown) => Promise<void>;
  /** Imports a front-end module into the page (Vite serves it) and calls one of its exports. */
  call: <T = unknown>(module: string, name: string, ...args: unknown[]) => Promise<T>;
  /** Like `call`, but answers the export's result or the text of the error it threw. */
  attempt: (module: string, name: string, ...args: unknown[]) => Promise<Outcome>;
  close: () => Promise<void>;
};

/** What `attempt` answers: the result (null for none) or the error's text. */
export type Outcome = { ok?: any; error?: string };

export type Harness = {
  base: string;
  open: (path: string, options?: OpenOptions) => Promise<OpenPage>;
  close: () => Promise<void>;
};

/** An overlay page of a display `viewport` wide at x = `ox`, on the relay and the page clock, once its mascot is attached. */
export async function openOverlay(
  harness: Harness,
  relay: Relay,
  ox: number,
  shell: FakeShellTable,
  viewport: { width: number; height: number },
): Promise<OpenPage> {
  const p = await harness.open(`/index.html?view=overlay&ox=${ox}&oy=0&w=${viewport.width}&h=${viewport.height}&scale=1`, {
    shell,
    relay,
    clock: true,
    viewport,
  });
  await p.page.waitForSelector('.buddy', { state: 'attached' });
  return p;
}

export async function startHarness(): Promise<Harness> {
  const server: ViteDevServer = await createServer({
    root: fileURLToPath(new URL('../..', import.meta.url)),
    server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false },
    logLevel: 'silent',
  });
  let browser: Browser | undefined;
  try {
    await server.listen();
    const address = server.httpServer!.address();
    const base = `http://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}`;
    browser = await chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS });
    const b = browser;

    const open = async (path: string, options: OpenOptions = {}): Promise<OpenPage> => {
      const context: BrowserContext = await b.newContext({
        ...(options.mac ? { userAgent: MAC_USER_AGENT } : {}),
        ...(options.viewport ? { viewport: options.viewport } : {}),
        ...(options.scale ? { deviceScaleFactor: options.scale } : {}),
      });
      const outside: OutsideRequest[] = [];
      await context.route('**/*', (route) => {
        const request = route.request();
        if (request.url().startsWith(base + '/')) return route.continue();
        if (options.passThrough?.some((origin) => request.url().startsWith(origin + '/'))) return route.continue();
        outside.push({ method: request.method(), url: request.url(), body: request.postData() });
        return route.fulfill({ status: 204, headers: { 'access-control-allow-origin': '*' } });
      });
      await context.addInitScript({ content: 'window.__zoltImport = (path) => import(path);' });
      if (options.shell) await context.addInitScript(installFakeShell, options.shell);
      const commands = options.commands;
      if (commands) {
        await context.exposeFunction('__zoltCommand', async (name: string, args: unknown) => {
          try {
            return { ok: (await commands[name]!(args)) ?? null };
          } catch (e) {
            return { error: e instanceof Error ? e.message : String(e) };
          }
        });
        await context.addInitScript((names: string[]) => {
          const shell = window.__ZOLT__;
          if (!shell) return;
          const fallback = shell.invoke.bind(shell);
          shell.invoke = async (cmd, args) => {
            if (!names.includes(cmd)) return fallback(cmd, args);
            window.__fakeShell?.calls.push({ name: cmd, args: args === undefined ? {} : JSON.parse(JSON.stringify(args)) });
            const answer = await (window as any).__zoltCommand(cmd, args ?? {});
            if (answer.error !== undefined) throw answer.error;
            return answer.ok;
          };
        }, Object.keys(commands));
      }
      let self: OpenPage | undefined;
      const relay = options.relay;
      if (relay) {
        await context.exposeFunction('__zoltRelay', (event: string, payload: unknown, target?: string) => {
          if (!target) void relay.pass(self, event, payload);
        });
      }
      if (options.clock) await context.clock.install({ time: 0 });
      const page = await context.newPage();
      await page.goto(base + path);
      self = {
        page,
        outside,
        calls: () => page.evaluate(() => window.__fakeShell?.calls ?? []),
        emitted: () => page.evaluate(() => window.__fakeShell?.emitted ?? []),
        deliver: (event, payload) =>
          page.evaluate(([e, p]) => window.__fakeShell?.deliver(e as string, p), [event, payload] as const),
        call: (module, name, ...args) =>
          page.evaluate(
            async ([m, n, a]) => {
              const mod = await window.__zoltImport!(m as string);
              return mod[n as string](...(a as unknown[]));
            },
            [module, name, args] as const,
          ),
        attempt: (module, name, ...args) =>
          page.evaluate(
            async ([m, n, a]) => {
              try {
                const mod = await window.__zoltImport!(m as string);
                return { ok: (await mod[n as string](...(a as unknown[]))) ?? null };
              } catch (e) {
                return { error: e instanceof Error ? e.message : String(e) };
              }
            },
            [module, name, args] as const,
          ),
        close: () => context.close(),
      };
      relay?.pages.push(self);
      return self;
    };

    return {
      base,
      open,
      close: async () => {
        await b.close();
        await server.close();
      },
    };
  } catch (e) {
    await browser?.close();
    await server.close();
    throw e;
  }
}
