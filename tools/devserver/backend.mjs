// The backend's HTTP JSON API (/v1/...): jobs, their actions, the location
// preference, support messages, connected apps and the account wipe, kept in
// memory per user. A request earns data only with a token the control
// endpoint issued or a live access token of the sign-in stand-in (its user's
// data, whichever of their tokens comes); CORS answers only the program's page origin and loopback
// pages. Tests script it through /control/backend/...

const PAGE_ORIGIN = 'zoltapp://localhost';
const LOOPBACK_ORIGIN = /^http:\/\/(127\.0\.0\.1|localhost|\[::1\])(:\d+)?$/;
const SIGN_IN_FIRST = 'Sign in to Zolt first.';
const LOCATION_CHOICES = new Set(['ask', 'always', 'never']);
const ACTION_END = { confirm: 'done', cancel: 'cancelled', undo: 'undone' };

export function allowedOrigin(origin) {
  return origin === PAGE_ORIGIN || LOOPBACK_ORIGIN.test(origin ?? '');
}

class Refusal extends Error {
  constructor(status, text) {
    super(text);
    this.status = status;
  }
}

const clone = (value) => JSON.parse(JSON.stringify(value));

function newUser() {
  return { jobs: new Map(), location: undefined, connections: [], support: [] };
}

export function createBackend(record, live, signedIn = () => null) {
  let users = new Map();
  let checkAuth = true;
  let nextJob = 1;
  let clock = () => Date.now();
  // Scripted misbehaviour of the next requests, taken in order.
  let trouble = [];
  const hung = new Set();

  function user(token, create = false) {
    if (!users.has(token) && create) users.set(token, newUser());
    return users.get(token);
  }

  function job(owner, fields) {
    const now = clock();
    const id = fields.id ?? `job-${nextJob++}`;
    return {
      id,
      status: 'running',
      task: '',
      steps: [],
      actions: [],
      seen: false,
      createdAt: now,
      ...fields,
      updatedAt: fields.updatedAt ?? now,
    };
  }

  function put(owner, record) {
    owner.jobs.set(record.id, record);
    return record;
  }

  const needJob = (owner, id) => {
    const found = owner.jobs.get(id);
    if (!found) throw new Refusal(404, 'That job is gone.');
    return found;
  };

  const touch = (found) => {
    found.updatedAt = Math.max(clock(), found.updatedAt + 1);
  };

  // [method, pattern of decoded segments, handler(owner, params, body, query)]
  const routes = [
    ['GET', ['v1', 'jobs'], (owner) => ({ jobs: [...owner.jobs.values()].sort((a, b) => b.createdAt - a.createdAt) })],
    [
      'POST',
      ['v1', 'jobs'],
      (owner, _p, body) => {
        const task = typeof body.task === 'string' ? body.task.trim() : '';
        if (!task) throw new Refusal(400, 'Tell me what to do first.');
        return { job: put(owner, job(owner, { task: body.task, status: 'queued', steps: ['Getting started'] })) };
      },
    ],
    [
      'DELETE',
      ['v1', 'jobs', ':id'],
      (owner, p) => {
        needJob(owner, p.id);
        owner.jobs.delete(p.id);
        return {};
      },
    ],
    [
      'POST',
      ['v1', 'jobs', ':id', 'seen'],
      (owner, p) => {
        const found = needJob(owner, p.id);
        found.seen = true;
        touch(found);
        return {};
      },
    ],
    [
      'POST',
      ['v1', 'jobs', ':id', 'actions', ':action', ':answer'],
      (owner, p, _body, query) => {
        const found = needJob(owner, p.id);
        const action = found.actions.find((a) => a.id === p.action);
        const end = ACTION_END[p.answer];
        if (!action || !end) throw new Refusal(404, 'That step is gone.');
        const allowed = p.answer === 'undo' ? action.status === 'done' && action.undo : action.status === 'pending';
        if (!allowed) throw new Refusal(409, 'That step was already answered.');
        if (p.answer === 'confirm' && action.options) {
          const choice = query.get('choice');
          if (!action.options.some((o) => o.id === choice)) throw new Refusal(400, 'Pick one of the choices.');
          action.outcome = `Chose ${choice}`;
        }
        if (p.answer === 'confirm' && query.get('always') === '1') owner.location = 'always';
        action.status = end;
        if (found.status === 'needs_confirm' && !found.actions.some((a) => a.status === 'pending')) {
          found.status = 'running';
        }
        touch(found);
        return {};
      },
    ],
    ['GET', ['v1', 'prefs', 'location'], (owner) => (owner.location ? { choice: owner.location } : {})],
    [
      'POST',
      ['v1', 'prefs', 'location'],
      (owner, _p, body) => {
        if (!LOCATION_CHOICES.has(body.choice)) throw new Refusal(400, 'Pick ask, always or never.');
        owner.location = body.choice;
        return {};
      },
    ],
    [
      'POST',
      ['v1', 'support'],
      (owner, _p, body) => {
        const message = typeof body.message === 'string' ? body.message.trim() : '';
        if (body.kind !== 'support' && body.kind !== 'problem') throw new Refusal(400, 'Say whether this is a question or a problem.');
        if (message.length < 10 || body.message.length > 5000) throw new Refusal(400, 'Write 10 to 5000 characters.');
        owner.support.push(clone(body));
        return {};
      },
    ],
    ['GET', ['v1', 'connections'], (owner) => ({ connections: owner.connections })],
    [
      'POST',
      ['v1', 'connections', ':id', 'oauth'],
      (owner, p, body) => {
        const app = owner.connections.find((c) => c.id === p.id);
        if (!app) throw new Refusal(404, "That app isn't offered.");
        if (body.consent !== true) throw new Refusal(400, 'Consent first.');
        if (!app.available) throw new Refusal(409, "That app can't be connected yet.");
        return { url: app.oauthUrl ?? `https://consent.invalid/authorize?app=${encodeURIComponent(app.id)}` };
      },
    ],
    [
      'DELETE',
      ['v1', 'connections', ':id'],
      (owner, p) => {
        const app = owner.connections.find((c) => c.id === p.id);
        if (!app) throw new Refusal(404, "That app isn't offered.");
        const revoked = app.connected && app.revocable;
        const removed = app.connected;
        Object.assign(app, { connected: false });
        delete app.account;
        delete app.connectedAt;
        return {
          connections: owner.connections,
          revoked,
          removed,
          ...(revoked ? {} : { manageUrl: `https://provider.invalid/apps?app=${encodeURIComponent(app.id)}` }),
        };
      },
    ],
    [
      'POST',
      ['v1', 'account', 'wipe'],
      (owner) => {
        Object.assign(owner, newUser());
        return {};
      },
    ],
  ];

  function route(method, segments) {
    for (const [m, pattern, handler] of routes) {
      if (pattern.length !== segments.length) continue;
      const params = {};
      const fits = pattern.every((part, i) => {
        if (part.startsWith(':')) {
          params[part.slice(1)] = segments[i];
          return true;
        }
        return part === segments[i];
      });
      if (fits && m === method) return { handler, params };
    }
    return undefined;
  }

  function corsHeaders(origin) {
    if (!origin || !allowedOrigin(origin)) return {};
    return {
      'access-control-allow-origin': origin,
      'access-control-allow-methods': 'GET, POST, DELETE',
      'access-control-allow-headers': 'content-type, x-zolt-user',
      'access-control-max-age': '600',
      vary: 'origin',
    };
  }

  function send(res, status, cors, body, raw) {
    const text = raw ?? JSON.stringify(body);
    res.writeHead(status, {
      ...cors,
      'content-type': raw === undefined ? 'application/json' : 'text/html',
      'content-length': Buffer.byteLength(text),
    });
    res.end(text);
  }

  async function serve(req, res, rawPath, query, bodyText) {
    const cors = corsHeaders(req.headers.origin);
    if (req.method === 'OPTIONS') {
      res.writeHead(204, cors);
      res.end();
      return;
    }
    const token = req.headers['x-zolt-user'];
    let body;
    try {
      body = bodyText ? JSON.parse(bodyText) : {};
    } catch {
      body = undefined;
    }
    record({
      service: 'backend',
      event: 'request',
      method: req.method,
      path: rawPath,
      query: query.toString(),
      headers: Object.fromEntries(
        Object.entries(req.headers).filter(([k]) => !['host', 'connection', 'content-length'].includes(k)),
      ),
      body: body ?? bodyText,
      origin: req.headers.origin,
    });
    const next = trouble.shift();
    if (next?.hang) {
      hung.add(res);
      res.on('close', () => hung.delete(res));
      return;
    }
    if (next) {
      send(res, next.status ?? 502, cors, next.body ?? {}, next.raw);
      return;
    }
    try {
      if (body === undefined) throw new Refusal(400, 'That was not JSON.');
      const segments = rawPath.split('/').slice(1).map(decodeURIComponent);
      const found = route(req.method, segments);
      if (!found) throw new Refusal(404, 'not found');
      let owner;
      const claims = signedIn(token);
      if (typeof token === 'string' && users.has(token)) owner = users.get(token);
      else if (claims) owner = user(`user:${claims.sub}`, true);
      else if (!checkAuth) owner = user(typeof token === 'string' ? token : '', true);
      else throw new Refusal(401, SIGN_IN_FIRST);
      send(res, 200, cors, found.handler(owner, found.params, body, query));
    } catch (error) {
      if (error instanceof Refusal) send(res, error.status, cors, { error: error.message });
      else send(res, 400, cors, { error: String(error?.message ?? error) });
    }
  }

  const ownerOf = (body) => {
    const token = body.token ?? '';
    const owner = user(token, !checkAuth || body.token !== undefined);
    if (!owner) throw new Error('unknown token');
    return owner;
  };

  const control = {
    // {token}: a signed-in user with no data yet; a token already issued keeps its data.
    'POST /control/backend/token': (body) => {
      if (typeof body.token !== 'string' || !body.token) throw new Error('token needs text');
      user(body.token, true);
      return {};
    },
    // {token, jobs?, connections?, location?}: replaces that user's data.
    'POST /control/backend/seed': (body) => {
      const owner = ownerOf(body);
      if (body.jobs) {
        owner.jobs.clear();
        for (const fields of body.jobs) put(owner, job(owner, fields));
      }
      if (body.connections) owner.connections = clone(body.connections);
      if (body.location !== undefined) owner.location = body.location;
      return { jobs: [...owner.jobs.values()] };
    },
    // {token, job: {id, ...changes}, push?}: changes a job, newer than before, and by default pushes it live.
    'POST /control/backend/job': async (body) => {
      const owner = ownerOf(body);
      const before = owner.jobs.get(body.job?.id);
      const updated = before ? { ...before, ...body.job } : job(owner, body.job ?? {});
      if (before && body.job.updatedAt === undefined) updated.updatedAt = Math.max(clock(), before.updatedAt + 1);
      put(owner, updated);
      const pushed = body.push === false ? 0 : await live.send([{ json: { t: 'job', job: updated } }]);
      return { job: updated, pushed };
    },
    'GET /control/backend/state': (_body, url) => {
      const owner = user(url.searchParams.get('token') ?? '');
      return owner ? { jobs: [...owner.jobs.values()], location: owner.location, support: owner.support } : {};
    },
    // {auth: false} lets requests without a known token in (as the user "" or the token given).
    'POST /control/backend/config': (body) => {
      if (body.auth !== undefined) checkAuth = body.auth !== false;
      return {};
    },
    // {status?, body?, raw?, count?}: the next requests fail so; {hang: true} leaves them unanswered.
    'POST /control/backend/fail': (body) => {
      const count = Number(body.count ?? 1);
      for (let i = 0; i < count; i++) trouble.push(body.hang ? { hang: true } : { status: body.status, body: body.body, raw: body.raw });
      return { queued: trouble.length };
    },
    'POST /control/backend/release': () => {
      const n = hung.size;
      for (const res of hung) res.destroy();
      hung.clear();
      return { released: n };
    },
  };

  return {
    control,
    serve,
    handles: (pathname) => pathname.startsWith('/v1/') && pathname !== '/v1/live',
    reset() {
      users = new Map();
      checkAuth = true;
      nextJob = 1;
      trouble = [];
      for (const res of hung) res.destroy();
      hung.clear();
    },
    closeAll() {
      for (const res of hung) res.destroy();
      hung.clear();
    },
  };
}
