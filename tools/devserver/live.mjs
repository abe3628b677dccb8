// The backend's live WebSocket (/v1/live): answers speech-to-text token
// requests, turn requests (with a script of units, audio frames, audio_end and
// done), transcription requests, and records everything it receives.

// 24 kHz mono signed 16-bit samples of a quiet tone.
function tone(ms, hz) {
  const count = Math.round((24000 * ms) / 1000);
  const pcm = Buffer.alloc(count * 2);
  for (let i = 0; i < count; i++) {
    pcm.writeInt16LE(Math.round(6000 * Math.sin((2 * Math.PI * hz * i) / 24000)), i * 2);
  }
  return pcm;
}

// kind 1, turn u32 LE, unit u16 LE, samples.
export function audioFrame(turn, unit, pcm) {
  const head = Buffer.alloc(7);
  head.writeUInt8(1, 0);
  head.writeUInt32LE(turn >>> 0, 1);
  head.writeUInt16LE(unit, 5);
  return Buffer.concat([head, pcm]);
}

export function defaultLiveConfig() {
  return {
    // Steps played for every turn request; "$id" in a message becomes its id.
    turn: [
      { json: { t: 'unit', id: '$id', i: 0, kind: 'say', caption: 'Hello from the dev server.' } },
      { audio: { unit: 0, ms: 400, hz: 440 } },
      { json: { t: 'audio_end', id: '$id', i: 0, voiced: true } },
      { json: { t: 'done', id: '$id', units: 1 } },
    ],
    transcript: 'hello from the dev server',
    zeroRetention: false,
    // How long a speech-to-text token request waits for its answer.
    sttTokenDelayMs: 0,
    refuse: false,
  };
}

function withId(value, id) {
  if (value === '$id') return id;
  if (Array.isArray(value)) return value.map((v) => withId(v, id));
  if (value && typeof value === 'object') {
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, withId(v, id)]));
  }
  return value;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Sends one scripted frame: {json}, {text}, {binary: base64}, {audio}, {delayMs} or {drop}.
export async function sendStep(ws, step, id) {
  if (ws.readyState !== ws.OPEN) return;
  if (step.delayMs) await sleep(step.delayMs);
  if (step.json) ws.send(JSON.stringify(withId(step.json, id)));
  if (typeof step.text === 'string') ws.send(step.text);
  if (typeof step.binary === 'string') ws.send(Buffer.from(step.binary, 'base64'));
  if (step.audio) {
    const { unit = 0, ms = 400, hz = 440, chunkMs = 100 } = step.audio;
    const pcm = tone(ms, hz);
    const chunk = Math.max(2, Math.round((24000 * chunkMs) / 1000) * 2);
    for (let at = 0; at < pcm.length; at += chunk) {
      ws.send(audioFrame(id, unit, pcm.subarray(at, at + chunk)));
    }
  }
  if (step.drop) ws.terminate();
}

export function createLive(record) {
  const sockets = new Set();
  let config = defaultLiveConfig();
  let tokens = 0;

  async function onText(ws, text) {
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      record({ service: 'live', event: 'text', raw: text });
      return;
    }
    // The raw text shows the sender's member order; big turn requests keep only the value.
    record({ service: 'live', event: 'text', data: message, raw: text.length <= 4096 ? text : undefined });
    if (!message || typeof message !== 'object') return;
    const id = Number.isInteger(message.id) ? message.id : 0;
    if (message.t === 'stt_token') {
      tokens += 1;
      const token = `dev-stt-${tokens}`;
      if (config.sttTokenDelayMs) await sleep(config.sttTokenDelayMs);
      if (ws.readyState !== ws.OPEN) return;
      ws.send(JSON.stringify({ t: 'stt_token', token, zeroRetention: config.zeroRetention }));
    } else if (message.t === 'turn') {
      for (const step of config.turn) await sendStep(ws, step, id);
    } else if (message.t === 'transcribe') {
      ws.send(JSON.stringify({ t: 'transcript', id, text: config.transcript }));
    }
  }

  return {
    sockets,
    accepts: () => !config.refuse,
    configure(patch) {
      config = { ...config, ...patch };
    },
    reset() {
      config = defaultLiveConfig();
      tokens = 0;
    },
    connect(ws, query) {
      sockets.add(ws);
      ws.stalled = false;
      record({ service: 'live', event: 'connect', query });
      ws.on('message', (data, isBinary) => {
        if (ws.stalled) return;
        if (isBinary) {
          record({ service: 'live', event: 'binary', bytes: data.length });
        } else {
          onText(ws, data.toString('utf8')).catch(() => {});
        }
      });
      ws.on('close', () => {
        sockets.delete(ws);
        record({ service: 'live', event: 'close' });
      });
      ws.on('error', () => {});
    },
    // Plays steps to every open connection, in order.
    async send(steps) {
      for (const ws of sockets) {
        for (const step of steps) await sendStep(ws, step, step.id ?? 0);
      }
      return sockets.size;
    },
    // Cuts every connection without a close frame.
    drop() {
      const n = sockets.size;
      for (const ws of sockets) ws.terminate();
      return n;
    },
    // Goes silent without closing: no reads, no pongs, no answers.
    stall() {
      for (const ws of sockets) {
        ws.stalled = true;
        ws.pause();
      }
      return sockets.size;
    },
  };
}
