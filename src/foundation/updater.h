#pragma once
// Self-update: a signed release manifest, a download held until it is
// installed, and the background task that checks every six hours. Window
// events reach the pages through the `Emit` function the caller hands in.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "foundation/settings.h"
#include "foundation/settings_cell.h"
#include "runtime/clock.h"
#include "runtime/thread.h"

namespace zolt::updater {

inline constexpr std::string_view kTarget = "linux-x86_64";
inline constexpr std::uint64_t kManifestCap = 1ull << 20;   // 1 MiB
inline constexpr std::uint64_t kArchiveCap = 256ull << 20;  // 256 MiB
inline constexpr auto kFirstWait = std::chrono::seconds(4);
inline constexpr auto kInterval = std::chrono::hours(6);
inline constexpr std::string_view kUnreachable =
    "Couldn't reach the update server. Check your connection and try again.";
inline constexpr std::string_view kNothingHeld = "No update downloaded.";

struct Config {
  std::string endpoint;        // the manifest's address
  std::string public_key;      // base64 of the minisign public key file
  std::string version;         // the running version
  std::filesystem::path root;  // where updates are installed
};
// The configuration every caller uses: what set_config stored, else the
// compiled-in one (the dev server's address in development builds).
Config config();
// Set before the program starts (tests point it at their own server and key).
void set_config(Config config);

// --- versions

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;  // pre-release identifiers, without the "-"
  bool operator==(const Version&) const = default;
};
// "x.y.z[-pre][+build]"; nothing for anything else.
std::optional<Version> parse_version(std::string_view text);
// <0, 0 or >0 by semantic-version precedence (build metadata ignored).
int compare(const Version& a, const Version& b);
// True when `offered` is a valid version greater than `running`.
bool newer(std::string_view offered, std::string_view running);

// --- manifest

struct Update {
  std::string version;
  std::string notes;
  std::string url;
  std::string signature;  // the .minisig text, decoded
  bool operator==(const Update&) const = default;
};
struct NoUpdate {
  bool operator==(const NoUpdate&) const = default;
};
// One manifest's answer for this platform: an update, or none (bad JSON,
// no entry, not newer). An entry whose signature is not base64 counts as
// none as well.
std::variant<Update, NoUpdate> read_manifest(std::string_view body, std::string_view running);

// --- fetching

struct FetchError {
  enum class Kind { status, transport, too_large, refused };
  Kind kind;
  long status = 0;  // for Kind::status
  std::string text;
};
struct Progress {
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;  // the announced length, if any
};
// GET over HTTPS (plain HTTP only to a loopback address), at most `cap`
// bytes. `progress` is called after every chunk; a stop request ends the
// transfer as a transport error.
std::expected<std::string, FetchError> fetch(const std::string& url, std::uint64_t cap,
                                             const std::function<void(const Progress&)>& progress,
                                             std::stop_token stop = {});

// --- the held update

struct Held {
  Update update;
  std::string archive;
};
class Pending {
 public:
  void put(Held held);
  std::optional<Held> take();
  // Puts `held` back unless a newer download arrived meanwhile.
  void restore(Held held);
  // The held update's version, without taking it.
  std::optional<std::string> version() const;

 private:
  mutable std::mutex mutex_;
  std::optional<Held> held_;
};
// The program's one slot.
Pending& pending();

// Sends a window event to every page.
using Emit = std::function<void(std::string_view event, const nlohmann::json& payload)>;

// An update, no update, or the text for the dashboard.
using CheckResult = std::variant<Update, NoUpdate, std::string>;
CheckResult check(const Config& config, std::stop_token stop = {});

// Downloads, verifies and holds `update`, with progress and ready events.
// Answers the version, or why nothing is held.
std::expected<std::string, std::string> download(const Config& config, const Update& update,
                                                 Pending& slot, const Emit& emit,
                                                 std::stop_token stop = {});

// Verifies an archive against the configured key and the versions: the
// trusted comment carries "version:<v>" equal to the manifest's version and
// newer than the running one.
std::expected<void, std::string> verify_archive(const Config& config, const Update& update,
                                                std::string_view archive);

// Unpacks `archive` into <root>/versions/<version> and points <root>/current
// at it. The running program is left alone.
std::expected<void, std::string> install_archive(const std::filesystem::path& root,
                                                 std::string_view version,
                                                 std::string_view archive);
// Installs the held update; a failed install keeps it held.
std::expected<void, std::string> install(const Config& config, Pending& slot);

// The program the next start runs: <root>/current/bin/zolt.
std::filesystem::path installed_program(const Config& config);

// --- the background task

struct LoopSources {
  Config config;
  Emit emit;
  std::function<settings::UiSettings()> read_ui = settings::read_ui;
  runtime::Clock* clock = &runtime::SystemClock::instance();
  Pending* slot = &pending();
};
// Pass after pass until stopped: 4 s after start, then every 6 h after a
// pass ends. The first pass installs what it downloads; later ones hold it.
void auto_update_loop(const LoopSources& sources, std::stop_token stop);
runtime::OwnedThread start(LoopSources sources);

// --- what's new

// Compares and records "lastVersion" in the settings in memory and on disk;
// answers (version, notes) for a card after an update (never on a first
// launch). Notes are `notes` trimmed, or "Improvements and fixes.".
std::optional<std::pair<std::string, std::string>> whats_new(const settings::Cell& memory,
                                                             bool first_launch,
                                                             std::string_view version,
                                                             std::string_view notes);

}  // namespace zolt::updater
