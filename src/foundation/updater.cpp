/*
 * Takes an update from manifest to installed program. check fetches the manifest, and
 * read_manifest turns it into an Update when its version outranks the running one. download
 * fetches the archive, has verify_archive hold it against the key and the versions, and puts it in
 * a Pending slot; install takes it out, verifies it again and unpacks it. auto_update_loop runs
 * these steps in that order on the thread that start creates, and installs on its first pass only.
 * The slot and the stored configuration are shared between threads, each behind its own mutex.
 */
#include "foundation/updater.h"

#include <charconv>

#include "foundation/desktop_entry.h"
#include "foundation/minisign.h"
#include "foundation/text.h"
#include "zolt/config.h"

namespace zolt::updater {

namespace {

std::mutex config_mutex;
// Empty until set_config stores a configuration. The reference leads to shared state, so callers
// hold config_mutex while they use it.
std::optional<Config>& config_slot() {
  static std::optional<Config> slot;
  return slot;
}

// One of the three numeric parts. A leading zero is refused unless the part is just "0", and
// from_chars has to consume the whole part, so "01", "1a" and a value past 64 bits all give
// nothing.
std::optional<std::uint64_t> number(std::string_view part) {
  if (part.empty() || (part.size() > 1 && part[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Keeps empty pieces: "1..2" gives "1", "" and "2", and an empty string gives one empty piece,
// which is how identifiers_ok notices a missing identifier. The pieces are views into `s` and must
// not outlive its characters.
std::vector<std::string_view> split(std::string_view s, char by) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto end = s.find(by, start);
    // For the last piece `end` is npos, and npos - start is still no less than what is left, so
    // substr stops at the end of the text.
    parts.push_back(s.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// The numeric rule is on for pre-release identifiers, where "01" is refused, and off for build
// metadata, where it passes.
bool identifiers_ok(std::string_view list, bool numeric_rule) {
  for (auto id : split(list, '.')) {
    if (id.empty() ||
        id.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") !=
            std::string_view::npos)
      return false;
    if (numeric_rule && all_digits(id) && id.size() > 1 && id[0] == '0') return false;
  }
  return true;
}

}  // namespace

Config config() {
  std::lock_guard lock(config_mutex);
  // A stored configuration replaces the compiled-in one as a whole; single fields are not merged.
  if (config_slot()) return *config_slot();
#ifdef ZOLT_DEVELOPMENT
  std::string endpoint(config::kDevUpdateEndpoint);
#else
  std::string endpoint(config::kUpdateEndpoint);
#endif
  return {std::move(endpoint), std::string(config::kUpdatePublicKey), std::string(config::kVersion),
          desktop_entry::install_root()};
}

void set_config(Config next) {
  std::lock_guard lock(config_mutex);
  config_slot() = std::move(next);
}

std::optional<Version> parse_version(std::string_view text) {
  std::string_view core = text;
  std::string_view pre;
  // Build metadata goes first because it may contain a dash itself: "1.2.3+a-b" has no
  // pre-release.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    if (!identifiers_ok(core.substr(plus + 1), false)) return std::nullopt;
    core = core.substr(0, plus);
  }
  // The first dash ends the core and later ones belong to the identifiers: "1.0.0-rc-1" has the
  // pre-release "rc-1".
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    if (!identifiers_ok(pre, true)) return std::nullopt;
    core = core.substr(0, dash);
  }
  auto parts = split(core, '.');
  if (parts.size() != 3) return std::nullopt;
  auto major = number(parts[0]), minor = number(parts[1]), patch = number(parts[2]);
  if (!major || !minor || !patch) return std::nullopt;
  return Version{*major, *minor, *patch, std::string(pre)};
}

// The three numbers decide first, then the pre-release, identifier by identifier: 1.0.0-rc.2 is
// below 1.0.0-rc.10, since "2" is shorter than "10", and both are below 1.0.0.
int compare(const Version& a, const Version& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
    if (x != y) return x < y ? -1 : 1;
  // A release ranks above its pre-releases.
  if (a.pre.empty() || b.pre.empty())
    return a.pre.empty() == b.pre.empty() ? 0 : a.pre.empty() ? 1 : -1;
  auto left = split(a.pre, '.'), right = split(b.pre, '.');
  for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
    const bool ln = all_digits(left[i]), rn = all_digits(right[i]);
    if (ln && rn) {
      // Equal-length digit strings order as numbers; shorter is smaller.
      if (left[i].size() != right[i].size()) return left[i].size() < right[i].size() ? -1 : 1;
    } else if (ln != rn) {
      return ln ? -1 : 1;  // numeric identifiers rank below others
    }
    if (int c = left[i].compare(right[i]); c != 0) return c < 0 ? -1 : 1;
  }
  // Every shared identifier was equal, so the longer list ranks higher: "alpha" is below
  // "alpha.1".
  if (left.size() == right.size()) return 0;
  return left.size() < right.size() ? -1 : 1;
}

// False when either text does not parse, so an unreadable running version makes nothing count as
// newer.
bool newer(std::string_view offered, std::string_view running) {
  auto a = parse_version(offered), b = parse_version(running);
  return a && b && compare(*a, *b) > 0;
}

std::variant<Update, NoUpdate> read_manifest(std::string_view body, std::string_view running) {
  // The last argument turns exceptions off; bad JSON comes back as a discarded value, which the
  // object test refuses.
  auto manifest = nlohmann::json::parse(body, nullptr, false);
  if (!manifest.is_object()) return NoUpdate{};
  auto version = manifest.find("version");
  auto platforms = manifest.find("platforms");
  if (version == manifest.end() || !version->is_string() || platforms == manifest.end() ||
      !platforms->is_object())
    return NoUpdate{};
  auto entry = platforms->find(kTarget);
  if (entry == platforms->end() || !entry->is_object()) return NoUpdate{};
  auto url = entry->find("url");
  auto signature = entry->find("signature");
  if (url == entry->end() || !url->is_string() || signature == entry->end() ||
      !signature->is_string())
    return NoUpdate{};
  auto decoded = text::from_base64(signature->get<std::string>());
  if (!decoded) return NoUpdate{};
  const std::string offered = version->get<std::string>();
  if (!parse_version(offered) || !newer(offered, running)) return NoUpdate{};
  Update update{offered, "", url->get<std::string>(), std::move(*decoded)};
  // Notes are optional: when missing or not a string they stay empty and the update still counts.
  if (auto notes = manifest.find("notes"); notes != manifest.end() && notes->is_string())
    update.notes = notes->get<std::string>();
  return update;
}

void Pending::put(Held held) {
  std::lock_guard lock(mutex_);
  held_ = std::move(held);
}

std::optional<Held> Pending::take() {
  std::lock_guard lock(mutex_);
  // The exchange empties the slot under the same lock, so two callers cannot both get the archive.
  // A plain move would leave the optional engaged with a moved-from value.
  return std::exchange(held_, std::nullopt);
}

void Pending::restore(Held held) {
  std::lock_guard lock(mutex_);
  if (!held_) held_ = std::move(held);
}

std::optional<std::string> Pending::version() const {
  std::lock_guard lock(mutex_);
  if (!held_) return std::nullopt;
  return held_->update.version;
}

Pending& pending() {
  static Pending slot;
  return slot;
}

CheckResult check(const Config& config, std::stop_token stop) {
  auto body = fetch(config.endpoint, kManifestCap, {}, stop);
  if (!body) {
    // A missing or refused manifest is nothing to install; every other
    // failure is a connection the user can retry.
    const auto& e = body.error();
    if (e.kind == FetchError::Kind::status && (e.status == 404 || e.status == 400))
      return NoUpdate{};
    return std::string(kUnreachable);
  }
  auto read = read_manifest(*body, config.version);
  if (auto* update = std::get_if<Update>(&read)) return std::move(*update);
  return NoUpdate{};
}

std::expected<void, std::string> verify_archive(const Config& config, const Update& update,
                                                std::string_view archive) {
  auto key = minisign::parse_public_key(config.public_key);
  if (!key) return std::unexpected(key.error());
  auto verified = minisign::verify(*key, update.signature, archive);
  if (!verified) return std::unexpected(verified.error());
  // The signed version, so an old signed archive cannot be offered as new.
  std::string signed_version;
  // Fields are split at tabs and then at spaces, and the last "version:" word wins: "timestamp:1",
  // a tab and "version:1.2.3" give "1.2.3". This runs after the signature has verified, since the
  // comment means nothing before that.
  for (auto field : split(verified->trusted_comment, '\t')) {
    for (auto word : split(field, ' '))
      if (word.starts_with("version:")) signed_version = std::string(word.substr(8));
  }
  if (signed_version.empty())
    return std::unexpected(std::string("The signature carries no version."));
  // Compared as text, not by precedence: a signed "1.2.3+a" does not match an offered "1.2.3".
  if (signed_version != update.version)
    return std::unexpected("The signed version " + signed_version + " is not the offered version " +
                           update.version + ".");
  if (!newer(signed_version, config.version))
    return std::unexpected("The signed version " + signed_version + " is not newer than " +
                           config.version + ".");
  return {};
}

std::expected<std::string, std::string> download(const Config& config, const Update& update,
                                                 Pending& slot, const Emit& emit,
                                                 std::stop_token stop) {
  auto archive = fetch(
      update.url, kArchiveCap,
      [&](const Progress& p) {
        // The total stays null when no length was announced, so the key is present in every event.
        nlohmann::json payload = {{"downloaded", p.downloaded}, {"total", nullptr}};
        if (p.total) payload["total"] = *p.total;
        if (emit) emit("zolt://update-progress", payload);
      },
      stop);
  if (!archive) return std::unexpected(archive.error().text);
  if (auto verified = verify_archive(config, update, *archive); !verified)
    return std::unexpected(verified.error());
  // Held before the ready event goes out, so a listener that reacts at once finds the archive in
  // the slot. An archive held earlier is replaced.
  slot.put({update, std::move(*archive)});
  if (emit) emit("zolt://update-ready", {{"version", update.version}});
  return update.version;
}

std::expected<void, std::string> install(const Config& config, Pending& slot) {
  // Taken out for the whole install, so the slot's mutex is not held during the slow work and a
  // second call meanwhile finds nothing to install.
  auto held = slot.take();
  if (!held) return std::unexpected(std::string(kNothingHeld));
  // Checked again: the slot is only ever filled with verified archives, and
  // this keeps it so should that change.
  auto done = verify_archive(config, held->update, held->archive);
  if (done) done = install_archive(config.root, held->update.version, held->archive);
  // The steps above only read the held update, so it is still whole when it goes back.
  if (!done) slot.restore(std::move(*held));
  return done;
}

std::filesystem::path installed_program(const Config& config) {
  return config.root / "current" / "bin" / "zolt";
}

void auto_update_loop(const LoopSources& sources, std::stop_token stop) {
  runtime::Clock& clock = *sources.clock;
  bool first = true;
  auto next = clock.now() + kFirstWait;
  while (runtime::sleep_until(clock, next, stop)) {
    // Asked anew on every pass, so a changed setting counts from the next pass on.
    if (settings::ui::auto_update(sources.read_ui())) {
      auto found = check(sources.config, stop);
      if (auto* update = std::get_if<Update>(&found)) {
        if (first && sources.emit)
          sources.emit("zolt://caption",
                       {{"kind", "notice"}, {"text", "Updating Zolt to " + update->version + "…"}});
        auto held = download(sources.config, *update, *sources.slot, sources.emit, stop);
        if (held && first) (void)install(sources.config, *sources.slot);
      }
    }
    // Cleared even when the setting was off or nothing was found, so only the pass right after the
    // start can install without being asked.
    first = false;
    next = clock.now() + kInterval;
  }
}

runtime::OwnedThread start(LoopSources sources) {
  // The lambda owns the sources because the loop takes them by reference for as long as the thread
  // runs.
  return runtime::OwnedThread("zolt-update", [sources = std::move(sources)](std::stop_token stop) {
    auto_update_loop(sources, stop);
  });
}

std::optional<std::pair<std::string, std::string>> whats_new(const settings::Cell& memory,
                                                             bool first_launch,
                                                             std::string_view version,
                                                             std::string_view notes) {
  const bool changed = memory.update([&](settings::Settings& s) {
    if (settings::ui::last_version(s.ui) == version) return false;
    s.ui["lastVersion"] = std::string(version);
    (void)settings::Settings::save(s);
    return true;
  });
  // Tested after the update, so a first launch still records its version and the next start of
  // that version shows no card.
  if (!changed || first_launch) return std::nullopt;
  std::string trimmed = text::trim_unicode(notes);
  if (trimmed.empty()) trimmed = "Improvements and fixes.";
  return std::pair{std::string(version), std::move(trimmed)};
}

}  // namespace zolt::updater
