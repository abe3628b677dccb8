// One HTTP server on 127.0.0.1 that stands in for every outside service, plus
// the control endpoint (/control/...) through which tests script it and read
// what it received.
import { createServer } from 'node:http';
import { WebSocketServer } from 'ws';
import { createLive } from './live.mjs';
import { createReleases } from './releases.mjs';
import { createStt } from './stt.mjs';
import { createBackend } from './backend.mjs';
import { createAuth } from './auth.mjs';

const HOST = '127.0.0.1';

async function readText(req) {
  const chunks = [];
  for await (const chunk of req) chunks.push(chunk);
  return Buffer.concat(chunks).toString('utf8');
}

async function readJson(req) {
  const text = await readText(req);
  return text ? JSON.parse(text) : {};
}

function reply(res, status, body) {
  const text = JSON.stringify(body);
  res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text) });
  res.end(text);
}

function matches(entry, filter) {
  if (filter.service && entry.service !== filter.service) return false;
  if (filter.event && entry.event !== filter.event) return false;
  if (filter.t && entry.data?.t !== filter.t) return false;
  return true;
}

export async function startDevServer({ port = 0, quiet = true } = {}) {
  const log = [];
  const waiters = new Set();
  const record = (entry) => {
    log.push({ at: Date.now(), ...entry });
    if (!quiet) console.log(JSON.stringify(log[log.length - 1]).slice(0, 300));
    for (const waiter of waiters) waiter();
  };
  const live = createLive(record);
  const stt = createStt(record);
  const releases = createReleases(record);
  const auth = createAuth(record);
  const backend = createBackend(record, live, auth.claims);
  const sockets = new WebSocketServer({ noServer: true, maxPayload: 64 * 1024 * 1024 });

  // Answers once `count` entries match or `timeout` ms pass (then with status 408).
  function waitFor(filter, count, timeout, res) {
    const check = () => {
      const found = log.filter((e) => matches(e, filter));
      if (found.length >= count) {
        done();
        reply(res, 200, { entries: found });
        return true;
      }
      return false;
    };
    const timer = setTimeout(() => {
      done();
      reply(res, 408, { entries: log.filter((e) => matches(e, filter)) });
    }, timeout);
    const done = () => {
      clearTimeout(timer);
      waiters.delete(check);
    };
    waiters.add(check);
    check();
  }

  const control = {
    'GET /control/log': (_body, url) => ({
      entries: log.filter((e) => matches(e, Object.fromEntries(url.searchParams))),
    }),
    'GET /control/state': () => ({ live: live.sockets.size, stt: stt.sockets.size }),
    'POST /control/reset': () => {
      log.length = 0;
      live.reset();
      stt.reset();
      releases.reset();
      backend.reset();
      auth.reset();
      return {};
    },
    'POST /control/live/config': (body) => (live.configure(body), {}),
    'POST /control/live/send': async (body) => ({ sent: await live.send(body.steps ?? []) }),
    'POST /control/live/drop': () => ({ dropped: live.drop() }),
    'POST /control/live/stall': () => ({ stalled: live.stall() }),
    'POST /control/stt/script': (body) => (stt.configure(body), {}),
    'POST /control/releases/script': (body) => (releases.configure(body), {}),
    ...backend.control,
    ...auth.control,
  };

  const server = createServer(async (req, res) => {
    const url = new URL(req.url, `http://${HOST}`);
    // The raw path: URL parsing would fold dot segments and decode nothing.
    const rawPath = req.url.split('?')[0];
    try {
      if (auth.handles(url.pathname)) {
        await auth.serve(req, res, url, await readText(req));
        return;
      }
      if (backend.handles(rawPath)) {
        await backend.serve(req, res, rawPath, url.searchParams, await readText(req));
        return;
      }
      if (req.method === 'GET' && url.pathname === '/control/wait') {
        const p = url.searchParams;
        const filter = { service: p.get('service'), event: p.get('event'), t: p.get('t') };
        waitFor(filter, Number(p.get('count') ?? 1), Number(p.get('timeout') ?? 5000), res);
        return;
      }
      if (req.method === 'GET' && releases.handles(url.pathname)) {
        releases.serve(req, res, url.pathname);
        return;
      }
      const handler = control[`${req.method} ${url.pathname}`];
      if (!handler) {
        reply(res, 404, { error: 'not found' });
        return;
      }
      reply(res, 200, await handler(await readJson(req), url));
    } catch (error) {
      reply(res, 400, { error: String(error?.message ?? error) });
    }
  });

  server.on('upgrade', (req, socket, head) => {
    const url = new URL(req.url, `http://${HOST}`);
    const query = Object.fromEntries(url.searchParams);
    let service = null;
    if (url.pathname === '/v1/live' && live.accepts()) service = live;
    if (url.pathname === '/v1/speech-to-text/realtime') service = stt;
    if (!service) {
      socket.end('HTTP/1.1 503 Service Unavailable\r\nconnection: close\r\n\r\n');
      return;
    }
    sockets.handleUpgrade(req, socket, head, (ws) => service.connect(ws, query));
  });

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, HOST, resolve);
  });

  return {
    port: server.address().port,
    url: `http://${HOST}:${server.address().port}`,
    async close() {
      for (const ws of [...live.sockets, ...stt.sockets]) ws.terminate();
      backend.closeAll();
      auth.closeAll();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}
