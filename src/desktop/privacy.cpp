/*
 * Decides whether a window is sensitive from its owner's name and its title, and gives a short
 * reason when it is. sensitive_reason holds the decision: blocked_app applies it to the front
 * window, and masked_windows applies it to a list of windows and collects the bounds of those that
 * match. User entries come from the settings JSON through denylist, which normalises them first.
 * Matching compares lower-cased text, so the built-in tables and the patterns have to be lower
 * case too.
 */
#include "desktop/privacy.h"
#include "foundation/text.h"

#include <glib.h>

#include <filesystem>
#include <memory>

namespace zolt::privacy {

// Compared with the whole lower-cased owner name, without process_key, so a name needs its own
// entry with and without ".exe". The array size must equal the number of entries: a spare slot
// would be an empty string and match a window whose owner name is empty.
const std::array<std::string_view, 37> SENSITIVE_APPS = {
    "1password.exe",
    "bitwarden.exe",
    "keepass.exe",
    "keepassxc.exe",
    "lastpass.exe",
    "dashlane.exe",
    "keeper.exe",
    "keeperpasswordmanager.exe",
    "enpass.exe",
    "nordpass.exe",
    "roboform.exe",
    "protonpass.exe",
    "proton pass.exe",
    "authy desktop.exe",
    "authy.exe",
    "consent.exe",
    "credentialuibroker.exe",
    "logonui.exe",
    "lockapp.exe",
    "1password",
    "1password 7",
    "1password 8",
    "bitwarden",
    "keepassxc",
    "lastpass",
    "dashlane",
    "keeper password manager",
    "enpass",
    "nordpass",
    "proton pass",
    "authy desktop",
    "keychain access",
    "passwords",
    "securityagent",
    "coreautha",
    "loginwindow",
    "screensaverengine",
};

// The first five are private-browsing markers; the rest are banking, payment
// and password pages.
const std::array<std::string_view, 54> SENSITIVE_TITLE_WORDS = {
    "inprivate",
    "incognito",
    "private browsing",
    "private window",
    "tor browser",
    "1password",
    "bitwarden",
    "lastpass",
    "dashlane",
    "keeper vault",
    "password manager",
    "nordpass",
    "online banking",
    "internet banking",
    "mobile banking",
    "paypal",
    "barclays",
    "barclaycard",
    "hsbc",
    "lloyds bank",
    "natwest",
    "santander",
    "halifax",
    "nationwide",
    "monzo",
    "revolut",
    "starling bank",
    "tsb",
    "royal bank of scotland",
    "first direct",
    "metro bank",
    "virgin money",
    "co-operative bank",
    "chase",
    "wells fargo",
    "bank of america",
    "capital one",
    "citibank",
    "american express",
    "wise.com",
    "klarna",
    "stripe dashboard",
    "coinbase",
    "binance",
    "kraken",
    "trading 212",
    "vanguard",
    "fidelity",
    "hargreaves lansdown",
    "interactive brokers",
    "robinhood",
    "venmo",
    "cash app",
    "zelle",
};

namespace {

using text::lower_full;
using text::trim_ascii;
using text::trim_unicode;

// Splits SENSITIVE_TITLE_WORDS by position: indexes 0 to 4 give the private browsing reason, 5 and
// up the other one. Adding a marker to the first group means raising this as well.
constexpr std::size_t kPrivateMarkers = 5;

struct GFree {
  void operator()(gchar* p) const { g_free(p); }
};

// Decides what counts as part of a word. Letters of any script and number characters such as "½"
// do; underscores, punctuation and combining marks do not, so they act as word boundaries.
bool is_alnum(gunichar c) {
  if (g_unichar_isalpha(c)) return true;
  switch (g_unichar_type(c)) {
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_LETTER_NUMBER:
    case G_UNICODE_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

// The character that ends just before `pos`; invalid text counts as a boundary.
bool alnum_before(std::string_view text, std::size_t pos) {
  if (pos == 0) return false;
  const char* start = text.data();
  const char* prev = g_utf8_find_prev_char(start, start + pos);
  if (prev == nullptr) return false;
  gunichar c = g_utf8_get_char_validated(prev, static_cast<gssize>(start + pos - prev));
  // GLib reports invalid or incomplete UTF-8 as the two highest values, 0xfffffffe and 0xffffffff,
  // so the comparison rejects both before the character is classified.
  return c < 0xfffffffe && is_alnum(c);
}

// Counterpart of alnum_before for the character starting at pos. The end of the text is a
// boundary.
bool alnum_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return false;
  gunichar c = g_utf8_get_char_validated(text.data() + pos, static_cast<gssize>(text.size() - pos));
  return c < 0xfffffffe && is_alnum(c);
}

// Upper-cases the first UTF-8 character and leaves the rest alone, so "my notes" becomes "My
// notes". The result can be longer than the input, since "ß" becomes "SS".
std::string upper_first(const std::string& text) {
  if (text.empty()) return text;
  const char* next = g_utf8_find_next_char(text.data(), text.data() + text.size());
  // GLib returns null when no further character starts before the end, so for a one-character text
  // the whole string is converted.
  std::size_t first = next != nullptr ? static_cast<std::size_t>(next - text.data()) : text.size();
  std::unique_ptr<gchar, GFree> up(g_utf8_strup(text.data(), static_cast<gssize>(first)));
  return std::string(up.get()) + text.substr(first);
}

// An empty result means the link could not be read; masked_windows then exempts no window as the
// program's own.
std::string own_executable_name() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return lower_full(exe.filename().string());
}

}  // namespace

// Reduces a path or file name to a bare program name, so that "C:\Apps\Notes.EXE" and "notes" both
// give "notes". Trimming and lower-casing come before the suffix test, which would miss ".EXE" or
// trailing spaces. The result can be empty, for example for a path ending in a slash.
std::string process_key(std::string_view text) {
  std::size_t slash = text.find_last_of("/\\");
  if (slash != std::string_view::npos) text = text.substr(slash + 1);
  std::string key = lower_full(trim_unicode(text));
  if (key.ends_with(".exe")) key.resize(key.size() - 4);
  return key;
}

// Finds pattern as a whole word, comparing case exactly, so callers lower-case both sides. For
// "bank" in "banking bank", the hit at 0 is followed by "i" and rejected, the search resumes at 4,
// and the hit at 8 stands between boundaries and succeeds.
bool has_word(std::string_view text, std::string_view pattern) {
  if (pattern.empty()) return false;
  std::size_t from = 0;
  while (from <= text.size()) {
    std::size_t at = text.find(pattern, from);
    if (at == std::string_view::npos) return false;
    std::size_t end = at + pattern.size();
    if (!alnum_before(text, at) && !alnum_at(text, end)) return true;
    from = end;
  }
  return false;
}

std::vector<DenyEntry> denylist(const nlohmann::json& ui) {
  std::vector<DenyEntry> entries;
  if (!ui.is_object()) return entries;
  auto list = ui.find("denylist");
  if (list == ui.end() || !list->is_array()) return entries;
  for (const auto& item : *list) {
    if (!item.is_object()) continue;
    auto pattern = item.find("pattern");
    auto kind = item.find("kind");
    if (pattern == item.end() || !pattern->is_string()) continue;
    if (kind == item.end() || !kind->is_string()) continue;
    // The is_string tests above must come first, because get_ref demands a value of that type.
    // Blank patterns are dropped after trimming, which keeps DenyEntry's promise of a non-empty
    // pattern.
    std::string text = lower_full(trim_ascii(pattern->get_ref<const std::string&>()));
    if (text.empty()) continue;
    const auto& k = kind->get_ref<const std::string&>();
    if (k == "process") {
      entries.push_back({DenyEntry::Kind::Process, std::move(text)});
    } else if (k == "title") {
      entries.push_back({DenyEntry::Kind::Title, std::move(text)});
    }
  }
  return entries;
}

bool cursor_scope(const nlohmann::json& ui) {
  if (!ui.is_object()) return false;
  auto scope = ui.find("captureScope");
  return scope != ui.end() && scope->is_string() && *scope == "cursor";
}

// The first match wins and decides the wording: built-in applications, then user entries in their
// listed order, then built-in title words. A user title entry that repeats a built-in word is
// therefore reported by its quoted pattern, not by the general phrase. No value means nothing
// matched.
std::optional<std::string> sensitive_reason(std::string_view app, std::string_view title,
                                            const std::vector<DenyEntry>& entries) {
  std::string name = lower_full(app);
  std::string heading = lower_full(title);
  std::string key = process_key(name);

  for (std::string_view known : SENSITIVE_APPS) {
    if (name == known) return "a password or security window";
  }
  for (const DenyEntry& entry : entries) {
    if (entry.kind == DenyEntry::Kind::Title) {
      // An empty key never matches, otherwise a window without an owner name would equal a pattern
      // such as ".exe", which also reduces to nothing.
      if (has_word(heading, entry.pattern)) return "\u201c" + entry.pattern + "\u201d";
    } else if (!key.empty() && key == process_key(entry.pattern)) {
      return upper_first(key);
    }
  }
  for (std::size_t i = 0; i < SENSITIVE_TITLE_WORDS.size(); ++i) {
    if (!has_word(heading, SENSITIVE_TITLE_WORDS[i])) continue;
    return i < kPrivateMarkers ? "a private browsing window"
                               : "a banking, payment or password page";
  }
  return std::nullopt;
}

// Unlike masked_windows, this makes no exception for the program's own window.
std::optional<std::string> blocked_app(const win::imp::FrontWindow& front,
                                       const nlohmann::json& ui) {
  return sensitive_reason(front.owner, front.title, denylist(ui));
}

std::vector<Box> masked_windows(const std::vector<win::imp::Row>& rows,
                                const std::vector<DenyEntry>& entries, std::string_view own_exe) {
  std::vector<Box> boxes;
  for (const win::imp::Row& row : rows) {
    // The program's own windows are skipped before any title test, so a sensitive word in one of
    // their titles does not get them masked.
    if (!own_exe.empty() && lower_full(row.owner) == own_exe) continue;
    if (sensitive_reason(row.owner, row.title, entries)) {
      boxes.emplace_back(row.left, row.top, row.right, row.bottom);
    }
  }
  return boxes;
}

// Popups are listed separately from ordinary windows, so both lists are joined before the test.
// Each popup is judged by its own owner and title, not by those of the window it belongs to. The
// denylist is parsed once for all rows.
std::vector<Box> masked_windows(const nlohmann::json& ui) {
  std::vector<DenyEntry> entries = denylist(ui);
  std::vector<win::imp::Row> rows = win::imp::rows();
  std::vector<win::imp::Row> popups = win::imp::popup_rows();
  rows.insert(rows.end(), popups.begin(), popups.end());
  return masked_windows(rows, entries, own_executable_name());
}

}  // namespace zolt::privacy
