// The updater against the dev server, with keys and signatures made by the
// minisign tool at test time: what is held, what is refused, how archives
// install and how the background task behaves on a manual clock.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "foundation/text.h"
#include "foundation/updater.h"
#include "support/devserver.h"
#include "support/temp_dir.h"

namespace zolt::updater {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::read_file;
using testing::write_file;

// The same path is used twice: SetUp appends it to the server URL as the updater's endpoint, and
// offer() registers the manifest under it. If the two differed, check() would meet a 404.
constexpr const char* kManifest = "/storage/v1/object/public/releases/latest-mac.json";

// Returns void because ASSERT_EQ needs it. A failed command ends only this function, so the caller
// runs on and the test is marked as failed.
void sh(const std::string& command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The two paths name files that the minisign tool reads and writes, while config_text is what the
// updater's configuration receives.
struct Keys {
  fs::path pub, sec;
  std::string config_text;  // base64 of the public key file
};
// `name` keeps several key pairs apart in one directory, as when "other" is made beside "release".
// -W leaves the secret key without a password, so no step waits for input.
Keys make_keys(const fs::path& dir, const std::string& name) {
  Keys k{dir / (name + ".pub"), dir / (name + ".key"), ""};
  sh("minisign -G -W -p " + k.pub.string() + " -s " + k.sec.string() + " >/dev/null");
  k.config_text = text::base64(read_file(k.pub));
  return k;
}

// The .minisig text of `data`, signed with `keys`.
std::string sign(const Keys& keys, const fs::path& dir, const std::string& data,
                 const std::string& trusted, bool legacy = false) {
  // Each call reuses these two file names. That works because the signature text is returned
  // before the next call overwrites it.
  const fs::path file = dir / "to-sign", sig = dir / "to-sign.minisig";
  write_file(file, data);
  // -l asks for the legacy format, which signs the data itself instead of its hash. `trusted` sits
  // inside single quotes in the shell command, so it must not contain one.
  sh("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + keys.sec.string() + " -m " +
     file.string() + " -x " + sig.string() + " -t '" + trusted + "' >/dev/null");
  return read_file(sig);
}

// The type and link together choose the entry: AE_IFLNK with a link is a symlink, AE_IFREG with a
// link is a hard link, and AE_IFREG without one is a plain file carrying `data`.
struct Item {
  std::string path;
  unsigned type = AE_IFREG;
  unsigned mode = 0644;
  std::string data;
  std::string link;  // symlink target or hard-link source
};
// A tar.gz of `items`, written with libarchive.
std::string tar_gz(const std::vector<Item>& items) {
  // libarchive writes straight into this 8 MiB buffer, so it must not be resized until the archive
  // is closed. The compressed result has to fit in it.
  std::string out(8u << 20, '\0');
  std::size_t used = 0;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_memory(a, out.data(), out.size(), &used);
  for (const auto& it : items) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, it.path.c_str());
    archive_entry_set_filetype(e, it.type);
    archive_entry_set_perm(e, it.mode);
    if (it.type == AE_IFLNK) archive_entry_set_symlink(e, it.link.c_str());
    // Tar has no file type of its own for this in libarchive's API: a hard link is a regular entry
    // with a link target set.
    if (it.type == AE_IFREG && !it.link.empty()) archive_entry_set_hardlink(e, it.link.c_str());
    // The header goes out before the data and states how many bytes follow, so directories and
    // links must announce 0.
    archive_entry_set_size(
        e, it.type == AE_IFREG && it.link.empty() ? static_cast<la_int64_t>(it.data.size()) : 0);
    archive_write_header(a, e);
    if (!it.data.empty()) archive_write_data(a, it.data.data(), it.data.size());
    archive_entry_free(e);
  }
  // Closing flushes what gzip still holds and brings `used` to its final value, so the buffer may
  // be cut to size only afterwards.
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}
// The script ignores its arguments, so running it with --version prints "ZOLT 1.0.14" for version
// 1.0.14. The "wrong --version" case below packs one that prints another number.
Item program_printing(const std::string& version) {
  return {"bin/zolt", AE_IFREG, 0755, "#!/bin/sh\necho 'ZOLT " + version + "'\n", ""};
}
std::string good_archive(const std::string& version) {
  return tar_gz({{"bin", AE_IFDIR, 0755, "", ""},
                 program_printing(version),
                 {"share/notes.txt", AE_IFREG, 0600, "notes", ""}});
}

// GoogleTest builds a new fixture for each test, so keys, server, root and slot start fresh. The
// tests follow one path: offer() publishes, checked() finds the update, download() fills `slot`
// and install() empties it.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    keys = make_keys(dir.path(), "release");
    // The running version is 1.0.13, which makes 1.0.14 an update and 1.0.12 an old release in the
    // tests below.
    config = {server.url() + kManifest, keys.config_text, "1.0.13", dir / "data" / "zolt"};
    fs::create_directories(config.root);
    // install_archive refuses a root that other users can write into, so the mode is set outright
    // and does not depend on the umask.
    chmod(config.root.c_str(), 0700);
  }
  // Serves `archive` at /releases/<name> and a manifest that offers it.
  void offer(const std::string& version, const std::string& archive, const std::string& signature,
             bool chunked = false, const std::string& name = "zolt.tar.gz") {
    // Archive bytes travel as base64 because JSON strings cannot hold arbitrary binary. The
    // signature is encoded for another reason: the manifest carries the .minisig text in that
    // form, so callers pass it raw.
    Json files = {{kManifest,
                   {{"json",
                     {{"version", version},
                      {"notes", "Fresh"},
                      {"platforms",
                       {{"linux-x86_64",
                         {{"url", server.url() + "/releases/" + name},
                          {"signature", text::base64(signature)}}}}}}}}},
                  {"/releases/" + name, {{"base64", text::base64(archive)}, {"chunked", chunked}}}};
    ASSERT_EQ(server.post("/control/releases/script", {{"files", files}}).status, 200);
  }
  // ASSERT cannot be used in a function that returns a value, so a wrong result is recorded with
  // EXPECT and an empty Update is returned instead of letting std::get throw.
  Update checked() {
    auto found = check(config);
    EXPECT_TRUE(std::holds_alternative<Update>(found));
    return std::holds_alternative<Update>(found) ? std::get<Update>(found) : Update{};
  }

  testing::TempDir dir;
  testing::DevServer server;
  Keys keys;
  Config config;
  Pending slot;
  std::vector<std::pair<std::string, Json>> events;
  // Appends without a lock, which is enough while download() runs on the test's own thread. The
  // loop test swaps in a locked version.
  Emit emit = [this](std::string_view event, const Json& payload) {
    events.emplace_back(std::string(event), payload);
  };
};

TEST_F(UpdaterTest, GoodArchiveIsHeldThenInstalled) {
  const std::string archive = good_archive("1.0.14");
  offer("1.0.14", archive, sign(keys, dir.path(), archive, "version:1.0.14"));
  Update update = checked();
  EXPECT_EQ(update.notes, "Fresh");
  auto held = download(config, update, slot, emit);
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ(*held, "1.0.14");
  ASSERT_GE(events.size(), 2u);
  // Stops one short of the end because the last event is the ready notice: with three events, 0
  // and 1 must be progress.
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].first, "zolt://update-progress");
    EXPECT_EQ(events[i].second["total"], archive.size());
  }
  // The last progress event comes just before the ready notice and must report the full size. The
  // check for two events above keeps this index in range.
  EXPECT_EQ(events[events.size() - 2].second["downloaded"], archive.size());
  EXPECT_EQ(events.back(),
            (std::pair<std::string, Json>{"zolt://update-ready", {{"version", "1.0.14"}}}));
  EXPECT_EQ(slot.version(), "1.0.14");

  ASSERT_TRUE(install(config, slot));
  EXPECT_EQ(fs::read_symlink(config.root / "current"), "versions/1.0.14");
  EXPECT_TRUE(fs::exists(installed_program(config)));
  // good_archive stores notes.txt as 0600, yet the installed file must be 0644, so the archived
  // mode is not simply carried over.
  EXPECT_EQ(
      fs::status(config.root / "current" / "share" / "notes.txt").permissions() & fs::perms::all,
      fs::perms(0644));
  // A successful install uses up the held update, so a second call finds nothing.
  EXPECT_EQ(install(config, slot), std::unexpected(std::string(kNothingHeld)));
}

TEST_F(UpdaterTest, NothingIsHeldWhenTheSignatureOrVersionIsWrong) {
  const Keys other = make_keys(dir.path(), "other");
  const std::string archive = good_archive("1.0.14");
  std::string flipped = archive;
  // Flipping one bit keeps the length the same, so only the signature check can notice the change.
  flipped[flipped.size() / 2] ^= 1;
  std::string edited = sign(keys, dir.path(), archive, "version:1.0.14");
  // "version:1.0.14" is 14 characters long. The archive's own signature stays intact here; what
  // breaks is the separate signature over the trusted comment.
  edited.replace(edited.find("version:1.0.14"), 14, "version:1.0.99");
  struct Case {
    const char* name;
    std::string offered_version;
    std::string served;
    std::string signature;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"flipped byte", "1.0.14", flipped, sign(keys, dir.path(), archive, "version:1.0.14"),
       "does not match its signature"},
      {"another key", "1.0.14", archive, sign(other, dir.path(), archive, "version:1.0.14"),
       "another key"},
      {"edited trusted comment", "1.0.14", archive, edited, "trusted comment"},
      {"legacy signature", "1.0.14", archive,
       sign(keys, dir.path(), archive, "version:1.0.14", true), "legacy"},
      {"mismatched version", "1.0.14", archive, sign(keys, dir.path(), archive, "version:1.0.15"),
       "not the offered version"},
      {"no version", "1.0.14", archive, sign(keys, dir.path(), archive, "timestamp:1"),
       "no version"},
  };
  // The slot is shared by all cases and never cleared, so an update wrongly held by one would also
  // show in the next.
  for (const auto& c : cases) {
    events.clear();
    offer(c.offered_version, c.served, c.signature);
    auto held = download(config, checked(), slot, emit);
    ASSERT_FALSE(held) << c.name;
    EXPECT_NE(held.error().find(c.reason), std::string::npos) << c.name << ": " << held.error();
    EXPECT_EQ(slot.version(), std::nullopt) << c.name;
    for (const auto& [event, payload] : events)
      EXPECT_NE(event, "zolt://update-ready") << c.name;
  }
  // An old signed archive offered again: its signed version is not newer.
  const std::string old = good_archive("1.0.12");
  // Built by hand and passed straight to download(), without check(), so download() itself must
  // compare the signed 1.0.12 with the running 1.0.13.
  Update replay{"1.0.12", "", server.url() + "/releases/old",
                sign(keys, dir.path(), old, "version:1.0.12")};
  offer("1.0.12", old, replay.signature, false, "old");
  auto held = download(config, replay, slot, emit);
  ASSERT_FALSE(held);
  EXPECT_NE(held.error().find("not newer"), std::string::npos) << held.error();
  EXPECT_EQ(slot.version(), std::nullopt);
}

TEST_F(UpdaterTest, ServerAnswersAndCaps) {
  // The reset removes the previous case's file, so a null `file` really leaves nothing at the
  // manifest path.
  auto script = [&](Json file) {
    server.post("/control/reset");
    if (!file.is_null()) server.post("/control/releases/script", {{"files", {{kManifest, file}}}});
  };
  struct Case {
    const char* name;
    Json file;  // null: nothing served (404)
    bool unreachable;
  };
  const std::vector<Case> cases = {
      {"404", nullptr, false},
      {"400", {{"status", 400}, {"text", "bad"}}, false},
      {"bad JSON", {{"text", "{not json"}}, false},
      {"no entry", {{"json", {{"version", "1.0.14"}, {"platforms", Json::object()}}}}, false},
      {"500", {{"status", 500}, {"text", "down"}}, true},
      {"503", {{"status", 503}, {"text", "busy"}}, true},
  };
  for (const auto& c : cases) {
    script(c.file);
    auto found = check(config);
    // Server errors (5xx) count as unreachable, while 4xx answers and unusable manifests mean
    // there is no update.
    if (c.unreachable)
      EXPECT_EQ(found, CheckResult(std::string(kUnreachable))) << c.name;
    else
      EXPECT_TRUE(std::holds_alternative<NoUpdate>(found)) << c.name;
  }
  // Nobody listening, and plain HTTP to another host: the connection sentence.
  Config closed = config;
  closed.endpoint = "http://127.0.0.1:1/x.json";
  EXPECT_EQ(check(closed), CheckResult(std::string(kUnreachable)));
  closed.endpoint = "http://example.invalid/x.json";
  EXPECT_EQ(check(closed), CheckResult(std::string(kUnreachable)));

  // Over the cap, with and without an announced length.
  for (bool chunked : {false, true}) {
    // The body is 2000 bytes against a cap of 1000. When chunked there is no length to go by, so
    // the excess shows only as bytes arrive.
    server.post(
        "/control/releases/script",
        {{"files", {{"/releases/big", {{"text", std::string(2000, 'x')}, {"chunked", chunked}}}}}});
    auto body = fetch(server.url() + "/releases/big", 1000, {});
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().kind, FetchError::Kind::too_large) << chunked;
  }
}

TEST_F(UpdaterTest, NoLengthGivesTotalNull) {
  const std::string archive = good_archive("1.0.14");
  offer("1.0.14", archive, sign(keys, dir.path(), archive, "version:1.0.14"), true);
  ASSERT_TRUE(download(config, checked(), slot, emit));
  ASSERT_GE(events.size(), 2u);
  for (std::size_t i = 0; i + 1 < events.size(); ++i)
    EXPECT_TRUE(events[i].second["total"].is_null());
  EXPECT_EQ(events[events.size() - 2].second["downloaded"], archive.size());
}

TEST_F(UpdaterTest, BadArchivesFailAndKeepTheUpdateHeld) {
  // Installs a working 1.0.10 first, so each failed install can be seen to leave `current` where
  // it was.
  ASSERT_TRUE(install_archive(config.root, "1.0.10", good_archive("1.0.10")));
  std::vector<Item> many;
  // The <= is deliberate: d0 to d10000 makes 10001 entries, one over the limit.
  for (int i = 0; i <= 10'000; ++i)
    many.push_back({"d" + std::to_string(i), AE_IFDIR, 0755, "", ""});
  struct Case {
    const char* name;
    std::vector<Item> items;
    std::string reason;
  };
  const Item prog = program_printing("1.0.14");
  const std::vector<Case> cases = {
      {"..", {prog, {"bin/../../evil", AE_IFREG, 0644, "x", ""}}, "\"..\""},
      {"absolute path", {prog, {"/tmp/evil", AE_IFREG, 0644, "x", ""}}, "Absolute path"},
      {"symlink", {prog, {"bin/link", AE_IFLNK, 0777, "", "/etc/passwd"}}, "Not a plain file"},
      {"hardlink", {prog, {"bin/hard", AE_IFREG, 0644, "", "bin/zolt"}}, "Hard link"},
      {"device", {prog, {"bin/dev", AE_IFCHR, 0644, "", ""}}, "Not a plain file"},
      {"setuid", {{"bin/zolt", AE_IFREG, 04755, prog.data, ""}}, "Set-id"},
      {"wrong --version", {program_printing("1.0.99")}, "--version printed"},
      {"too many entries", many, "more than 10000 entries"},
  };
  for (const auto& c : cases) {
    const std::string archive = tar_gz(c.items);
    // Puts the archive in the slot directly, skipping download(). The signature is genuine, so the
    // refusal comes from the archive's contents.
    slot.put({{"1.0.14", "", "", sign(keys, dir.path(), archive, "version:1.0.14")}, archive});
    auto installed = install(config, slot);
    ASSERT_FALSE(installed) << c.name;
    EXPECT_NE(installed.error().find(c.reason), std::string::npos)
        << c.name << ": " << installed.error();
    EXPECT_EQ(fs::read_symlink(config.root / "current"), "versions/1.0.10") << c.name;
    // A failed install must leave the update held. The take() below then empties the slot for the
    // next case.
    EXPECT_EQ(slot.version(), "1.0.14") << c.name;
    EXPECT_FALSE(fs::exists("/tmp/evil")) << c.name;
    (void)slot.take();
  }
  // Leftovers of failed installs are gone.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(config.root))
    names.push_back(e.path().filename());
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"current", "versions"}));

  // A root others can write into is refused.
  chmod(config.root.c_str(), 0777);
  EXPECT_NE(
      install_archive(config.root, "1.0.14", good_archive("1.0.14")).error().find("other users"),
      std::string::npos);
}

TEST_F(UpdaterTest, LoopInstallsOnItsFirstPassAndHoldsLater) {
  // The loop thread uses these locals by reference, so they are declared before `loop` and outlive
  // it.
  runtime::ManualClock clock;
  std::mutex m;
  Json ui = Json::object();
  std::atomic<int> passes = 0;
  LoopSources sources{config, emit,
                      [&] {
                        std::lock_guard lock(m);
                        // Counts reads of the settings, which tells pass() that the loop has woken
                        // up. It rises even when updates are switched off.
                        ++passes;
                        return ui;
                      },
                      &clock, &slot};
  std::mutex events_mutex;
  sources.emit = [&](std::string_view event, const Json& payload) {
    std::lock_guard lock(events_mutex);
    events.emplace_back(std::string(event), payload);
  };
  const std::string v14 = good_archive("1.0.14");
  offer("1.0.14", v14, sign(keys, dir.path(), v14, "version:1.0.14"));
  runtime::OwnedThread loop = start(sources);
  auto pass = [&](runtime::Duration wait) {
    // Time may move only once the loop is waiting on the clock; advancing earlier could leave it
    // sleeping from the later time.
    while (clock.waiters() == 0)
      std::this_thread::yield();
    // Read before the clock moves, or a quick pass could already be counted and the wait below
    // would never end.
    const int before = passes;
    clock.advance(wait);
    // The count rises partway through a pass, so the loop must also be waiting again before its
    // results are checked.
    while (passes == before || clock.waiters() == 0)
      std::this_thread::yield();
  };
  pass(kFirstWait);
  EXPECT_EQ(fs::read_symlink(config.root / "current"), "versions/1.0.14");
  EXPECT_EQ(slot.version(), std::nullopt);
  {
    std::lock_guard lock(events_mutex);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(),
              (std::pair<std::string, Json>{
                  "zolt://caption", {{"kind", "notice"}, {"text", "Updating Zolt to 1.0.14…"}}}));
  }

  const std::string v15 = good_archive("1.0.15");
  offer("1.0.15", v15, sign(keys, dir.path(), v15, "version:1.0.15"));
  pass(kInterval);
  EXPECT_EQ(slot.version(), "1.0.15");  // held, not installed
  EXPECT_EQ(fs::read_symlink(config.root / "current"), "versions/1.0.14");

  {
    std::lock_guard lock(m);
    ui = {{"autoUpdate", false}};
  }
  // With autoUpdate off the pass still runs, so the request count taken now must be unchanged
  // after it.
  const auto gets = server.log("releases", "get").size();
  pass(kInterval);
  EXPECT_EQ(server.log("releases", "get").size(), gets);  // nothing fetched
  loop.stop();
}

}  // namespace
}  // namespace zolt::updater
