/*
 * Turns messages posted by pages into checked values and runs the commands they name. read_message
 * validates the fields of a posted message, Table finds a command and tells which window labels
 * may call it, and dispatch_command runs its body inline or as a task on the executor. Inside a
 * body, Args converts single arguments and answers either the value or a complete error text. Each
 * outcome of a body, including an exception, ends in Reply::settle, where one atomic flag shared
 * by all copies lets only the first answer through to the sink.
 */
#include "shell/bridge.h"

#include <cmath>
#include <limits>

#include "runtime/executor.h"
#include "runtime/panic.h"
#include "shell/glob.h"

namespace zolt::shell {

Reply::Reply(Sink sink) : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
}

bool Reply::settle(Result result) const {
  // The exchange picks one winner even when copies settle from different threads at once. A
  // default-constructed Reply has no state and answers false here.
  if (!state_ || state_->done.exchange(true)) return false;
  // The flag is already set at this point, so settled() can be true before the sink has run. A
  // missing sink still counts as settled.
  if (state_->sink) state_->sink(std::move(result));
  return true;
}

bool Reply::settled() const {
  return state_ && state_->done.load();
}

namespace {

std::string number_text(double d) {
  // Shortest text that reads back as the same double, as JSON writes it.
  std::string s = Json(d).dump();
  if (s.find_first_of(".eE") == std::string::npos && s != "NaN" &&
      s.find("inf") == std::string::npos)
    s += ".0";
  return s;
}

}  // namespace

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    // The JSON library keeps signed and unsigned integers as separate types; values above the
    // signed 64-bit maximum fit only this one.
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + number_text(v.get<double>()) + "`";
    case Json::value_t::string:
      // Dumping the text again as JSON adds the quotes and escapes, so a quote or line break
      // inside it stays readable in the error.
      return "string " + Json(v.get<std::string>()).dump();
    case Json::value_t::array:
    case Json::value_t::binary:
      return "sequence";
    default:
      return "map";
  }
}

std::string wrong_type(const Json& v, std::string_view wanted) {
  return "invalid type: " + describe(v) + ", expected " + std::string(wanted);
}

std::string Args::invalid(std::string_view key, std::string_view reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + call_.name +
         "`: " + std::string(reason);
}

const Json* Args::find(std::string_view key) const {
  // Arguments that are not an object read as having no keys, so a required reader reports a
  // missing key.
  if (!call_.args.is_object()) return nullptr;
  auto it = call_.args.find(key);
  return it == call_.args.end() ? nullptr : &*it;
}

namespace {

// Reads one argument by the shared rules: bytes payloads and missing keys
// first, then the type's own conversion.
template <typename T, typename Convert>
std::expected<std::optional<T>, std::string> read(const Args& args, const Call& call,
                                                  std::string_view key, bool optional,
                                                  Convert convert) {
  // Checked before anything else, so a bytes payload fails the optional readers too instead of
  // reading as absent.
  if (call.bytes_payload)
    return std::unexpected(args.invalid(key, "command " + call.name + " expected a value for key " +
                                                 std::string(key) +
                                                 " but the IPC call used a bytes payload"));
  const Json* v = args.find(key);
  // For a required argument null goes on to the converter: boolean then reports "invalid type:
  // null, expected a boolean", whereas json accepts it as a value.
  if (v == nullptr || (optional && v->is_null())) {
    if (optional) return std::optional<T>();
    return std::unexpected(
        args.invalid(key, "command " + call.name + " missing required key " + std::string(key)));
  }
  std::expected<T, std::string> converted = convert(*v);
  // Converters know only the value, so the key and the command name are added here.
  if (!converted) return std::unexpected(args.invalid(key, converted.error()));
  return std::optional<T>(std::move(*converted));
}

template <typename T>
std::expected<T, std::string> required(std::expected<std::optional<T>, std::string> r) {
  // Strips the optional layer from a read made with optional = false. Such a read answers an error
  // or a filled optional, which is why the double dereference below needs no check; a result of an
  // optional read must not be passed in.
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(**r);
}

std::expected<bool, std::string> to_bool(const Json& v) {
  if (!v.is_boolean()) return std::unexpected(wrong_type(v, "a boolean"));
  return v.get<bool>();
}

std::expected<double, std::string> to_f64(const Json& v) {
  // Integers pass as well, so 5 reads as 5.0.
  if (!v.is_number()) return std::unexpected(wrong_type(v, "f64"));
  return v.get<double>();
}

std::string out_of_range(const Json& v, std::string_view wanted) {
  // Expects an integer value. The signed and unsigned cases are read separately so that neither a
  // large nor a negative number is changed in the message.
  std::string n = v.is_number_unsigned() ? std::to_string(v.get<std::uint64_t>())
                                         : std::to_string(v.get<std::int64_t>());
  return "invalid value: integer `" + n + "`, expected " + std::string(wanted);
}

std::expected<std::uint64_t, std::string> to_unsigned(const Json& v, std::string_view wanted,
                                                      std::uint64_t max) {
  // Must come before the is_number_integer test, which is also true for unsigned values; reading
  // those as int64_t would turn 2^63 and above negative.
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > max) return std::unexpected(out_of_range(v, wanted));
    return v.get<std::uint64_t>();
  }
  if (v.is_number_integer()) {
    // The sign is tested before the cast, since -1 would become 2^64 - 1 and pass when max is the
    // full 64-bit range. With "u32", -1 answers "invalid value: integer `-1`, expected u32".
    if (v.get<std::int64_t>() < 0 || static_cast<std::uint64_t>(v.get<std::int64_t>()) > max)
      return std::unexpected(out_of_range(v, wanted));
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  }
  // Floating point ends here even when it is whole, so 5.0 is refused as a wrong type and not
  // rounded.
  return std::unexpected(wrong_type(v, wanted));
}

std::expected<std::uint32_t, std::string> to_u32(const Json& v) {
  auto r = to_unsigned(v, "u32", std::numeric_limits<std::uint32_t>::max());
  if (!r) return std::unexpected(r.error());
  // The cast loses nothing, as to_unsigned has already refused values above the 32-bit maximum.
  return static_cast<std::uint32_t>(*r);
}

std::expected<std::uint64_t, std::string> to_index(const Json& v) {
  return to_unsigned(v, "usize", std::numeric_limits<std::uint64_t>::max());
}

std::expected<std::string, std::string> to_text(const Json& v) {
  if (!v.is_string()) return std::unexpected(wrong_type(v, "a string"));
  return v.get<std::string>();
}

std::expected<Json, std::string> to_json(const Json& v) {
  return v;
}

std::expected<Json, std::string> to_object(const Json& v) {
  if (!v.is_object()) return std::unexpected(wrong_type(v, "a map"));
  return v;
}

}  // namespace

// Each use defines a pair of members over the same converter: ZOLT_ARG(u32, std::uint32_t, to_u32)
// gives Args::u32, which fails on a missing key, and Args::opt_u32, which answers an empty
// optional for a missing key or null. Both fail when a value is present but has the wrong type.
#define ZOLT_ARG(method, T, convert)                                                            \
  std::expected<T, std::string> Args::method(std::string_view key) const {                      \
    return required(read<T>(*this, call_, key, false, convert));                                \
  }                                                                                             \
  std::expected<std::optional<T>, std::string> Args::opt_##method(std::string_view key) const { \
    return read<T>(*this, call_, key, true, convert);                                           \
  }
ZOLT_ARG(boolean, bool, to_bool)
ZOLT_ARG(f64, double, to_f64)
ZOLT_ARG(u32, std::uint32_t, to_u32)
ZOLT_ARG(text, std::string, to_text)
ZOLT_ARG(index, std::uint64_t, to_index)
ZOLT_ARG(object, Json, to_object)
#undef ZOLT_ARG

// JSON takes null as a value when required; optional JSON is absent on null.
std::expected<Json, std::string> Args::json(std::string_view key) const {
  return required(read<Json>(*this, call_, key, false, to_json));
}
std::expected<std::optional<Json>, std::string> Args::opt_json(std::string_view key) const {
  return read<Json>(*this, call_, key, true, to_json);
}

void Table::add(Command command) {
  for (auto& c : commands_) {
    if (c.name == command.name) {
      // Replaces the whole entry in its old position, callers included, so patterns added earlier
      // by allow_everywhere are lost unless the new command brings them.
      c = std::move(command);
      return;
    }
  }
  commands_.push_back(std::move(command));
}

void Table::allow_everywhere(std::string pattern) {
  // Reaches only the commands present now; one added later keeps just its own callers.
  for (auto& c : commands_)
    c.callers.push_back(pattern);
}

const Command* Table::find(std::string_view name) const {
  // The pointer refers into the vector, so a later add may invalidate it or change the command
  // behind it.
  for (const auto& c : commands_)
    if (c.name == name) return &c;
  return nullptr;
}

bool Table::allowed(std::string_view name, std::string_view label) const {
  const Command* c = find(name);
  // A command without a body is treated like an unknown name, matching the test in
  // dispatch_command, so the caller gets the not-found text and not a refusal.
  if (c == nullptr || !c->body) return true;
  for (const auto& pattern : c->callers)
    if (glob_match(pattern, label)) return true;
  // A command with an empty callers list is refused for every label.
  return false;
}

std::vector<std::string> Table::names() const {
  std::vector<std::string> out;
  for (const auto& c : commands_)
    out.push_back(c.name);
  return out;
}

namespace {

std::string malformed(std::string_view kind, std::string_view field, std::string_view wanted) {
  return "malformed message " + std::string(kind) + ": `" + std::string(field) + "` must be " +
         std::string(wanted);
}

// The field `key` of `msg` when it is present and not null.
const Json* field(const Json& msg, std::string_view key) {
  auto it = msg.find(key);
  // Null counts as missing, so a null "args" leaves the default empty object and a null "target"
  // leaves the optional empty.
  return it == msg.end() || it->is_null() ? nullptr : &*it;
}

}  // namespace

std::expected<Message, std::string> read_message(const Json& msg) {
  // The object test comes first, so a message that is an array or plain text fails as malformed
  // without a field lookup.
  const Json* kind = msg.is_object() ? field(msg, "kind") : nullptr;
  if (kind == nullptr || !kind->is_string()) return std::unexpected("malformed message");
  Message m;
  m.kind_text = kind->get<std::string>();
  const std::string& k = m.kind_text;
  // The key that holds the name depends on the kind: "cmd" for invoke, "op" for shell, and "event"
  // for the other three.
  const char* name_key = "event";
  if (k == "invoke") {
    m.kind = Message::Kind::invoke;
    name_key = "cmd";
  } else if (k == "shell") {
    m.kind = Message::Kind::shell;
    name_key = "op";
  } else if (k == "listen") {
    m.kind = Message::Kind::listen;
  } else if (k == "unlisten") {
    m.kind = Message::Kind::unlisten;
  } else if (k == "emit") {
    m.kind = Message::Kind::emit;
  } else {
    // Unknown kinds stop here, so the switch below meets only the five set above.
    return std::unexpected("unknown message " + k);
  }
  const Json* name = field(msg, name_key);
  if (name == nullptr || !name->is_string()) return std::unexpected(malformed(k, name_key, "text"));
  m.name = name->get<std::string>();
  switch (m.kind) {
    case Message::Kind::invoke:
    case Message::Kind::shell:
      if (const Json* args = field(msg, "args")) {
        if (!args->is_object()) return std::unexpected(malformed(k, "args", "an object"));
        m.args = *args;
      }
      // Only invoke reads this flag; a "bytes" field in a shell message is ignored without a type
      // check.
      if (const Json* bytes = field(msg, "bytes"); bytes && m.kind == Message::Kind::invoke) {
        if (!bytes->is_boolean()) return std::unexpected(malformed(k, "bytes", "a boolean"));
        m.bytes = bytes->get<bool>();
      }
      break;
    case Message::Kind::listen:
    case Message::Kind::unlisten: {
      const Json* id = field(msg, "id");
      if (id == nullptr || !id->is_number()) return std::unexpected(malformed(k, "id", "a number"));
      m.id = id->get<double>();
      break;
    }
    case Message::Kind::emit:
      // A payload may be any JSON value, so it has no type check; when it is missing, m.payload
      // stays null.
      if (const Json* payload = field(msg, "payload")) m.payload = *payload;
      if (const Json* target = field(msg, "target")) {
        if (!target->is_string()) return std::unexpected(malformed(k, "target", "text or null"));
        m.target = target->get<std::string>();
      }
      break;
  }
  return m;
}

std::string not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

std::string not_allowed_text(std::string_view name, std::string_view label) {
  return "Command " + std::string(name) + " is not allowed from window " + std::string(label);
}

namespace {

void run_body(const Command& command, Call& call) {
  Result result;
  try {
    result = command.body(call);
  } catch (const std::exception& e) {
    // A panicking body still answers its caller; the panic is logged.
    call.reply.settle(std::unexpected(std::string(e.what())));
    // Called inside the handler, while the exception is still the current one.
    runtime::report_current_exception(std::source_location::current());
    return;
  } catch (...) {
    // A thrown value outside std::exception offers no text, so the caller gets a fixed one.
    call.reply.settle(std::unexpected(std::string("command failed")));
    runtime::report_current_exception(std::source_location::current());
    return;
  }
  call.reply.settle(std::move(result));
}

}  // namespace

// Finds the command and starts it. It does not consult Table::allowed, so the label check belongs
// before this call. True means the command was taken on, not that it succeeded: an async one may
// still be waiting to run, and failures travel through the reply.
bool dispatch_command(const Table& table, Call call, runtime::Executor* executor) {
  const Command* command = table.find(call.name);
  if (command == nullptr || !command->body) return false;
  // Without an executor an async command falls through and runs inline on the calling thread,
  // which then waits for the body.
  if (command->runs == Runs::async && executor != nullptr) {
    // The task owns a copy of the command, so a table change cannot pull the
    // body out from under it.
    executor->spawn(
        [command = *command, call = std::move(call)]() mutable { run_body(command, call); });
    return true;
  }
  run_body(*command, call);
  return true;
}

}  // namespace zolt::shell
