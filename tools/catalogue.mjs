// The protocol catalogue of config/zolt.json: every command with its
// parameters, mode and calling windows, every event, shell operation, live
// link message kind and analytics event. readCatalogue refuses a catalogue
// with a misspelt or repeated name; the emitters turn an accepted one into
// the C++ header and the TypeScript module that both sides name them from.

const SUPPLIED = ['app', 'window', 'state'];
const ARGUMENT_TYPES = ['bool', 'f64', 'u32', 'text', 'index', 'json', 'object', 'settings'];
const RUNS = ['main', 'async'];

const SNAKE = /^[a-z][a-z0-9]*(_[a-z0-9]+)*$/;
const LABEL = /^[a-z]+(-\*)?$/;
const EVENT = /^(zolt:\/\/)?[a-z]+(-[a-z]+)*$/;
const SHELL_OPERATION = /^(app|window|opener|drag|event):[a-z]+(_[a-z]+)*$/;
const ARGUMENT = /^([a-z]+)(\??): ([a-z0-9]+)$/;

// Names that cannot be C++ identifiers.
const CPP_KEYWORDS = new Set(
  ('alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t char16_t ' +
    'char32_t class compl concept const consteval constexpr constinit const_cast continue co_await ' +
    'co_return co_yield decltype default delete do double dynamic_cast else enum explicit export ' +
    'extern false float for friend goto if inline int long mutable namespace new noexcept not ' +
    'not_eq nullptr operator or or_eq private protected public register reinterpret_cast requires ' +
    'return short signed sizeof static static_assert static_cast struct switch template this ' +
    'thread_local throw true try typedef typeid typename union unsigned using virtual void volatile ' +
    'wchar_t while xor xor_eq').split(' '),
);

const fail = (text) => {
  throw new Error(`catalogue: ${text}`);
};

const list = (value, where) => {
  if (!Array.isArray(value)) fail(`${where} must be a list`);
  return value;
};

// A list of unique names, each matching `pattern`.
function names(value, where, pattern) {
  const seen = new Set();
  for (const name of list(value, where)) {
    if (typeof name !== 'string' || !pattern.test(name))
      fail(`${where}: ${JSON.stringify(name)} is not a valid name`);
    if (seen.has(name)) fail(`${where}: ${name} is listed twice`);
    seen.add(name);
  }
  return [...value];
}

// The identifier a name takes in the generated code; unique within `where`.
function identifiers(values, where, toIdentifier) {
  const seen = new Map();
  return values.map((value) => {
    const id = toIdentifier(value);
    if (CPP_KEYWORDS.has(id)) fail(`${where}: ${value} would be named by the keyword ${id}`);
    if (seen.has(id)) fail(`${where}: ${seen.get(id)} and ${value} would share the name ${id}`);
    seen.set(id, value);
    return { id, value };
  });
}

function readParams(command, where) {
  const params = [];
  const keys = new Set();
  for (const param of list(command.params, `${where} params`)) {
    if (typeof param !== 'string') fail(`${where}: a parameter is not text`);
    if (SUPPLIED.includes(param)) {
      if (keys.has(param)) fail(`${where}: ${param} is listed twice`);
      if (params.some((p) => p.type !== 'supplied')) fail(`${where}: ${param} must come before the arguments`);
      keys.add(param);
      params.push({ key: param, type: 'supplied', optional: false });
      continue;
    }
    const m = ARGUMENT.exec(param);
    if (!m) fail(`${where}: ${JSON.stringify(param)} is neither app, window, state nor "key: type"`);
    const [, key, optional, type] = m;
    if (!ARGUMENT_TYPES.includes(type)) fail(`${where}: ${key} has the unknown type ${type}`);
    if (keys.has(key)) fail(`${where}: ${key} is listed twice`);
    keys.add(key);
    params.push({ key, type, optional: optional === '?' });
  }
  return params;
}

/** The catalogue of `config`, checked; throws an Error naming the first fault. */
export function readCatalogue(config) {
  const c = config?.catalogue;
  if (typeof c !== 'object' || c === null) fail('missing');

  const windows = names(c.windows, 'windows', LABEL);
  const labels = (value, where) => {
    const out = names(value, where, LABEL);
    for (const label of out) if (!windows.includes(label)) fail(`${where}: ${label} is not a window`);
    return out;
  };
  const groups = new Map();
  for (const [name, members] of Object.entries(c.callerGroups ?? {})) {
    groups.set(name, labels(members, `caller group ${name}`));
  }

  const commandNames = new Set();
  const commands = list(c.commands, 'commands').map((command, i) => {
    const name = command?.name;
    // The dispatcher declines any name outside 8 to 24 bytes without comparing.
    if (typeof name !== 'string' || !SNAKE.test(name) || name.length < 8 || name.length > 24)
      fail(`command ${i + 1}: ${JSON.stringify(name)} is not a valid name`);
    if (commandNames.has(name)) fail(`command ${name} is listed twice`);
    commandNames.add(name);
    const where = `command ${name}`;
    if (!RUNS.includes(command.runs)) fail(`${where}: runs must be main or async`);
    let callers;
    if (typeof command.callers === 'string') {
      callers = groups.get(command.callers);
      if (!callers) fail(`${where}: ${command.callers} is not a caller group`);
    } else {
      callers = labels(command.callers, `${where} callers`);
    }
    return { name, runs: command.runs, params: readParams(command, where), callers };
  });
  identifiers([...commandNames], 'commands', (n) => n);

  const events = identifiers(names(c.events, 'events', EVENT), 'events', (e) =>
    e.replace(/^zolt:\/\//, '').replaceAll('-', '_'),
  );
  const shellOperations = identifiers(
    names(c.shellOperations, 'shell operations', SHELL_OPERATION),
    'shell operations',
    (op) => op.replace(':', '_'),
  );

  const link = {};
  for (const direction of ['outbound', 'inbound', 'turn', 'internal', 'units']) {
    link[direction] = names(c.link?.[direction], `link ${direction}`, SNAKE);
  }
  const linkKinds = identifiers(
    [...new Set([...link.outbound, ...link.inbound, ...link.turn, ...link.internal])],
    'link kinds',
    (k) => k,
  );
  const unitKinds = identifiers(link.units, 'link units', (k) => k);

  const analyticsNames = new Set();
  const analytics = list(c.analytics, 'analytics').map((event, i) => {
    const name = event?.name;
    if (typeof name !== 'string' || !SNAKE.test(name))
      fail(`analytics event ${i + 1}: ${JSON.stringify(name)} is not a valid name`);
    if (analyticsNames.has(name)) fail(`analytics event ${name} is listed twice`);
    analyticsNames.add(name);
    return { name, props: names(event.props, `analytics event ${name} props`, /^[a-z][a-zA-Z]*$/) };
  });
  identifiers([...analyticsNames], 'analytics', (n) => n);

  return { windows, commands, events, shellOperations, link, linkKinds, unitKinds, analytics };
}

const str = (s) => JSON.stringify(s); // JSON escapes are valid C++ and TypeScript escapes here

const CPP_KINDS = {
  app: 'app', window: 'window', state: 'state', bool: 'boolean', f64: 'f64', u32: 'u32',
  text: 'text', index: 'index', json: 'json', object: 'object', settings: 'settings',
};

/** The C++ header: names as constants, the commands as plain records. */
export function catalogueCpp(cat) {
  const out = [
    '// Generated from config/zolt.json by tools/genconfig.mjs. Do not edit.',
    '#pragma once',
    '#include <array>',
    '#include <cstdint>',
    '#include <span>',
    '#include <string_view>',
    '',
    'namespace zolt::protocol {',
    '',
    'enum class Runs : std::uint8_t { main, async };',
    '// app, window and state are supplied by the dispatcher; the others are',
    '// arguments read by key.',
    'enum class ParamKind : std::uint8_t {',
    '  app, window, state, boolean, f64, u32, text, index, json, object, settings',
    '};',
    'struct Param {',
    '  std::string_view key;',
    '  ParamKind kind;',
    '  bool optional;',
    '};',
    'struct CommandEntry {',
    '  std::string_view name;',
    '  Runs runs;',
    '  std::span<const Param> params;  // in declared order',
    '  std::span<const std::string_view> callers;  // window-label patterns',
    '};',
    '',
    'namespace detail {',
  ];
  for (const c of cat.commands) {
    if (c.params.length > 0) {
      const params = c.params.map((p) => {
        const kind = CPP_KINDS[p.type === 'supplied' ? p.key : p.type];
        return `{${str(p.key)}, ParamKind::${kind}, ${p.optional}}`;
      });
      out.push(`inline constexpr Param k_${c.name}_params[] = {${params.join(', ')}};`);
    }
    if (c.callers.length > 0)
      out.push(`inline constexpr std::string_view k_${c.name}_callers[] = {${c.callers.map(str).join(', ')}};`);
  }
  out.push('}  // namespace detail', '', 'namespace command {');
  for (const c of cat.commands) {
    const params = c.params.length > 0 ? `detail::k_${c.name}_params` : '{}';
    const callers = c.callers.length > 0 ? `detail::k_${c.name}_callers` : '{}';
    out.push(`inline constexpr CommandEntry ${c.name}{${str(c.name)}, Runs::${c.runs}, ${params}, ${callers}};`);
  }
  out.push('}  // namespace command', '');
  out.push(`inline constexpr std::array<const CommandEntry*, ${cat.commands.length}> kCommands = {`);
  out.push(...cat.commands.map((c) => `    &command::${c.name},`), '};', '');

  const names = (namespace, entries, arrays) => {
    out.push(`namespace ${namespace} {`);
    for (const { id, value } of entries) out.push(`inline constexpr std::string_view ${id} = ${str(value)};`);
    out.push(`}  // namespace ${namespace}`);
    for (const [array, values] of arrays) {
      const ids = values.map((v) => `${namespace}::${entries.find((e) => e.value === v).id}`);
      out.push(`inline constexpr std::array<std::string_view, ${ids.length}> ${array} = {${ids.join(', ')}};`);
    }
    out.push('');
  };
  names('event', cat.events, [['kEvents', cat.events.map((e) => e.value)]]);
  names('shell_op', cat.shellOperations, [['kShellOperations', cat.shellOperations.map((e) => e.value)]]);
  names('link_kind', cat.linkKinds, [
    ['kLinkOutbound', cat.link.outbound],
    ['kLinkInbound', cat.link.inbound],
    ['kTurnMessages', cat.link.turn],
    ['kLinkInternal', cat.link.internal],
  ]);
  names('unit_kind', cat.unitKinds, [['kUnitKinds', cat.link.units]]);
  const analytics = cat.analytics.map((a) => ({ id: a.name, value: a.name }));
  names('analytics_event', analytics, [['kAnalyticsEvents', cat.analytics.map((a) => a.name)]]);
  out.push('}  // namespace zolt::protocol', '');
  return out.join('\n');
}

const TS_TYPES = {
  bool: 'boolean', f64: 'number', u32: 'number', index: 'number', text: 'string', json: 'unknown',
  object: 'Record<string, unknown>', settings: 'Record<string, unknown> | unknown[]',
};

/** The TypeScript module: names as constant objects and union types. */
export function catalogueTs(cat) {
  const out = [
    '// Generated from config/zolt.json by tools/genconfig.mjs. Do not edit.',
    '',
    '/** The arguments each command reads, by key (the parameters the native side supplies are not sent). */',
    'export type CommandArgs = {',
  ];
  for (const c of cat.commands) {
    const args = c.params
      .filter((p) => p.type !== 'supplied')
      .map((p) => (p.optional ? `${p.key}?: ${TS_TYPES[p.type]} | null` : `${p.key}: ${TS_TYPES[p.type]}`));
    out.push(`  ${c.name}: ${args.length > 0 ? `{ ${args.join('; ')} }` : 'Record<string, never>'};`);
  }
  out.push('};', 'export type CommandName = keyof CommandArgs;', '');
  out.push(`export const commandNames: readonly CommandName[] = [`);
  out.push(...cat.commands.map((c) => `  ${str(c.name)},`), '];', '');
  const object = (name, entries) => {
    out.push(`export const ${name} = {`);
    out.push(...entries.map(({ id, value }) => `  ${id}: ${str(value)},`), '} as const;');
  };
  object('events', cat.events);
  out.push('export type EventName = (typeof events)[keyof typeof events];', '');
  object('shellOperations', cat.shellOperations);
  out.push('export type ShellOperation = (typeof shellOperations)[keyof typeof shellOperations];', '');
  out.push('/** Every analytics event with the properties it may carry, in order. */');
  out.push('export const analyticsEvents = {');
  out.push(...cat.analytics.map((a) => `  ${a.name}: [${a.props.map(str).join(', ')}],`), '} as const;');
  out.push('export type AnalyticsEvent = keyof typeof analyticsEvents;', '');
  return out.join('\n');
}
