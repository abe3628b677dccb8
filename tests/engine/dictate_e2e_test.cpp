// Dictation end to end: the dev server's transcript, heard by a real
// speech-to-text session, handed through the controller to the typing task and
// typed into a GTK entry on a private X server with its accessibility bus.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "desktop/uia.h"
#include "engine/controller/controller_fakes.h"
#include "engine/dictate.h"
#include "engine/hearing.h"
#include "runtime/executor.h"
#include "support/devserver.h"
#include "support/process.h"
#include "support/session_bus.h"
#include "support/x_server.h"

namespace zolt::controller::testing {
namespace {

using namespace std::chrono_literals;
using zolt::testing::wait_until;

// The entry fixture, driven over its standard input.
class EntryFixture {
 public:
  // Starts the program that owns the entries and waits for its first line, so no command is sent
  // before it can answer. NO_AT_BRIDGE is set to 0 because a value of 1 inherited from the
  // environment would keep GTK off the accessibility bus. The signal ends the child if the test
  // process dies.
  EntryFixture()
      : process_(zolt::testing::spawn(
            {std::string(ZOLT_BINARY_DIR) + "/zolt_entry_fixture", "Zolt dictation fixture"},
            {.env = zolt::testing::environment_with({{"NO_AT_BRIDGE", "0"}}),
             .input = true,
             .output = true,
             .parent_death_signal = SIGTERM})) {
    ready_ = process_ && line() == "ready";
  }
  bool ready() const { return ready_; }
  std::optional<std::string> ask(const std::string& command) {
    // The newline ends the command. Every command must have its reply read before the next one is
    // sent, or the replies fall out of step.
    std::string text = command + "\n";
    if (::write(process_.input(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      return std::nullopt;
    return line();
  }
  // "entry <text>" and "password <length>".
  std::pair<std::string, std::string> dump() {
    // One command brings two lines. Both are read here in this order, even if only one is wanted,
    // so that the second is not taken for the next command's reply.
    auto entry = ask("dump");
    auto password = line();
    return {entry.value_or("none"), password.value_or("none")};
  }

 private:
  std::optional<std::string> line() { return zolt::testing::read_line(process_.output(), 20s); }
  zolt::testing::Process process_;
  bool ready_ = false;
};

// The display, the bus and the entry program are shared by the whole suite, while each test has
// its own dev server and executor. A test calls hear() for a transcript, moves the focus, then
// passes the transcript to dictate() and asks the fixture what arrived.
class DictateE2e : public ControllerTest {
 protected:
  static void SetUpTestSuite() {
    // The bus after the X server: its accessibility bus is named after the
    // display it inherits.
    server_ = new zolt::testing::PrivateX(1280, 800);
    bus_ = new zolt::testing::PrivateBus();
    uia::imp::request_permissions();
    fixture_ = new EntryFixture();
  }
  static void TearDownTestSuite() {
    // In the reverse order of creation, so the program goes before the bus and display it is
    // connected to.
    delete fixture_;
    delete bus_;
    delete server_;
  }
  void SetUp() override {
    // A fatal failure here keeps the test body from running.
    ASSERT_TRUE(server_->ready()) << "no private X server";
    ASSERT_TRUE(bus_->ready()) << "no private D-Bus session";
    ASSERT_TRUE(fixture_->ready()) << "the fixture did not start";
    // Only the typing is real; the rest of the desktop stays fake.
    fakes.desktop->dictate_with = [](std::string_view text) {
      return dictate::type_dictation(text);
    };
  }
  void TearDown() override { executor_.shutdown(); }

  // One speech-to-text session against the dev server, scripted to commit
  // `said`; its transcript.
  std::optional<std::string> hear(const std::string& said) {
    // Set before the session starts, so the answer is in place when the audio is committed.
    auto script =
        dev_.post("/control/stt/script",
                  {{"onCommit", {{{"message_type", "committed_transcript"}, {"text", said}}}}});
    if (script.status != 200) return std::nullopt;
    auto [token_tx, token_rx] = runtime::oneshot<std::string>();
    auto [finish_tx, finish_rx] = runtime::oneshot<hearing::Finish>();
    auto [result_tx, result_rx] = runtime::oneshot<std::optional<std::string>>();
    token_tx.send("dev-token");
    // The sound itself does not matter, since the script decides the transcript.
    std::vector<std::int16_t> heard(3200, 500);
    hearing::run_session(
        executor_,
        hearing::Session{
            dev_.ws_url(), std::make_shared<std::atomic<bool>>(false), std::move(token_rx),
            [heard](std::size_t from) {
              // A start at or past the end must give an empty chunk, as the range below would
              // otherwise run backwards.
              return from >= heard.size()
                         ? std::vector<std::int16_t>{}
                         : std::vector<std::int16_t>(
                               heard.begin() + static_cast<std::ptrdiff_t>(from), heard.end());
            },
            std::move(finish_rx), std::make_shared<std::atomic<bool>>(false), std::move(result_tx),
            [](const std::string&) {}});
    // Finishing waits until the server has received audio, so the session has something to commit.
    dev_.wait("stt", "chunk", "", 1);
    finish_tx.send(hearing::Finish{});
    // The outer optional is empty on a timeout, the inner one when the session gave no transcript.
    auto got = result_rx.wait_until(runtime::SystemClock::instance(),
                                    runtime::SystemClock::instance().now() + 10s);
    if (!got) return std::nullopt;
    return *got;
  }

  // The dictation turn of the transcript, as a release hands it over.
  std::vector<json> dictate(const std::string& transcript) {
    // The turn number must be the one passed in the next call, so both are 2.
    c().turn_state = new_turn(2, TurnKind::Dictate, 0, clock);
    c().match_spoken_command(2, transcript, true);
    // The typing runs as a task, and its result reaches the controller only through the drain that
    // follows.
    run_tasks();
    drain();
    return payloads(events(), "zolt://caption");
  }

  // Focus moves in another process, so its name is polled for. Typing before it has arrived could
  // miss the entry.
  static bool focused_on(const char* name) {
    return wait_until([name] {
      auto signature = uia::imp::focus_signature();
      return signature && signature->find(std::string("|") + name + "|") != std::string::npos;
    });
  }

  zolt::testing::DevServer dev_;
  runtime::Executor executor_{2, 1};
  static zolt::testing::PrivateX* server_;
  static zolt::testing::PrivateBus* bus_;
  static EntryFixture* fixture_;
};
zolt::testing::PrivateX* DictateE2e::server_ = nullptr;
zolt::testing::PrivateBus* DictateE2e::bus_ = nullptr;
EntryFixture* DictateE2e::fixture_ = nullptr;

TEST_F(DictateE2e, TheTranscriptIsTypedWithItsSpacesCollapsed) {
  auto transcript = hear("héllo  wörld ✓");
  ASSERT_TRUE(transcript);
  // Shows that the double space came through the speech session, so it must be the typing that
  // collapses it.
  ASSERT_NE(transcript->find("  "), std::string::npos) << *transcript;
  ASSERT_EQ(fixture_->ask("focus entry"), "focused");
  ASSERT_TRUE(focused_on("Note"));
  EXPECT_EQ(dictate(*transcript), just(json{{"kind", "clear"}, {"text", ""}}));
  // Polled because the keys reach the entry some time after they are sent.
  EXPECT_TRUE(wait_until([&] { return fixture_->dump().first == "entry héllo wörld ✓"; }))
      << fixture_->dump().first;
  EXPECT_EQ(c().handle().turn_metrics().at(0).outcome, "dictated");
}

TEST_F(DictateE2e, APasswordEntryGetsNothingAndSaysSo) {
  auto transcript = hear("my secret words");
  ASSERT_TRUE(transcript);
  ASSERT_EQ(fixture_->ask("focus password"), "focused");
  ASSERT_TRUE(focused_on("Password"));
  EXPECT_EQ(
      dictate(*transcript),
      just(json{{"kind", "notice"}, {"text", "That's a password box, so I didn't type into it."}}));
  // The notice alone would not prove that nothing was typed, so the entry's length is checked too.
  EXPECT_EQ(fixture_->dump().second, "password 0");
}

}  // namespace
}  // namespace zolt::controller::testing
