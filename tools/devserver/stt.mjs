// The realtime speech-to-text service (/v1/speech-to-text/realtime): takes
// "input_audio_chunk" messages and answers from a script, including errors
// and silence on cue.

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function defaultSttScript() {
  return {
    // Messages sent right after the connection opens.
    onConnect: [],
    // onChunk[k]: messages sent after the k-th chunk without commit that carried audio.
    onChunk: [],
    // Messages sent after the chunk with commit true; null sends nothing at all.
    // A session that received no audio at all hears its transcripts empty.
    onCommit: [{ message_type: 'committed_transcript', text: 'hello from the dev server' }],
  };
}

// A message is sent as it is, except {"$delayMs": n} waits and {"$close": true} closes.
async function play(ws, messages) {
  for (const message of messages ?? []) {
    if (ws.readyState !== ws.OPEN) return;
    if (message.$delayMs) {
      await sleep(message.$delayMs);
    } else if (message.$close) {
      ws.close(1000);
    } else {
      ws.send(JSON.stringify(message));
    }
  }
}

// What a commit earns when no audio came: the same messages, with no words.
function unheard(messages) {
  return messages.map((m) =>
    typeof m?.message_type === 'string' && m.message_type.includes('transcript') ? { ...m, text: '' } : m,
  );
}

export function createStt(record) {
  const sockets = new Set();
  let script = defaultSttScript();

  return {
    sockets,
    configure(patch) {
      script = { ...defaultSttScript(), ...patch };
    },
    reset() {
      script = defaultSttScript();
    },
    connect(ws, query) {
      sockets.add(ws);
      record({ service: 'stt', event: 'connect', query });
      const mine = script;
      let chunks = 0;
      let heard = 0;
      let queue = Promise.resolve();
      const later = (fn) => {
        queue = queue.then(fn).catch(() => {});
      };
      if (!query.token) {
        later(() => play(ws, [{ message_type: 'auth_error', error: 'missing token' }]));
      } else {
        later(() => play(ws, mine.onConnect));
      }
      ws.on('message', (data, isBinary) => {
        if (isBinary) {
          record({ service: 'stt', event: 'binary', bytes: data.length });
          return;
        }
        let message;
        try {
          message = JSON.parse(data.toString('utf8'));
        } catch {
          record({ service: 'stt', event: 'text', raw: data.toString('utf8') });
          return;
        }
        if (message?.message_type !== 'input_audio_chunk') {
          record({ service: 'stt', event: 'text', data: message });
          return;
        }
        const bytes = Buffer.from(message.audio_base_64 ?? '', 'base64');
        record({
          service: 'stt',
          event: 'chunk',
          samples: bytes.length / 2,
          commit: message.commit,
          sampleRate: message.sample_rate,
          keys: Object.keys(message),
        });
        heard += bytes.length / 2;
        if (message.commit === true) {
          if (mine.onCommit) later(() => play(ws, heard > 0 ? mine.onCommit : unheard(mine.onCommit)));
        } else if (bytes.length > 0) {
          const reply = mine.onChunk[chunks];
          chunks += 1;
          if (reply) later(() => play(ws, reply));
        }
      });
      ws.on('close', (code) => {
        sockets.delete(ws);
        record({ service: 'stt', event: 'close', code });
      });
      ws.on('error', () => {});
    },
  };
}
