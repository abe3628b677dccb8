// The dev server's own tests. Prints "N passed, N failed" last.
import assert from 'node:assert/strict';
import WebSocket from 'ws';
import { createHash } from 'node:crypto';
import { startDevServer } from './server.mjs';

const tests = [];
const test = (name, fn) => tests.push({ name, fn });

async function control(server, method, path, body) {
  const res = await fetch(server.url + path, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: res.status, body: await res.json() };
}

// A client that queues what it receives so a test can take frames in order.
function connect(server, path) {
  const ws = new WebSocket(server.url.replace('http', 'ws') + path);
  const frames = [];
  let wake = null;
  ws.on('message', (data, isBinary) => {
    frames.push(isBinary ? Buffer.from(data) : JSON.parse(data.toString('utf8')));
    wake?.();
  });
  ws.next = async (ms = 2000) => {
    const until = Date.now() + ms;
    while (frames.length === 0) {
      if (Date.now() > until) throw new Error('no frame arrived');
      await new Promise((resolve) => {
        wake = resolve;
        setTimeout(resolve, 50);
      });
    }
    return frames.shift();
  };
  ws.closed = new Promise((resolve) => ws.on('close', (code) => resolve(code)));
  ws.on('error', () => {});
  return new Promise((resolve, reject) => {
    ws.once('open', () => resolve(ws));
    ws.once('unexpected-response', (_req, res) => reject(new Error(`refused ${res.statusCode}`)));
    ws.once('error', reject);
  });
}

const chunk = (samples, commit) =>
  JSON.stringify({
    audio_base_64: Buffer.alloc(samples * 2).toString('base64'),
    commit,
    message_type: 'input_audio_chunk',
    sample_rate: 16000,
  });

test('listens on loopback only, on the port asked for', async (server) => {
  const res = await control(server, 'GET', '/control/state');
  assert.equal(res.status, 200);
  assert.match(server.url, /^http:\/\/127\.0\.0\.1:\d+$/);
});

test('answers a token request and records the greeting', async (server) => {
  const ws = await connect(server, '/v1/live?token=abc%26d');
  ws.send(JSON.stringify({ t: 'hello', platform: 'linux' }));
  ws.send(JSON.stringify({ t: 'stt_token' }));
  assert.deepEqual(await ws.next(), { t: 'stt_token', token: 'dev-stt-1', zeroRetention: false });
  const { body } = await control(server, 'GET', '/control/wait?service=live&event=text&count=2');
  assert.deepEqual(body.entries.map((e) => e.data.t), ['hello', 'stt_token']);
  const log = await control(server, 'GET', '/control/log?service=live&event=connect');
  assert.equal(log.body.entries[0].query.token, 'abc&d');
  ws.close();
});

test('plays the turn script: unit, audio frames, audio_end, done', async (server) => {
  const ws = await connect(server, '/v1/live?token=t');
  ws.send(JSON.stringify({ t: 'turn', id: 7, transcript: 'hi' }));
  const unit = await ws.next();
  assert.equal(unit.t, 'unit');
  assert.equal(unit.id, 7);
  let samples = 0;
  let frame = await ws.next();
  while (Buffer.isBuffer(frame)) {
    assert.equal(frame.readUInt8(0), 1);
    assert.equal(frame.readUInt32LE(1), 7);
    assert.equal(frame.readUInt16LE(5), 0);
    samples += (frame.length - 7) / 2;
    frame = await ws.next();
  }
  assert.equal(samples, 9600);
  assert.deepEqual(frame, { t: 'audio_end', id: 7, i: 0, voiced: true });
  assert.deepEqual(await ws.next(), { t: 'done', id: 7, units: 1 });
  ws.close();
});

test('sends scripted frames on cue, drops and refuses connections', async (server) => {
  const ws = await connect(server, '/v1/live?token=t');
  const fs = { t: 'fs', id: 'r1', op: 'list', path: 'Desktop' };
  const sent = await control(server, 'POST', '/control/live/send', {
    steps: [{ json: fs }, { binary: Buffer.from([1, 2, 0, 0, 0, 3, 0]).toString('base64') }],
  });
  assert.equal(sent.body.sent, 1);
  assert.deepEqual(await ws.next(), fs);
  assert.deepEqual([...(await ws.next())], [1, 2, 0, 0, 0, 3, 0]);
  await control(server, 'POST', '/control/live/drop');
  assert.equal(await ws.closed, 1006);
  await control(server, 'POST', '/control/live/config', { refuse: true });
  await assert.rejects(connect(server, '/v1/live?token=t'), /refused 503/);
});

test('speech-to-text: chunks, partials, commit and errors from the script', async (server) => {
  await control(server, 'POST', '/control/stt/script', {
    onChunk: [[{ message_type: 'partial_transcript', text: 'hel' }]],
    onCommit: [{ message_type: 'committed_transcript', text: 'hello' }, { $close: true }],
  });
  const ws = await connect(server, '/v1/speech-to-text/realtime?token=dev-stt-1');
  ws.send(chunk(640, false));
  assert.deepEqual(await ws.next(), { message_type: 'partial_transcript', text: 'hel' });
  ws.send(chunk(0, true));
  assert.deepEqual(await ws.next(), { message_type: 'committed_transcript', text: 'hello' });
  assert.equal(await ws.closed, 1000);
  const { body } = await control(server, 'GET', '/control/log?service=stt&event=chunk');
  assert.deepEqual(
    body.entries.map((e) => [e.samples, e.commit]),
    [
      [640, false],
      [0, true],
    ],
  );
  const noToken = await connect(server, '/v1/speech-to-text/realtime');
  assert.equal((await noToken.next()).message_type, 'auth_error');
  noToken.close();
});

test('speech-to-text: a commit after no audio gets its transcript without words', async (server) => {
  await control(server, 'POST', '/control/stt/script', {
    onCommit: [{ message_type: 'committed_transcript', text: 'hello' }],
  });
  for (const [sent, text] of [
    [[chunk(0, false), chunk(0, true)], ''],
    [[chunk(0, true)], ''],
    [[chunk(0, false), chunk(320, true)], 'hello'],
  ]) {
    const ws = await connect(server, '/v1/speech-to-text/realtime?token=dev-stt-1');
    for (const message of sent) ws.send(message);
    assert.deepEqual(await ws.next(), { message_type: 'committed_transcript', text });
    ws.close();
  }
});

test('a speech-to-text token can be answered late', async (server) => {
  await control(server, 'POST', '/control/live/config', { sttTokenDelayMs: 300 });
  const ws = await connect(server, '/v1/live?token=t');
  ws.send(JSON.stringify({ t: 'stt_token' }));
  ws.send(JSON.stringify({ t: 'transcribe', id: 4, pcm: '' }));
  assert.equal((await ws.next()).t, 'transcript');
  assert.equal((await ws.next()).token, 'dev-stt-1');
  ws.close();
});

test('waiting for log entries times out with 408', async (server) => {
  const res = await control(server, 'GET', '/control/wait?service=live&t=turn&timeout=100');
  assert.equal(res.status, 408);
  assert.deepEqual(res.body.entries, []);
});

test('serves only scripted releases, with or without a length', async (server) => {
  const manifest = '/storage/v1/object/public/releases/latest-mac.json';
  assert.equal((await fetch(server.url + manifest)).status, 404);
  await control(server, 'POST', '/control/releases/script', {
    files: {
      [manifest]: { json: { version: '1.0.14' } },
      '/releases/a.tar.gz': { base64: Buffer.from('archive bytes').toString('base64'), chunked: true },
      '/releases/broken': { status: 500, text: 'down' },
    },
  });
  const m = await fetch(server.url + manifest);
  assert.deepEqual(await m.json(), { version: '1.0.14' });
  const a = await fetch(server.url + '/releases/a.tar.gz');
  assert.equal(a.headers.get('content-length'), null);
  assert.equal(Buffer.from(await a.arrayBuffer()).toString(), 'archive bytes');
  assert.equal((await fetch(server.url + '/releases/broken')).status, 500);
  await control(server, 'POST', '/control/reset');
  assert.equal((await fetch(server.url + manifest)).status, 404);
});

async function api(server, method, path, { token, body, origin } = {}) {
  const headers = {};
  if (token !== undefined) headers['x-zolt-user'] = token;
  if (body !== undefined) headers['content-type'] = 'application/json';
  if (origin !== undefined) headers.origin = origin;
  const res = await fetch(server.url + path, {
    method,
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  return { status: res.status, headers: res.headers, body: text ? JSON.parse(text) : undefined };
}

test('backend: data only for an issued token, unless the check is off', async (server) => {
  await control(server, 'POST', '/control/backend/seed', { token: 'tok-a', jobs: [{ id: 'j1', task: 'Find a cafe' }] });
  for (const token of [undefined, 'tok-b', '']) {
    const res = await api(server, 'GET', '/v1/jobs', { token });
    assert.equal(res.status, 401);
    assert.deepEqual(res.body, { error: 'Sign in to Zolt first.' });
  }
  const mine = await api(server, 'GET', '/v1/jobs', { token: 'tok-a' });
  assert.deepEqual(mine.body.jobs.map((j) => j.task), ['Find a cafe']);
  const started = await api(server, 'POST', '/v1/jobs', { token: 'tok-a', body: { task: 'Plan a trip' } });
  assert.equal(started.body.job.status, 'queued');
  assert.equal((await api(server, 'POST', '/v1/jobs', { token: 'tok-a', body: { task: '  ' } })).status, 400);
  await control(server, 'POST', '/control/backend/config', { auth: false });
  const open = await api(server, 'GET', '/v1/jobs');
  assert.equal(open.status, 200);
  assert.deepEqual(open.body.jobs, []);
});

test('backend: CORS only for the page origin and loopback pages', async (server) => {
  await control(server, 'POST', '/control/backend/token', { token: 't' });
  const cases = [
    ['zoltapp://localhost', 'zoltapp://localhost'],
    ['http://127.0.0.1:5173', 'http://127.0.0.1:5173'],
    ['http://localhost:1420', 'http://localhost:1420'],
    ['https://evil.example', null],
    ['http://127.0.0.1.evil.example', null],
  ];
  for (const [origin, allowed] of cases) {
    const pre = await fetch(server.url + '/v1/jobs', {
      method: 'OPTIONS',
      headers: { origin, 'access-control-request-method': 'POST', 'access-control-request-headers': 'x-zolt-user' },
    });
    assert.equal(pre.headers.get('access-control-allow-origin'), allowed, origin);
    const res = await api(server, 'GET', '/v1/jobs', { token: 't', origin });
    assert.equal(res.headers.get('access-control-allow-origin'), allowed, origin);
  }
});

test('backend: ids are path segments, actions answer once, every request is logged', async (server) => {
  await control(server, 'POST', '/control/backend/seed', {
    token: 't',
    jobs: [
      {
        id: '../connections/gmail',
        status: 'needs_confirm',
        actions: [{ id: 'a 1', kind: 'choose_email', status: 'pending', label: 'Send', preview: '', options: [{ id: 'me&you', label: 'Me' }] }],
      },
    ],
    connections: [{ id: 'gmail', provider: 'google', available: true, connected: true, revocable: true }],
  });
  const id = encodeURIComponent('../connections/gmail');
  const wrong = await api(server, 'POST', `/v1/jobs/${id}/actions/a%201/confirm?choice=other`, { token: 't' });
  assert.equal(wrong.status, 400);
  const chosen = await api(server, 'POST', `/v1/jobs/${id}/actions/a%201/confirm?choice=me%26you`, { token: 't' });
  assert.equal(chosen.status, 200);
  const again = await api(server, 'POST', `/v1/jobs/${id}/actions/a%201/cancel`, { token: 't' });
  assert.equal(again.status, 409);
  assert.equal((await api(server, 'DELETE', `/v1/jobs/${id}`, { token: 't' })).status, 200);
  const apps = await api(server, 'GET', '/v1/connections', { token: 't' });
  assert.equal(apps.body.connections[0].connected, true);
  assert.deepEqual((await api(server, 'GET', '/v1/jobs', { token: 't' })).body.jobs, []);
  const log = await control(server, 'GET', '/control/log?service=backend');
  assert.deepEqual(
    log.body.entries.map((e) => `${e.method} ${e.path}${e.query ? '?' + e.query : ''}`),
    [
      `POST /v1/jobs/${id}/actions/a%201/confirm?choice=other`,
      `POST /v1/jobs/${id}/actions/a%201/confirm?choice=me%26you`,
      `POST /v1/jobs/${id}/actions/a%201/cancel`,
      `DELETE /v1/jobs/${id}`,
      'GET /v1/connections',
      'GET /v1/jobs',
    ],
  );
  assert.equal(log.body.entries[0].headers['x-zolt-user'], 't');
});

test('backend: a job update is pushed live; scripted failures and hangs', async (server) => {
  await control(server, 'POST', '/control/backend/seed', { token: 't', jobs: [{ id: 'j', task: 'x', updatedAt: 5 }] });
  const ws = await connect(server, '/v1/live?token=t');
  const { body } = await control(server, 'POST', '/control/backend/job', { token: 't', job: { id: 'j', status: 'done' } });
  assert.equal(body.pushed, 1);
  const frame = await ws.next();
  assert.equal(frame.t, 'job');
  assert.equal(frame.job.status, 'done');
  assert.ok(frame.job.updatedAt > 5);
  ws.close();
  await control(server, 'POST', '/control/backend/fail', { status: 502, raw: '<html>bad gateway</html>' });
  const bad = await fetch(server.url + '/v1/jobs', { headers: { 'x-zolt-user': 't' } });
  assert.equal(bad.status, 502);
  assert.equal(await bad.text(), '<html>bad gateway</html>');
  await control(server, 'POST', '/control/backend/fail', { hang: true });
  const hanging = fetch(server.url + '/v1/jobs', { headers: { 'x-zolt-user': 't' } }).then(
    () => 'answered',
    () => 'cut',
  );
  await control(server, 'GET', '/control/wait?service=backend&count=2');
  assert.deepEqual((await control(server, 'POST', '/control/backend/release')).body, { released: 1 });
  assert.equal(await hanging, 'cut');
  assert.equal((await api(server, 'GET', '/v1/jobs', { token: 't' })).status, 200);
});

// The sign-in stand-in, called as the hosted service's client library does.
async function authCall(server, method, path, body, token) {
  const res = await fetch(server.url + path, {
    method,
    redirect: 'manual',
    headers: {
      apikey: 'anon',
      'content-type': 'application/json',
      ...(token ? { authorization: `Bearer ${token}` } : {}),
    },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  return { status: res.status, body: text ? JSON.parse(text) : null, location: res.headers.get('location') };
}

const S256 = (verifier) => createHash('sha256').update(verifier).digest('base64url');

test('auth: sign-up by PKCE link: S256 checked, a code used once, the address confirmed', async (server) => {
  const verifier = 'v'.repeat(50);
  const up = await authCall(server, 'POST', '/auth/v1/signup?redirect_to=https%3A%2F%2Fzolt.app%2Fauth%2Fcallback', {
    email: 'New@Example.com',
    password: 'long enough password',
    code_challenge: S256(verifier),
    code_challenge_method: 's256',
  });
  assert.equal(up.status, 200);
  assert.equal(up.body.email_confirmed_at, null);
  assert.equal(up.body.access_token, undefined);
  const early = await authCall(server, 'POST', '/auth/v1/token?grant_type=password', { email: 'new@example.com', password: 'long enough password' });
  assert.equal(early.body.error_code, 'email_not_confirmed');
  const { outbox } = (await control(server, 'GET', '/control/auth/outbox')).body;
  assert.deepEqual(outbox.map((m) => [m.to, m.type, m.pkce]), [['new@example.com', 'signup', true]]);
  // The mailed link itself: a redirect to the callback with a code.
  const opened = await authCall(server, 'GET', `/auth/v1/verify?token=${outbox[0].token}&type=signup`);
  assert.equal(opened.status, 303);
  const code = new URL(opened.location).searchParams.get('code');
  assert.match(opened.location, /^https:\/\/zolt\.app\/auth\/callback\?code=/);
  const wrong = await authCall(server, 'POST', '/auth/v1/token?grant_type=pkce', { auth_code: code, code_verifier: 'w'.repeat(50) });
  assert.equal(wrong.body.error_code, 'bad_code_verifier');
  const good = await authCall(server, 'POST', '/auth/v1/token?grant_type=pkce', { auth_code: code, code_verifier: verifier });
  assert.equal(good.status, 200);
  assert.ok(good.body.user.email_confirmed_at);
  const again = await authCall(server, 'POST', '/auth/v1/token?grant_type=pkce', { auth_code: code, code_verifier: verifier });
  assert.equal(again.status, 404);
  // The /v1 stand-in takes the access token as its user.
  const jobs = await fetch(server.url + '/v1/jobs', { headers: { 'x-zolt-user': good.body.access_token } });
  assert.equal(jobs.status, 200);
});

test('auth: refresh tokens rotate, a reused one is refused, sign-out ends the token', async (server) => {
  await control(server, 'POST', '/control/auth/user', { email: 'a@b.co', password: 'pw-123456789' });
  const first = await authCall(server, 'POST', '/auth/v1/token?grant_type=password', { email: 'a@b.co', password: 'pw-123456789' });
  const second = await authCall(server, 'POST', '/auth/v1/token?grant_type=refresh_token', { refresh_token: first.body.refresh_token });
  assert.equal(second.status, 200);
  assert.notEqual(second.body.refresh_token, first.body.refresh_token);
  const reused = await authCall(server, 'POST', '/auth/v1/token?grant_type=refresh_token', { refresh_token: first.body.refresh_token });
  assert.equal(reused.body.error_code, 'refresh_token_already_used');
  assert.equal((await authCall(server, 'GET', '/auth/v1/user', undefined, second.body.access_token)).body.email, 'a@b.co');
  assert.equal((await authCall(server, 'POST', '/auth/v1/logout?scope=local', undefined, second.body.access_token)).status, 204);
  assert.equal((await authCall(server, 'GET', '/auth/v1/user', undefined, second.body.access_token)).status, 401);
  const forged = second.body.access_token.slice(0, -2) + 'xx';
  assert.equal((await fetch(server.url + '/v1/jobs', { headers: { 'x-zolt-user': forged } })).status, 401);
  // Short-lived tokens lapse on the stand-in too.
  await control(server, 'POST', '/control/auth/config', { tokenLifetime: 1 });
  const brief = await authCall(server, 'POST', '/auth/v1/token?grant_type=password', { email: 'a@b.co', password: 'pw-123456789' });
  await new Promise((r) => setTimeout(r, 1100));
  assert.equal((await authCall(server, 'GET', '/auth/v1/user', undefined, brief.body.access_token)).status, 401);
});

test('auth: switches, silent reset, token-hash links, tables and account deletion', async (server) => {
  const cases = [
    [{ rateLimit: true }, '/auth/v1/recover', { email: 'x@y.co' }, 429, 'over_email_send_rate_limit'],
    [{}, '/auth/v1/recover', { email: 'nobody@y.co' }, 200, undefined],
    [{ autoConfirm: true }, '/auth/v1/signup', { email: 'x@y.co', password: 'pw-123456789' }, 200, undefined],
    [{ autoConfirm: true }, '/auth/v1/signup', { email: 'x@y.co', password: 'pw-123456789' }, 422, 'user_already_exists'],
    [{ taken: true }, '/auth/v1/signup', { email: 'fresh@y.co', password: 'pw-123456789' }, 200, undefined],
  ];
  for (const [config, path, body, status, code] of cases) {
    await control(server, 'POST', '/control/auth/config', { ...{ rateLimit: false, autoConfirm: false, taken: false }, ...config });
    const answer = await authCall(server, 'POST', path, body);
    assert.equal(answer.status, status, path);
    assert.equal(answer.body?.error_code, code, path);
    if (config.taken) assert.deepEqual(answer.body.identities, []);
  }
  assert.equal((await control(server, 'GET', '/control/auth/outbox')).body.outbox.length, 0);
  await control(server, 'POST', '/control/auth/config', { autoConfirm: false, taken: false });
  await control(server, 'POST', '/control/auth/user', { email: 'r@y.co', password: 'pw-123456789' });
  await authCall(server, 'POST', '/auth/v1/recover?redirect_to=zolt%3A%2F%2Fauth%2Fcallback', { email: 'r@y.co' });
  const mailed = (await control(server, 'GET', '/control/auth/outbox')).body.outbox[0];
  assert.equal((await authCall(server, 'POST', '/auth/v1/verify', { type: 'signup', token_hash: mailed.tokenHash })).status, 403);
  const session = (await authCall(server, 'POST', '/auth/v1/verify', { type: 'recovery', token_hash: mailed.tokenHash })).body;
  const token = session.access_token;
  assert.equal((await authCall(server, 'POST', '/auth/v1/verify', { type: 'recovery', token_hash: mailed.tokenHash })).status, 403);
  // Tables: only the caller's own rows.
  await authCall(server, 'PATCH', `/rest/v1/profiles?id=eq.${session.user.id}`, { display_name: 'Rae' }, token);
  await authCall(server, 'POST', '/rest/v1/rpc/register_device', { device_label: 'Windows PC' }, token);
  const profile = await authCall(server, 'GET', `/rest/v1/profiles?select=display_name&id=eq.${session.user.id}&limit=1`, undefined, token);
  assert.deepEqual(profile.body, [{ display_name: 'Rae' }]);
  assert.equal((await authCall(server, 'GET', '/rest/v1/devices?select=*', undefined, token)).body[0].label, 'Windows PC');
  assert.equal((await authCall(server, 'GET', '/rest/v1/profiles?select=*')).status, 401);
  const refused = await authCall(server, 'POST', '/functions/v1/delete-account', { confirm: 'delete' }, token);
  assert.equal(refused.status, 400);
  const deleted = await authCall(server, 'POST', '/functions/v1/delete-account', { confirm: ' Delete My Account ' }, token);
  assert.deepEqual(deleted.body, { deleted: true });
  assert.deepEqual((await control(server, 'GET', '/control/auth/state')).body.users.map((u) => u.email), ['x@y.co']);
  // The hang switch leaves requests unanswered until it is turned off.
  await control(server, 'POST', '/control/auth/config', { hang: true });
  const hanging = authCall(server, 'POST', '/auth/v1/recover', { email: 'r@y.co' }).then(() => 'answered', () => 'cut');
  await control(server, 'GET', '/control/wait?service=auth&event=request&count=9');
  await control(server, 'POST', '/control/auth/config', { hang: false });
  assert.equal(await hanging, 'cut');
});

let passed = 0;
let failed = 0;
for (const { name, fn } of tests) {
  const server = await startDevServer({ port: 0 });
  try {
    await fn(server);
    passed += 1;
    console.log(`ok - ${name}`);
  } catch (error) {
    failed += 1;
    console.log(`not ok - ${name}\n  ${error?.stack ?? error}`);
  } finally {
    await server.close();
  }
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
