#pragma once
// The bridge between pages and the native side: one call as the shell hands it
// over, its settle-once reply, the argument readers with their exact error
// texts, and the table of named commands that dispatch runs. The shell hands
// every call that passed its checks to `dispatch_command`; the command reads
// its arguments in declared order, runs on the main thread or as an async
// task, and settles the caller's reply exactly once.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zolt::runtime {
class Executor;
}

namespace zolt::shell {

class Shell;

using Json = nlohmann::json;
using Result = std::expected<Json, std::string>;

// The caller's pending call. Copies share one settle-once state; the sink
// carries the answer back to the page (the shell moves it to the main thread).
class Reply {
 public:
  using Sink = std::function<void(Result)>;
  Reply() = default;
  explicit Reply(Sink sink);
  // Settles with `result` unless already settled; answers whether it did.
  bool settle(Result result) const;
  bool settled() const;

 private:
  struct State {
    Sink sink;
    std::atomic<bool> done{false};
  };
  std::shared_ptr<State> state_;
};

// One call as the shell hands it over.
struct Call {
  std::string name;
  Json args = Json::object();
  bool bytes_payload = false;  // the page sent raw bytes instead of JSON
  std::string window;          // label of the calling window; empty when not a window
  Shell* app = nullptr;
  Reply reply;
};

// Parameter readers with the exact argument-error texts. Each answers the
// value or the whole error text ("invalid args `key` for command `name`: ...").
class Args {
 public:
  explicit Args(const Call& call) : call_(call) {}

  std::expected<bool, std::string> boolean(std::string_view key) const;
  std::expected<double, std::string> f64(std::string_view key) const;
  std::expected<std::uint32_t, std::string> u32(std::string_view key) const;
  std::expected<std::string, std::string> text(std::string_view key) const;
  std::expected<std::uint64_t, std::string> index(std::string_view key) const;
  std::expected<Json, std::string> json(std::string_view key) const;
  std::expected<Json, std::string> object(std::string_view key) const;

  // Optional forms: a missing key or null is absent.
  std::expected<std::optional<bool>, std::string> opt_boolean(std::string_view key) const;
  std::expected<std::optional<double>, std::string> opt_f64(std::string_view key) const;
  std::expected<std::optional<std::uint32_t>, std::string> opt_u32(std::string_view key) const;
  std::expected<std::optional<std::string>, std::string> opt_text(std::string_view key) const;
  std::expected<std::optional<std::uint64_t>, std::string> opt_index(std::string_view key) const;
  std::expected<std::optional<Json>, std::string> opt_json(std::string_view key) const;
  std::expected<std::optional<Json>, std::string> opt_object(std::string_view key) const;

  // A value the command does not read from JSON but supplies itself, such as a
  // Settings record: the caller passes its own converter's verdict.
  std::string invalid(std::string_view key, std::string_view reason) const;
  // The JSON value under key, or nullptr when absent or not an object argument.
  const Json* find(std::string_view key) const;

 private:
  const Call& call_;
};

// The reason part of an argument error for value `v` and wanted-word `wanted`.
std::string wrong_type(const Json& v, std::string_view wanted);
// How an argument error describes the value it found ("integer `5`", "map", ...).
std::string describe(const Json& v);

enum class Runs { main, async };

// One command of the table. The body reads its parameters in declared order
// (returning the first error text) and answers its result.
struct Command {
  std::string name;
  Runs runs = Runs::main;
  std::function<Result(Call&)> body;
  // Window-label patterns allowed to call it ("overlay-*" style globs). Derived
  // from the views that use the command; tests may widen it for their labels.
  std::vector<std::string> callers;
};

class Table {
 public:
  // Adds or replaces a command by name.
  void add(Command command);
  // Adds `pattern` to the callers of every command in the table.
  void allow_everywhere(std::string pattern);
  const Command* find(std::string_view name) const;
  // Whether a window with `label` may call `name`. Names outside the table
  // answer true: they are declined by the dispatcher with its own text.
  bool allowed(std::string_view name, std::string_view label) const;
  std::vector<std::string> names() const;

 private:
  std::vector<Command> commands_;
};

// Dispatches one call. Answers false, without touching the reply, when the
// name is not a command of `table` (or has no body yet); the shell then fails
// the call with not_found_text. Async commands run on `executor`.
bool dispatch_command(const Table& table, Call call, runtime::Executor* executor);

// One message a page posts to the bridge, every field checked for its type.
struct Message {
  enum class Kind { invoke, shell, listen, unlisten, emit };
  Kind kind = Kind::invoke;
  std::string kind_text;
  std::string name;                   // the command, shell operation or event
  Json args = Json::object();         // invoke and shell: an object
  bool bytes = false;                 // invoke: the page sent raw bytes
  double id = 0;                      // listen and unlisten
  Json payload;                       // emit
  std::optional<std::string> target;  // emit: one window's label, or all
};

// Reads a posted message. A page controls every byte of it, so a missing or
// mistyped field answers an error text ("malformed message ...") instead of
// reaching the handlers.
std::expected<Message, std::string> read_message(const Json& msg);

std::string not_found_text(std::string_view name);
std::string not_allowed_text(std::string_view name, std::string_view label);

}  // namespace zolt::shell
