#pragma once
// Which windows the assistant must not see: a built-in list of application
// names, the user's own denylist and a built-in list of title keywords.
//
// The preference map (the "ui" object of the settings) is passed in by the
// caller, who reads it afresh from the settings file for every decision.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/win.h"

namespace zolt::privacy {

struct DenyEntry {
  enum class Kind { Process, Title };
  Kind kind = Kind::Title;
  std::string pattern;  // trimmed, lower-cased, never empty
  bool operator==(const DenyEntry&) const = default;
};

extern const std::array<std::string_view, 37> SENSITIVE_APPS;
extern const std::array<std::string_view, 54> SENSITIVE_TITLE_WORDS;

// (left, top, right, bottom) in global points.
using Box = std::tuple<std::int32_t, std::int32_t, std::int32_t, std::int32_t>;

// The "denylist" preference; malformed items are skipped one by one.
std::vector<DenyEntry> denylist(const nlohmann::json& ui);
// True only when "captureScope" is exactly the string "cursor".
bool cursor_scope(const nlohmann::json& ui);

std::optional<std::string> sensitive_reason(std::string_view app, std::string_view title,
                                            const std::vector<DenyEntry>& entries);
std::optional<std::string> blocked_app(const win::imp::FrontWindow& front,
                                       const nlohmann::json& ui);

// Bounds of the on-screen windows to paint black. Sensitive windows are masked
// whatever their stacking layer: a password manager kept on top is still one.
std::vector<Box> masked_windows(const nlohmann::json& ui);
// The same over a given window list; rows whose lower-cased owner equals
// `own_exe` (the lower-cased executable name, empty when unknown) are the
// program's own and never masked.
std::vector<Box> masked_windows(const std::vector<win::imp::Row>& rows,
                                const std::vector<DenyEntry>& entries, std::string_view own_exe);

std::string process_key(std::string_view text);
bool has_word(std::string_view text, std::string_view pattern);

}  // namespace zolt::privacy
