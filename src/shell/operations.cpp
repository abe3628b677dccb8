/*
 * Decodes the JSON arguments of a shell operation against its declared list. read_operation_args
 * wraps them in a Call so that the bridge's own Args readers do the checking; read_one picks the
 * reader by type and optionality, and as_json brings the readers' different answers to one shape.
 * The values end up in a JSON object that the typed getters of OperationArgs search by key.
 */
#include "shell/operations.h"

#include <optional>

namespace zolt::shell {

namespace {

template <typename T>
constexpr bool is_optional = false;
template <typename T>
constexpr bool is_optional<std::optional<T>> = true;

// One reader's answer as JSON: absent for a missing or null optional argument.
template <typename T>
std::expected<std::optional<Json>, std::string> as_json(std::expected<T, std::string> read) {
  if (!read) return std::unexpected(std::move(read.error()));
  // Must be decided at compile time: the double dereference compiles only when the reader answers
  // an optional.
  if constexpr (is_optional<T>) {
    if (!read->has_value()) return std::optional<Json>();
    return std::optional<Json>(Json(std::move(**read)));
  } else {
    return std::optional<Json>(Json(std::move(*read)));
  }
}

std::expected<std::optional<Json>, std::string> read_one(const Args& args,
                                                         const OperationArg& arg) {
  switch (arg.type) {
    case ArgType::boolean:
      return arg.optional ? as_json(args.opt_boolean(arg.key)) : as_json(args.boolean(arg.key));
    case ArgType::f64:
      return arg.optional ? as_json(args.opt_f64(arg.key)) : as_json(args.f64(arg.key));
    case ArgType::text:
      return arg.optional ? as_json(args.opt_text(arg.key)) : as_json(args.text(arg.key));
    case ArgType::json:
      return arg.optional ? as_json(args.opt_json(arg.key)) : as_json(args.json(arg.key));
  }
  return std::optional<Json>();
}

}  // namespace

// Stops at the first argument that fails. With "width" and "height" declared and only "width"
// given, the width is stored, then the error for "height" is answered and the partial result
// dropped.
std::expected<OperationArgs, std::string> read_operation_args(
    std::string_view name, std::span<const OperationArg> declared, const Json& args) {
  Call call;
  call.name = std::string(name);
  call.args = args;
  Args reader(call);
  OperationArgs out;
  for (const OperationArg& arg : declared) {
    auto value = read_one(reader, arg);
    if (!value) return std::unexpected(std::move(value.error()));
    // An absent optional argument stores no key, which is how find later tells it from a present
    // one.
    if (*value) out.values_[std::string(arg.key)] = std::move(**value);
  }
  return out;
}

// The pointer refers into values_, so it must not outlive this object.
const Json* OperationArgs::find(std::string_view key) const {
  auto it = values_.find(key);
  return it == values_.end() ? nullptr : &*it;
}

// The readers checked every declared type: an undeclared key reads as the
// type's empty value.
bool OperationArgs::boolean(std::string_view key) const {
  const Json* v = find(key);
  return v && v->is_boolean() && v->get<bool>();
}

double OperationArgs::f64(std::string_view key) const {
  const Json* v = find(key);
  return v && v->is_number() ? v->get<double>() : 0.0;
}

std::string OperationArgs::text(std::string_view key) const {
  const Json* v = find(key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

const Json* OperationArgs::json(std::string_view key) const {
  return find(key);
}

std::string unavailable_text(std::string_view name) {
  return std::string(name) + " is not available in this shell";
}

}  // namespace zolt::shell
