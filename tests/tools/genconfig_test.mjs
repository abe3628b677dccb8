// The protocol catalogue's checks: the catalogue of config/zolt.json is
// accepted with every name once; a misspelt or repeated name, an unknown
// window, group or type is refused with a text naming it, and a refused
// configuration makes the generator write nothing.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { catalogueCpp, catalogueTs, readCatalogue } from '../../tools/catalogue.mjs';

const configPath = fileURLToPath(new URL('../../config/zolt.json', import.meta.url));
const generator = fileURLToPath(new URL('../../tools/genconfig.mjs', import.meta.url));
const config = JSON.parse(readFileSync(configPath, 'utf8'));

const edited = (edit) => {
  const copy = structuredClone(config);
  edit(copy.catalogue);
  return copy;
};
const command = (c, name) => c.commands.find((x) => x.name === name);

test('the catalogue is accepted and generated once per name', () => {
  const cat = readCatalogue(config);
  assert.equal(cat.commands.length, 64);
  assert.deepEqual(
    cat.commands.filter((c) => c.runs === 'async').map((c) => c.name).sort(),
    ['check_for_update', 'end_tour', 'guide_permission', 'open_history', 'start_tour', 'tray_action'],
  );
  assert.deepEqual(command(cat, 'fix_action').params, [
    { key: 'state', type: 'supplied', optional: false },
    { key: 'index', type: 'index', optional: true },
    { key: 'action', type: 'text', optional: false },
  ]);
  assert.deepEqual(command(cat, 'permission_status').callers, ['alert', 'permhelp', 'tour', 'dashboard']);
  const cpp = catalogueCpp(cat);
  assert.match(cpp, /inline constexpr std::string_view tray_open = "zolt:\/\/tray-open";/);
  assert.match(cpp, /inline constexpr std::string_view auth_deep_link = "auth-deep-link";/);
  assert.match(cpp, /inline constexpr std::string_view window_set_size = "window:set_size";/);
  assert.match(cpp, /kCommands = \{/);
  const ts = catalogueTs(cat);
  assert.match(ts, /  drag_card: \{ dx: number; dy: number \};/);
  assert.match(ts, /  set_tour_step: \{ step\?: string \| null \};/);
  assert.match(ts, /  chip_hover: "zolt:\/\/chip-hover",/);
});

test('faults are refused with a text that names them', () => {
  const cases = [
    [(c) => (command(c, 'open_jobs').callers = ['jobs', 'jobchp']),
      'catalogue: command open_jobs callers: jobchp is not a window'],
    [(c) => (command(c, 'open_jobs').callers = 'everyone'),
      'catalogue: command open_jobs: everyone is not a caller group'],
    [(c) => (command(c, 'open_jobs').callers = 'constructor'),
      'catalogue: command open_jobs: constructor is not a caller group'],
    [(c) => c.callerGroups.permissionViews.push('tour'), 'catalogue: caller group permissionViews: tour is listed twice'],
    [(c) => c.commands.push(structuredClone(command(c, 'drag_card'))), 'catalogue: command drag_card is listed twice'],
    [(c) => (command(c, 'drag_card').name = 'drag_crd'), null],  // a new, valid name passes
    [(c) => (command(c, 'drag_card').name = 'Drag_card'), 'catalogue: command 22: "Drag_card" is not a valid name'],
    [(c) => (command(c, 'drag_card').name = 'drag'), 'catalogue: command 22: "drag" is not a valid name'],
    [(c) => (command(c, 'drag_card').runs = 'asnyc'), 'catalogue: command drag_card: runs must be main or async'],
    [(c) => (command(c, 'drag_card').params[1] = 'dx: float'), 'catalogue: command drag_card: dx has the unknown type float'],
    [(c) => (command(c, 'drag_card').params[2] = 'dx: f64'), 'catalogue: command drag_card: dx is listed twice'],
    [(c) => (command(c, 'drag_card').params[1] = 'delta_x: f64'),
      'catalogue: command drag_card: "delta_x: f64" is neither app, window, state nor "key: type"'],
    [(c) => command(c, 'drag_card').params.push('app'), 'catalogue: command drag_card: app must come before the arguments'],
    [(c) => c.events.push('zolt://caption'), 'catalogue: events: zolt://caption is listed twice'],
    [(c) => c.events.push('zolt:/captions'), 'catalogue: events: "zolt:/captions" is not a valid name'],
    [(c) => c.events.push('tray-open'), 'catalogue: events: zolt://tray-open and tray-open would share the name tray_open'],
    [(c) => c.events.push('zolt://delete'), 'catalogue: events: zolt://delete would be named by the keyword delete'],
    [(c) => c.shellOperations.push('window:show'), 'catalogue: shell operations: window:show is listed twice'],
    [(c) => c.shellOperations.push('tray:new'), 'catalogue: shell operations: "tray:new" is not a valid name'],
    [(c) => c.link.outbound.push('say'), 'catalogue: link outbound: say is listed twice'],
    [(c) => c.analytics.push({ name: 'talk_pressed', props: [] }), 'catalogue: analytics event talk_pressed is listed twice'],
    [(c) => c.analytics.push({ name: 'Talk pressed', props: [] }), 'catalogue: analytics event 11: "Talk pressed" is not a valid name'],
  ];
  for (const [edit, text] of cases) {
    const run = () => readCatalogue(edited(edit));
    if (text === null) assert.doesNotThrow(run);
    else assert.throws(run, { message: text });
  }
});

test('a refused configuration writes nothing', () => {
  const dir = mkdtempSync(join(tmpdir(), 'zolt-genconfig-'));
  try {
    const bad = join(dir, 'zolt.json');
    writeFileSync(bad, JSON.stringify(edited((c) => c.events.push('zolt://caption'))));
    const outputs = ['config.h', 'protocol.h', 'config.ts', 'protocol.ts'].map((f) => join(dir, f));
    const args = ['--cpp', outputs[0], '--protocol-cpp', outputs[1], '--ts', outputs[2], '--protocol-ts', outputs[3]];
    const run = spawnSync(process.execPath, [generator, bad, ...args], { encoding: 'utf8' });
    assert.notEqual(run.status, 0);
    assert.match(run.stderr, /catalogue: events: zolt:\/\/caption is listed twice/);
    for (const f of outputs) assert.equal(existsSync(f), false, f);

    const good = spawnSync(process.execPath, [generator, configPath, ...args], { encoding: 'utf8' });
    assert.equal(good.status, 0, good.stderr);
    for (const f of outputs) assert.equal(existsSync(f), true, f);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
