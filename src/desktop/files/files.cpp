/*
 * Turns one file request into one reply and words the outcome for the user. handle picks id, op
 * and args out of the request, lets only listed ops through to run, and wraps the value or error
 * it gets back. run works out the reachable places and dispatches to the operations; for batches,
 * the *_value helpers turn the returned record into a sentence plus its changes. An op name has to
 * stand in both kOps and run, because run treats whatever is left at its end as undo.
 */
#include "desktop/files/files.h"

#include "desktop/files/files_ops.h"
#include "foundation/text.h"

namespace zolt::files {

namespace {

using text::to_utf8;
using Outcome = std::expected<json, std::string>;

std::string plural(std::size_t count) {
  return count == 1 ? "" : "s";
}

// Gives a JSON null for a missing key, so the operations receive a value either way. The null is
// static because the caller gets a reference that must outlive this call.
const json& arg(const json& args, const char* key) {
  static const json missing;
  auto it = args.find(key);
  return it != args.end() ? *it : missing;
}

json run_moves_value(const MovesOutcome& out) {
  std::string text = "Moved " + std::to_string(out.changes.done.size()) + " file" +
                     plural(out.changes.done.size()) + ".";
  if (!out.skipped.empty()) {
    text += " Skipped ";
    // Names at most five skipped files: with 7 skipped, five names appear and an ellipsis stands
    // for the other two.
    for (size_t i = 0; i < out.skipped.size() && i < 5; ++i) {
      text += (i > 0 ? ", " : "") + out.skipped[i];
    }
    if (out.skipped.size() >= 6) text += "\xE2\x80\xA6";
    text += ".";
  }
  return {{"text", text}, {"changes", changes_json(out.changes)}};
}

json file_ops_value(const OpsOutcome& out) {
  if (out.folder_error) {
    return {{"ok", false}, {"text", *out.folder_error}, {"changes", changes_json({})}};
  }
  const auto& changes = out.changes;
  std::string parts;
  if (changes.created.size() == 1) parts = "made the folder";
  if (changes.created.size() >= 2) {
    parts = "made " + std::to_string(changes.created.size()) + " folders";
  }
  if (!changes.done.empty()) {
    parts += (parts.empty() ? "" : " and ") + std::string("moved or renamed ") +
             std::to_string(changes.done.size()) + " item" + plural(changes.done.size());
  }
  bool ok = !parts.empty() && out.problems.empty();
  std::string problems;
  for (size_t i = 0; i < out.problems.size() && i < 2; ++i) {
    problems += (i > 0 ? "; " : "") + out.problems[i];
  }
  std::string text;
  if (ok) {
    text = "Done, I " + parts + ".";
  } else if (!parts.empty()) {
    text = "I " + parts + ", but " + problems + ".";
  } else {
    text = "I couldn't do that: " + (problems.empty() ? "nothing matched" : problems) + ".";
  }
  return {{"ok", ok}, {"text", text}, {"changes", changes_json(changes)}};
}

Outcome roots_value(const Places& places) {
  json roots = json::object();
  for (const auto& root : places.roots)
    roots[root.name] = to_utf8(root.path);
  // Without a reports folder the "output" key is still present and holds null.
  return json{{"roots", roots}, {"output", places.output ? json(to_utf8(*places.output)) : json()}};
}

bool moves_switched_off(const json& ui) {
  if (!ui.is_object()) return false;
  auto it = ui.find("allowFiles");
  return it != ui.end() && it->is_boolean() && !it->get<bool>();
}

// Every text in a reply is valid UTF-8, whatever bytes the request or the
// disk held; the link could not send it otherwise.
void make_text(json& value) {
  if (value.is_string()) {
    value = to_utf8(value.get_ref<const std::string&>());
  } else if (value.is_structured()) {
    // Iterating over an object yields its values, so keys are left as they are.
    for (auto& inner : value)
      make_text(inner);
  }
}

Outcome run(const std::string& op, const json& args, const json& ui) {
  // The switch is tested before any operation starts. It covers these two ops; check_moves, write
  // and undo run regardless of it.
  if ((op == "run_moves" || op == "file_ops") && moves_switched_off(ui)) {
    return std::unexpected("Moving files is switched off in Zolt's settings.");
  }
  Places where = places();
  if (op == "list") return list(where, text_or_empty(args, "folder"));
  if (op == "read") return read(where, text_or_empty(args, "path"));
  if (op == "roots") return roots_value(where);
  if (op == "write") {
    return write_report(where, text_or_empty(args, "file_name"), text_or_empty(args, "content"));
  }
  if (op == "check_moves") return check_moves(where, arg(args, "moves"));
  if (op == "run_moves") return run_moves_value(run_moves(where, arg(args, "moves")));
  if (op == "file_ops") {
    return file_ops_value(file_ops(where, text_or_empty(args, "folder"), arg(args, "ops")));
  }
  std::size_t count = undo(where, arg(args, "changes"));
  return json("Put " + std::to_string(count) + " file" + plural(count) + " back.");
}

}  // namespace

json changes_json(const FileChanges& changes) {
  json done = json::array();
  for (const auto& [from, to] : changes.done) {
    done.push_back({{"from", to_utf8(from)}, {"to", to_utf8(to)}});
  }
  json created = json::array();
  for (const auto& folder : changes.created)
    created.push_back(to_utf8(folder));
  return {{"done", done}, {"created", created}};
}

json handle(const json& request, const json& ui) {
  static const json no_args = json::object();
  json id;
  // Points into the request, or at the static empty object when "args" is absent or not an object.
  // Nothing is copied, and run can look up keys without checking the type again.
  const json* args = &no_args;
  std::string op;
  if (request.is_object()) {
    if (auto it = request.find("id"); it != request.end()) id = *it;
    if (auto it = request.find("args"); it != request.end() && it->is_object()) args = &*it;
    if (auto it = request.find("op"); it != request.end() && it->is_string()) {
      op = it->get<std::string>();
    }
  }
  static constexpr std::string_view kOps[] = {"list",        "read",      "roots",    "write",
                                              "check_moves", "run_moves", "file_ops", "undo"};
  bool known = false;
  for (auto name : kOps)
    known = known || op == name;

  Outcome outcome = known ? run(op, *args, ui) : Outcome(std::unexpected("Unknown file request."));
  // This ok says that the op produced a value. A file_ops batch with problems still gets true here
  // and carries its own false inside "value". A request without an id is answered with a null id.
  json reply = {{"t", "fs_result"}, {"id", id}, {"ok", outcome.has_value()}};
  if (outcome) {
    make_text(*outcome);
    reply["value"] = std::move(*outcome);
  } else {
    reply["error"] = to_utf8(outcome.error());
  }
  return reply;
}

}  // namespace zolt::files
