// The dev server (tools/devserver) started on a free loopback port for one
// test file, with its control endpoint as one call.
// @ts-ignore -- plain JavaScript without type declarations
import { startDevServer } from '../../../tools/devserver/server.mjs';
import { afterAll, beforeAll, beforeEach } from 'vitest';
import { startHarness, type Harness } from './browser';

export type LogEntry = {
  service: string;
  event: string;
  method?: string;
  path?: string;
  query?: string;
  headers?: Record<string, string>;
  body?: unknown;
  [key: string]: unknown;
};

export type DevServer = {
  url: string;
  /** Calls the control endpoint; fails on an error status. */
  control: <T = any>(method: 'GET' | 'POST', path: string, body?: unknown) => Promise<T>;
  /** The backend requests received so far, in order. */
  requests: () => Promise<LogEntry[]>;
  close: () => Promise<void>;
};

export async function startTestDevServer(): Promise<DevServer> {
  const server: { url: string; close: () => Promise<void> } = await startDevServer({ port: 0 });
  const control = async (method: 'GET' | 'POST', path: string, body?: unknown) => {
    const res = await fetch(server.url + path, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await res.json();
    if (!res.ok) throw new Error(`${path}: ${res.status} ${JSON.stringify(answer)}`);
    return answer;
  };
  return {
    url: server.url,
    control,
    requests: async () => (await control('GET', '/control/log?service=backend')).entries,
    close: () => server.close(),
  };
}

/** Registers the file's hooks: one page harness and one dev server for the
 *  whole file, the server's state reset before each test. */
export function withHarnessAndDevServer(): { harness: Harness; dev: DevServer } {
  const held = {} as { harness: Harness; dev: DevServer };
  beforeAll(async () => {
    [held.harness, held.dev] = await Promise.all([startHarness(), startTestDevServer()]);
  }, 60_000);
  afterAll(async () => {
    await held.harness?.close();
    await held.dev?.close();
  });
  beforeEach(async () => {
    await held.dev.control('POST', '/control/reset');
  });
  return held;
}
