#!/usr/bin/env node
// Turns config/zolt.json into the compiled-in constants: a C++ header for the
// native program and a TypeScript module for the web front end, so that no
// host, key or version is written in two places; and the protocol catalogue
// into a header and a module of its own, so that no command, event or
// message name is either.
//   node tools/genconfig.mjs config/zolt.json --cpp config.h --ts config.ts \
//     --protocol-cpp protocol.h --protocol-ts protocol.ts
// A faulty configuration writes nothing and exits with 1.
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { dirname } from 'node:path';
import { catalogueCpp, catalogueTs, readCatalogue } from './catalogue.mjs';

const args = process.argv.slice(2);
const config = JSON.parse(readFileSync(args[0], 'utf8'));
const outputs = {};
for (let i = 1; i + 1 < args.length; i += 2) outputs[args[i]] = args[i + 1];

const required = (value, name) => {
  if (typeof value !== 'string' || value.length === 0) throw new Error(`config: ${name} is missing`);
  return value;
};

const c = {
  productName: required(config.productName, 'productName'),
  version: required(config.version, 'version'),
  packageVersion: required(config.packageVersion, 'packageVersion'),
  identifier: required(config.identifier, 'identifier'),
  description: required(config.description, 'description'),
  packageName: required(config.packageName, 'packageName'),
  backendUrl: required(config.backendUrl, 'backendUrl'),
  authHost: required(config.authHost, 'authHost'),
  devServerUrl: required(config.devServerUrl, 'devServerUrl'),
  devBackendUrl: required(config.devBackendUrl, 'devBackendUrl'),
  sttUrl: required(config.sttUrl, 'sttUrl'),
  // The dev server speaks the speech-to-text protocol on its own port too.
  devSttUrl: required(config.devBackendUrl, 'devBackendUrl').replace(/^http/, 'ws'),
  deepLinkScheme: required(config.deepLinkScheme, 'deepLinkScheme'),
  updateEndpoint:
    'https://' + required(config.authHost, 'authHost') +
    required(config.updater?.manifestPath, 'updater.manifestPath'),
  // Development builds fetch releases from the dev server.
  devUpdateEndpoint:
    required(config.devBackendUrl, 'devBackendUrl') +
    required(config.updater?.manifestPath, 'updater.manifestPath'),
  updatePublicKey: required(config.updater?.pubkey, 'updater.pubkey'),
  authAnonKey: required(config.authAnonKey, 'authAnonKey'),
  siteUrl: required(config.siteUrl, 'siteUrl'),
  releaseNotes: required(config.updater?.releaseNotes, 'updater.releaseNotes'),
  analyticsIngestOrigin: required(config.analytics?.ingestOrigin, 'analytics.ingestOrigin'),
  analyticsProjectKey: required(config.analytics?.projectKey, 'analytics.projectKey'),
};
if (!/^\d+\.\d+\.\d+$/.test(c.version)) throw new Error('config: version is not x.y.z');
const catalogue = readCatalogue(config);
if (c.updatePublicKey.length !== 152) throw new Error('config: updater.pubkey must be 152 characters');
if (new URL(c.analyticsIngestOrigin).origin !== c.analyticsIngestOrigin)
  throw new Error('config: analytics.ingestOrigin must be an origin (scheme and host only)');
if (!/^[a-z]{3}_[A-Za-z0-9]{44}$/.test(c.analyticsProjectKey))
  throw new Error('config: analytics.projectKey must be a three-letter prefix, "_" and 44 letters or digits');

const cppString = (s) => JSON.stringify(s); // JSON escapes are valid C++ escapes for this text
const [major, minor, patch] = c.version.split('.').map(Number);

const write = (path, text) => {
  mkdirSync(dirname(path), { recursive: true });
  let old = null;
  try { old = readFileSync(path, 'utf8'); } catch { /* first build */ }
  if (old !== text) writeFileSync(path, text);
};

if (outputs['--cpp']) {
  const lines = [
    '// Generated from config/zolt.json by tools/genconfig.mjs. Do not edit.',
    '#pragma once',
    '#include <string_view>',
    '',
    'namespace zolt::config {',
    '',
  ];
  const names = {
    productName: 'kProductName', version: 'kVersion', packageVersion: 'kPackageVersion',
    identifier: 'kIdentifier', description: 'kDescription', packageName: 'kPackageName',
    backendUrl: 'kBackendUrl', authHost: 'kAuthHost', devServerUrl: 'kDevServerUrl',
    devBackendUrl: 'kDevBackendUrl', sttUrl: 'kSttUrl', devSttUrl: 'kDevSttUrl',
    deepLinkScheme: 'kDeepLinkScheme', updateEndpoint: 'kUpdateEndpoint',
    devUpdateEndpoint: 'kDevUpdateEndpoint', updatePublicKey: 'kUpdatePublicKey',
    releaseNotes: 'kReleaseNotes', analyticsIngestOrigin: 'kAnalyticsIngestOrigin',
    authAnonKey: 'kAuthAnonKey', siteUrl: 'kSiteUrl',
  };
  for (const [key, name] of Object.entries(names)) {
    lines.push(`inline constexpr std::string_view ${name} = ${cppString(c[key])};`);
  }
  lines.push(`inline constexpr int kVersionMajor = ${major};`);
  lines.push(`inline constexpr int kVersionMinor = ${minor};`);
  lines.push(`inline constexpr int kVersionPatch = ${patch};`);
  lines.push('', '}  // namespace zolt::config', '');
  write(outputs['--cpp'], lines.join('\n'));
}

if (outputs['--ts']) {
  const lines = ['// Generated from config/zolt.json by tools/genconfig.mjs. Do not edit.'];
  for (const [key, value] of Object.entries(c)) {
    lines.push(`export const ${key} = ${JSON.stringify(value)};`);
  }
  lines.push('');
  write(outputs['--ts'], lines.join('\n'));
}

if (outputs['--protocol-cpp']) write(outputs['--protocol-cpp'], catalogueCpp(catalogue));
if (outputs['--protocol-ts']) write(outputs['--protocol-ts'], catalogueTs(catalogue));
