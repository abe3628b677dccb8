// Release storage stand-in: serves the update manifest and archives that a
// test scripted. Nothing is served until scripted; unknown paths are 404.
const MANIFEST = '/storage/v1/object/public/releases/latest-mac.json';

export function createReleases(record) {
  // path -> { status, body (Buffer), chunked }
  let files = new Map();
  return {
    reset() {
      files = new Map();
    },
    // { files: { "<path>": { status?, text?, base64?, json?, chunked? } } }
    configure(body) {
      for (const [path, f] of Object.entries(body.files ?? {})) {
        let data = Buffer.alloc(0);
        if (f.json !== undefined) data = Buffer.from(JSON.stringify(f.json));
        else if (f.base64 !== undefined) data = Buffer.from(f.base64, 'base64');
        else if (f.text !== undefined) data = Buffer.from(f.text);
        files.set(path, { status: f.status ?? 200, data, chunked: !!f.chunked });
      }
    },
    handles(path) {
      return path === MANIFEST || path.startsWith('/releases/');
    },
    serve(req, res, path) {
      const f = files.get(path);
      record({ service: 'releases', event: 'get', data: { path } });
      if (!f) {
        res.writeHead(404, { 'content-type': 'text/plain' });
        res.end('not found');
        return;
      }
      if (f.chunked) {
        // No length announced: the body arrives in pieces.
        res.writeHead(f.status, { 'content-type': 'application/octet-stream' });
        const step = Math.max(1, Math.ceil(f.data.length / 4));
        for (let i = 0; i < f.data.length; i += step) res.write(f.data.subarray(i, i + step));
        res.end();
        return;
      }
      res.writeHead(f.status, { 'content-type': 'application/octet-stream', 'content-length': f.data.length });
      res.end(f.data);
    },
  };
}
