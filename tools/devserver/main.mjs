#!/usr/bin/env node
// Starts the dev server: node tools/devserver/main.mjs [--port N] [--quiet] [--exit-with-stdin]
// The default port is the one of "devBackendUrl" in config/zolt.json; --port 0
// picks a free one. The first line printed names the address.
import { readFileSync } from 'node:fs';
import { startDevServer } from './server.mjs';

const config = JSON.parse(readFileSync(new URL('../../config/zolt.json', import.meta.url), 'utf8'));
const args = process.argv.slice(2);
const portArg = args.indexOf('--port');
const port = portArg >= 0 ? Number(args[portArg + 1]) : Number(new URL(config.devBackendUrl).port);
if (!Number.isInteger(port) || port < 0 || port > 65535) {
  console.error('devserver: --port needs a number from 0 to 65535');
  process.exit(2);
}

// Whoever started us may stop reading our output; that must not end the server.
process.stdout.on('error', () => {});
const server = await startDevServer({ port, quiet: args.includes('--quiet') });
console.log(`devserver listening on ${server.url}`);
const stop = async () => {
  await server.close();
  process.exit(0);
};
process.on('SIGTERM', stop);
if (args.includes('--exit-with-stdin')) {
  // A test harness that dies closes our stdin; do not outlive it.
  process.stdin.on('end', stop);
  process.stdin.on('close', stop);
  process.stdin.resume();
}
process.on('SIGINT', stop);
