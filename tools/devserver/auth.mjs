// The hosted sign-in service (/auth/v1), its tables and procedure (/rest/v1)
// and the account-deletion function (/functions/v1/delete-account), kept in
// memory. E-mails are not sent: each link the service would mail goes to an
// outbox that tests read and "click" through the control endpoint. Access
// tokens are HS256 JWTs signed with a key made per server; refresh tokens
// rotate and a used one is refused. Tests script it through /control/auth/...
import { createHash, createHmac, randomBytes, randomUUID, timingSafeEqual } from 'node:crypto';
import { allowedOrigin } from './backend.mjs';

const DELETE_PHRASE = 'delete my account';
const PROFILE_TABLES = { profiles: 'id', devices: 'user_id', user_settings: 'user_id' };

const b64url = (data) => Buffer.from(data).toString('base64url');
const opaque = () => randomBytes(24).toString('base64url');
const sha256 = (text) => createHash('sha256').update(text).digest();

class Refusal extends Error {
  constructor(status, code, text) {
    super(text);
    this.status = status;
    this.code = code;
  }
}

const defaults = () => ({ autoConfirm: false, rateLimit: false, taken: false, hang: false, tokenLifetime: 3600 });

export function createAuth(record) {
  const key = randomBytes(32);
  let config = defaults();
  let clock = () => Date.now();
  let users = new Map(); // id -> user
  let sessions = new Map(); // session id -> {id, userId, refresh, revoked}
  let refreshTokens = new Map(); // refresh token -> {sessionId, used}
  let mailTokens = new Map(); // token -> {userId, type, hash, redirectTo, challenge, used}
  let codes = new Map(); // auth code -> {userId, challenge, type, used}
  let outbox = [];
  let rows = { profiles: [], devices: [], user_settings: [] };
  const hung = new Set();

  const byEmail = (email) => [...users.values()].find((u) => u.email === email);
  const iso = () => new Date(clock()).toISOString();

  function makeUser(email, password, metadata, confirmed) {
    const id = randomUUID();
    const now = iso();
    const user = {
      id,
      aud: 'authenticated',
      role: 'authenticated',
      email,
      password,
      email_confirmed_at: confirmed ? now : null,
      confirmed_at: confirmed ? now : null,
      created_at: now,
      updated_at: now,
      last_sign_in_at: null,
      app_metadata: { provider: 'email', providers: ['email'] },
      user_metadata: metadata ?? {},
      identities: [{ id, user_id: id, provider: 'email', identity_data: { email, sub: id } }],
    };
    users.set(id, user);
    // The service makes the profile row for each new user.
    const name = typeof metadata?.display_name === 'string' ? metadata.display_name : null;
    rows.profiles.push({ id, display_name: name });
    return user;
  }

  const publicUser = (user) => {
    const { password: _hidden, ...rest } = user;
    return rest;
  };

  function confirm(user) {
    if (!user.email_confirmed_at) user.email_confirmed_at = user.confirmed_at = iso();
  }

  function sign(payload) {
    const head = b64url(JSON.stringify({ alg: 'HS256', typ: 'JWT' }));
    const body = b64url(JSON.stringify(payload));
    return `${head}.${body}.${createHmac('sha256', key).update(`${head}.${body}`).digest('base64url')}`;
  }

  /** The claims of an access token this service issued that is unexpired and not signed out; else null. */
  function claims(token) {
    if (typeof token !== 'string') return null;
    const [head, body, mac] = token.split('.');
    if (!head || !body || !mac) return null;
    const want = createHmac('sha256', key).update(`${head}.${body}`).digest();
    const got = Buffer.from(mac, 'base64url');
    if (got.length !== want.length || !timingSafeEqual(got, want)) return null;
    let payload;
    try {
      payload = JSON.parse(Buffer.from(body, 'base64url').toString('utf8'));
    } catch {
      return null;
    }
    const session = sessions.get(payload.session_id);
    if (!session || session.revoked || !users.has(payload.sub)) return null;
    if (payload.exp * 1000 <= clock()) return null;
    return payload;
  }

  function issue(user, sessionId) {
    const session = sessionId ? sessions.get(sessionId) : { id: randomUUID(), userId: user.id, revoked: false };
    sessions.set(session.id, session);
    const now = Math.floor(clock() / 1000);
    const expiresAt = now + config.tokenLifetime;
    const access = sign({
      sub: user.id,
      email: user.email,
      aud: 'authenticated',
      role: 'authenticated',
      session_id: session.id,
      iat: now,
      exp: expiresAt,
    });
    const refresh = opaque();
    refreshTokens.set(refresh, { sessionId: session.id, used: false });
    user.last_sign_in_at = iso();
    return {
      access_token: access,
      token_type: 'bearer',
      expires_in: config.tokenLifetime,
      expires_at: expiresAt,
      refresh_token: refresh,
      user: publicUser(user),
    };
  }

  function mail(user, type, redirectTo, challenge) {
    if (config.rateLimit) throw new Refusal(429, 'over_email_send_rate_limit', 'email rate limit exceeded');
    const token = opaque();
    const hash = createHash('sha256').update(token).digest('hex');
    mailTokens.set(token, { userId: user.id, type, hash, redirectTo, challenge, used: false });
    outbox.push({ to: user.email, type, token, tokenHash: hash, redirectTo, pkce: Boolean(challenge), at: clock() });
    record({ service: 'auth', event: 'mail', to: user.email, type });
  }

  // What opening a mailed link does: confirms the address and hands back the
  // address the browser would be sent on to.
  function click(token) {
    const entry = mailTokens.get(token);
    if (!entry || entry.used) throw new Refusal(403, 'otp_expired', 'Email link is invalid or has expired');
    entry.used = true;
    const user = users.get(entry.userId);
    if (!user) throw new Refusal(404, 'user_not_found', 'User not found');
    if (entry.type === 'signup') confirm(user);
    const target = new URL(entry.redirectTo);
    if (entry.challenge) {
      const code = randomUUID();
      codes.set(code, { userId: user.id, challenge: entry.challenge, type: entry.type, used: false });
      target.searchParams.set('code', code);
    } else {
      // The same link opened in a second browser would carry a fresh hash.
      target.searchParams.set('token_hash', entry.hash);
      target.searchParams.set('type', entry.type);
      entry.used = false;
    }
    return target.href;
  }

  const challengeOf = (body) => {
    if (!body.code_challenge) return undefined;
    if (body.code_challenge_method?.toLowerCase() !== 's256') throw new Refusal(400, 'validation_failed', 'Only S256 is supported');
    return body.code_challenge;
  };

  const needEmail = (body) => {
    const email = typeof body.email === 'string' ? body.email.trim().toLowerCase() : '';
    if (!/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(email)) throw new Refusal(400, 'validation_failed', 'Unable to validate email address: invalid format');
    return email;
  };

  function bearer(req) {
    const header = req.headers.authorization ?? '';
    const found = claims(header.startsWith('Bearer ') ? header.slice(7) : '');
    if (!found) throw new Refusal(401, 'bad_jwt', 'invalid JWT: unable to parse or verify signature');
    return found;
  }

  const grants = {
    password(body) {
      if (config.rateLimit) throw new Refusal(429, 'over_request_rate_limit', 'Request rate limit reached');
      const user = byEmail(String(body.email ?? '').trim().toLowerCase());
      if (!user || user.password !== body.password) throw new Refusal(400, 'invalid_credentials', 'Invalid login credentials');
      if (!user.email_confirmed_at) throw new Refusal(400, 'email_not_confirmed', 'Email not confirmed');
      return issue(user);
    },
    pkce(body) {
      const entry = codes.get(body.auth_code);
      if (!entry || entry.used) throw new Refusal(404, 'flow_state_not_found', 'invalid flow state, no valid flow state found');
      const verifier = typeof body.code_verifier === 'string' ? body.code_verifier : '';
      if (b64url(sha256(verifier)) !== entry.challenge) throw new Refusal(400, 'bad_code_verifier', 'code challenge does not match previously saved code verifier');
      entry.used = true;
      const user = users.get(entry.userId);
      if (!user) throw new Refusal(404, 'user_not_found', 'User not found');
      return issue(user);
    },
    refresh_token(body) {
      const entry = refreshTokens.get(body.refresh_token);
      if (!entry) throw new Refusal(400, 'refresh_token_not_found', 'Invalid Refresh Token: Refresh Token Not Found');
      const session = sessions.get(entry.sessionId);
      if (entry.used) {
        record({ service: 'auth', event: 'refresh-reused' });
        throw new Refusal(400, 'refresh_token_already_used', 'Invalid Refresh Token: Already Used');
      }
      if (!session || session.revoked) throw new Refusal(400, 'session_not_found', 'Session from session_id claim in JWT does not exist');
      entry.used = true;
      record({ service: 'auth', event: 'refresh' });
      return issue(users.get(session.userId), session.id);
    },
  };

  const auth = {
    'POST /signup': (req, body, query) => {
      const email = needEmail(body);
      if (typeof body.password !== 'string' || body.password.length < 6)
        throw new Refusal(422, 'weak_password', 'Password should be at least 6 characters.');
      const existing = byEmail(email);
      if (existing || config.taken) {
        if (config.autoConfirm) throw new Refusal(422, 'user_already_exists', 'User already registered');
        // An existing address answers like a new one, without identities.
        return { id: randomUUID(), aud: 'authenticated', role: 'authenticated', email, identities: [], user_metadata: {}, app_metadata: {} };
      }
      const challenge = challengeOf(body);
      if (!config.autoConfirm) {
        if (config.rateLimit) throw new Refusal(429, 'over_email_send_rate_limit', 'email rate limit exceeded');
        const user = makeUser(email, body.password, body.data, false);
        mail(user, 'signup', query.get('redirect_to') ?? '', challenge);
        return publicUser(user);
      }
      return issue(makeUser(email, body.password, body.data, true));
    },
    'POST /token': (req, body, query) => {
      const grant = grants[query.get('grant_type')];
      if (!grant) throw new Refusal(400, 'unsupported_grant_type', 'unsupported_grant_type');
      return grant(body);
    },
    'GET /verify': (req, _body, query, res) => {
      const location = click(query.get('token') ?? '');
      res.writeHead(303, { location });
      res.end();
      return undefined;
    },
    'POST /verify': (req, body) => {
      const entry = [...mailTokens.values()].find((e) => e.hash === body.token_hash && !e.used);
      const type = body.type === 'email' ? 'signup' : body.type;
      if (!entry || entry.type !== type) throw new Refusal(403, 'otp_expired', 'Email link is invalid or has expired');
      entry.used = true;
      const user = users.get(entry.userId);
      confirm(user);
      return issue(user);
    },
    'POST /recover': (req, body, query) => {
      const email = needEmail(body);
      const user = byEmail(email);
      if (config.rateLimit) throw new Refusal(429, 'over_email_send_rate_limit', 'email rate limit exceeded');
      // An unknown address gets the same answer: the service does not tell.
      if (user) mail(user, 'recovery', query.get('redirect_to') ?? '', challengeOf(body));
      return {};
    },
    'POST /resend': (req, body, query) => {
      const email = needEmail(body);
      if (body.type !== 'signup') throw new Refusal(400, 'validation_failed', 'type must be signup');
      if (config.rateLimit) throw new Refusal(429, 'over_email_send_rate_limit', 'email rate limit exceeded');
      const user = byEmail(email);
      if (user && !user.email_confirmed_at) mail(user, 'signup', query.get('redirect_to') ?? '', challengeOf(body));
      return {};
    },
    'GET /user': (req) => publicUser(users.get(bearer(req).sub)),
    'PUT /user': (req, body) => {
      const user = users.get(bearer(req).sub);
      if (body.password !== undefined) {
        if (typeof body.password !== 'string' || body.password.length < 6)
          throw new Refusal(422, 'weak_password', 'Password should be at least 6 characters.');
        user.password = body.password;
      }
      if (body.data && typeof body.data === 'object') user.user_metadata = { ...user.user_metadata, ...body.data };
      user.updated_at = iso();
      return publicUser(user);
    },
    'POST /logout': (req, _body, query) => {
      const me = bearer(req);
      const scope = query.get('scope') ?? 'global';
      for (const session of sessions.values()) {
        if (session.userId !== me.sub) continue;
        const mine = session.id === me.session_id;
        if (scope === 'global' || (scope === 'local' && mine) || (scope === 'others' && !mine)) session.revoked = true;
      }
      return null;
    },
  };

  // PostgREST's filters as this stand-in knows them: column=eq.value.
  function filterRows(table, query, userId) {
    const own = PROFILE_TABLES[table];
    let found = rows[table].filter((row) => row[own] === userId);
    for (const [column, condition] of query) {
      if (['select', 'limit', 'order'].includes(column)) continue;
      if (!condition.startsWith('eq.')) throw new Refusal(400, 'PGRST100', `unsupported filter ${condition}`);
      found = found.filter((row) => String(row[column]) === condition.slice(3));
    }
    const select = query.get('select');
    if (select && select !== '*') {
      const columns = select.split(',');
      found = found.map((row) => Object.fromEntries(columns.map((c) => [c, row[c] ?? null])));
    }
    const limit = Number(query.get('limit') ?? Infinity);
    return found.slice(0, limit);
  }

  function rest(req, segments, body, query) {
    const me = bearer(req);
    if (segments[0] === 'rpc' && segments[1] === 'register_device' && req.method === 'POST') {
      const label = typeof body.device_label === 'string' ? body.device_label : '';
      rows.devices.push({ id: randomUUID(), user_id: me.sub, label, created_at: iso() });
      return null;
    }
    const table = segments[0];
    if (!(table in PROFILE_TABLES) || segments.length !== 1) throw new Refusal(404, 'PGRST205', 'relation not found');
    if (req.method === 'GET') return filterRows(table, query, me.sub);
    if (req.method === 'PATCH') {
      const changed = filterRows(table, new URLSearchParams([...query].filter(([k]) => k !== 'select')), me.sub);
      const ids = new Set(changed.map((r) => JSON.stringify(r)));
      for (const row of rows[table]) {
        if (ids.has(JSON.stringify(row))) for (const [k, v] of Object.entries(body)) if (k !== 'id' && k !== 'user_id') row[k] = v;
      }
      return null;
    }
    throw new Refusal(405, 'PGRST105', 'method not allowed');
  }

  function deleteAccount(req, body) {
    const me = bearer(req);
    const phrase = typeof body.confirm === 'string' ? body.confirm.trim().toLowerCase() : '';
    if (phrase !== DELETE_PHRASE) return { status: 400, body: { error: 'The confirmation phrase did not match.' } };
    users.delete(me.sub);
    for (const table of Object.keys(rows)) rows[table] = rows[table].filter((r) => r[PROFILE_TABLES[table]] !== me.sub);
    for (const session of sessions.values()) if (session.userId === me.sub) session.revoked = true;
    return { status: 200, body: { deleted: true } };
  }

  function corsHeaders(req) {
    const origin = req.headers.origin;
    if (!origin || !allowedOrigin(origin)) return {};
    return {
      'access-control-allow-origin': origin,
      'access-control-allow-methods': 'GET, POST, PUT, PATCH, DELETE',
      'access-control-allow-headers': req.headers['access-control-request-headers'] ?? 'authorization, apikey, content-type',
      'access-control-expose-headers': 'x-supabase-api-version, content-range',
      'access-control-max-age': '600',
      vary: 'origin',
    };
  }

  function send(res, cors, status, body) {
    if (body === null || body === undefined) {
      res.writeHead(status === 200 ? 204 : status, cors);
      res.end();
      return;
    }
    const text = JSON.stringify(body);
    res.writeHead(status, { ...cors, 'content-type': 'application/json', 'content-length': Buffer.byteLength(text) });
    res.end(text);
  }

  async function serve(req, res, url, bodyText) {
    const cors = corsHeaders(req);
    if (req.method === 'OPTIONS') {
      res.writeHead(204, cors);
      res.end();
      return;
    }
    let body = {};
    try {
      body = bodyText ? JSON.parse(bodyText) : {};
    } catch {
      send(res, cors, 400, { error_code: 'bad_json', msg: 'Could not parse request body as JSON' });
      return;
    }
    const path = url.pathname;
    record({ service: 'auth', event: 'request', method: req.method, path, query: url.searchParams.toString() });
    if (config.hang) {
      hung.add(res);
      res.on('close', () => hung.delete(res));
      return;
    }
    // Every caller of the project names its anonymous key.
    const anon = req.headers.apikey;
    try {
      if (typeof anon !== 'string' || anon === '') throw new Refusal(401, 'no_api_key', 'No API key found in request');
      if (path.startsWith('/auth/v1/')) {
        const handler = auth[`${req.method} ${path.slice('/auth/v1'.length)}`];
        if (!handler) throw new Refusal(404, 'not_found', 'not found');
        const answer = handler(req, body, url.searchParams, res);
        if (answer !== undefined || !res.headersSent) send(res, cors, 200, answer);
      } else if (path.startsWith('/rest/v1/')) {
        send(res, cors, 200, rest(req, path.slice('/rest/v1/'.length).split('/'), body, url.searchParams));
      } else if (path === '/functions/v1/delete-account' && req.method === 'POST') {
        const answer = deleteAccount(req, body);
        send(res, cors, answer.status, answer.body);
      } else {
        throw new Refusal(404, 'not_found', 'not found');
      }
    } catch (error) {
      if (!(error instanceof Refusal)) throw error;
      const answer = path.startsWith('/auth/v1/')
        ? { code: error.status, error_code: error.code, msg: error.message }
        : { code: error.code, message: error.message };
      send(res, cors, error.status, answer);
    }
  }

  const control = {
    // {autoConfirm?, rateLimit?, taken?, hang?, tokenLifetime? (seconds)}
    'POST /control/auth/config': (body) => {
      for (const k of Object.keys(defaults())) if (body[k] !== undefined) config[k] = body[k];
      if (!config.hang) for (const res of hung) res.destroy();
      return { config };
    },
    // {email, password, confirmed?, name?}: an account made directly.
    'POST /control/auth/user': (body) => {
      const user = makeUser(String(body.email).toLowerCase(), body.password, body.name ? { display_name: body.name } : {}, body.confirmed !== false);
      return { id: user.id };
    },
    'GET /control/auth/outbox': () => ({ outbox }),
    // {token}: opens a mailed link as the user's browser would; answers where it leads.
    'POST /control/auth/click': (body) => ({ link: click(body.token) }),
    // {email, password, name?}: signs in for a test and answers the session.
    'POST /control/auth/session': (body) => {
      const user = byEmail(String(body.email).toLowerCase());
      if (!user || user.password !== body.password) throw new Error('no such account');
      return issue(user);
    },
    'GET /control/auth/state': () => ({
      users: [...users.values()].map(publicUser),
      rows,
      sessions: [...sessions.values()],
    }),
  };

  return {
    control,
    serve,
    claims,
    handles: (pathname) => ['/auth/v1/', '/rest/v1/', '/functions/v1/'].some((p) => pathname.startsWith(p)),
    reset() {
      config = defaults();
      clock = () => Date.now();
      users = new Map();
      sessions = new Map();
      refreshTokens = new Map();
      mailTokens = new Map();
      codes = new Map();
      outbox = [];
      rows = { profiles: [], devices: [], user_settings: [] };
      for (const res of hung) res.destroy();
      hung.clear();
    },
    closeAll() {
      for (const res of hung) res.destroy();
      hung.clear();
    },
  };
}
