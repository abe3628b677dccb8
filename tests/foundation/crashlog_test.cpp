/*
 * Checks how crash records are formatted, redacted, appended to a size-limited log and read back,
 * and how a watchdog reports a step that runs too long. The fixture points the application folder
 * at a temporary one, because the panic hook and the watchdog loop take no path and find the log
 * themselves. Tests in CrashLogText work on strings alone. The step mark is shared by the whole
 * process, so the test that sets it also clears it, after the watchdog thread has ended.
 */
#include "foundation/crashlog.h"

#include <gtest/gtest.h>

#include <thread>

#include "runtime/panic.h"
#include "runtime/thread.h"
#include "support/temp_dir.h"

namespace zolt::crashlog {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The order of the members matters: app is built from home and log from app, and they are
// destroyed in reverse.
class CrashLog : public ::testing::Test {
 protected:
  TempDir home;
  testing::ScopedAppDir app{home.path()};
  std::filesystem::path log = app.app_dir() / "crash.log";
  // Appending does not create the folder, so it has to exist before a test writes.
  void SetUp() override { std::filesystem::create_directories(app.app_dir()); }
};

TEST_F(CrashLog, RecordIsTimeVersionAndMessage) {
  append_crash_log_at(log, "hello", 1700000000);
  append_crash_log_at(log, "again", -5);  // a clock before 1970 reads 0
  EXPECT_EQ(read_file(log), "1700000000 v1.0.0 hello\n0 v1.0.0 again\n");
}

TEST_F(CrashLog, MissingFolderDropsTheRecordSilently) {
  append_crash_log_at(home / "nowhere" / "crash.log", "lost", 1);
  EXPECT_FALSE(std::filesystem::exists(home / "nowhere"));
}

TEST_F(CrashLog, OversizedLogIsStartedAgain) {
  // This size has to stay above kMaxLogBytes for the test to mean anything; the old content is
  // dropped whole, not trimmed.
  write_file(log, std::string(70000, 'x'));
  append_crash_log_at(log, "fresh", 1);
  EXPECT_EQ(read_file(log), "1 v1.0.0 fresh\n");

  // Exactly the limit is kept.
  write_file(log, std::string(kMaxLogBytes, 'x'));
  // The size is checked before the append, so a log may end up one record over the limit.
  append_crash_log_at(log, "kept", 1);
  EXPECT_EQ(read_file(log).size(), kMaxLogBytes + std::string("1 v1.0.0 kept\n").size());
}

TEST(CrashLogText, MessagesAreCutByCharactersNotBytes) {
  std::string euro;
  for (int i = 0; i < 450; ++i)
    euro += "\xE2\x82\xAC";
  // 450 euro signs and 50 letters make 500 characters. The cut at 400 falls among the euro signs,
  // so 1200 bytes remain and no sign is split.
  euro += std::string(50, 'a');
  std::string record = format_record(1, euro);
  std::string body = record.substr(std::string("1 v1.0.0 ").size());
  body.pop_back();  // line feed
  EXPECT_EQ(body.size(), 400u * 3) << "400 three-byte characters";

  // The panic message has its own limit of 160 characters; the place and the thread name are not
  // counted in it.
  std::string long_panic(300, 'p');
  EXPECT_EQ(panic_record("a.cpp:1", "main", long_panic),
            "panic at a.cpp:1 on main: " + std::string(160, 'p'));
}

TEST(CrashLogText, Templates) {
  EXPECT_EQ(stuck_record("on_tick", 6), "controller stuck in on_tick for 6s");
  EXPECT_EQ(recovered_record("server"), "controller step server panicked; recovered");
}

TEST(CrashLogText, OneMessageCannotForgeASecondRecord) {
  // Line breaks in a message become the two visible characters of their escape, so the one real
  // line feed is the one that ends the record.
  EXPECT_EQ(format_record(1, "bad\n2 v1.0.0 forged\r\n"), "1 v1.0.0 bad\\n2 v1.0.0 forged\\r\\n\n");
}

TEST(CrashLogText, TokensAreRedacted) {
  struct Case {
    std::string in, out;
  };
  // The key matches in either case and as the end of a longer name. The value stops at an
  // ampersand or a closing quote, which both stay, and a key followed by a space has no value to
  // hide.
  for (const auto& c : {
           Case{"wss://h/v1/live?token=abc.def&x=1", "wss://h/v1/live?token=[redacted]&x=1"},
           Case{"refresh_token=r1 access_TOKEN=\"a2\"",
                "refresh_token=[redacted] access_TOKEN=\"[redacted]\""},
           Case{"token= empty", "token= empty"},
           Case{"no secrets here", "no secrets here"},
       }) {
    EXPECT_EQ(redact_secrets(c.in), c.out) << c.in;
  }
}

TEST_F(CrashLog, RecentLines) {
  // Only the folder exists so far; a missing log reads as no lines.
  EXPECT_EQ(recent_lines_at(log, 30), "");
  std::string ten;
  for (int i = 1; i <= 10; ++i)
    ten += "line" + std::to_string(i) + "\r\n";
  write_file(log, ten);
  std::string got = recent_lines_at(log, 30);
  // Ten lines need nine breaks: carriage returns are removed and the last line gets no line feed.
  EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 9);
  EXPECT_EQ(got.substr(0, 6), "line1\n");
  EXPECT_EQ(got.substr(got.size() - 6), "line10");
  EXPECT_EQ(recent_lines_at(log, 2), "line9\nline10");
}

TEST_F(CrashLog, AThreadThatThrowsLeavesOneRecordAndEnds) {
  install_panic_hook();
  runtime::OwnedThread t("zolt-test", [](std::stop_token) { runtime::panic("boom"); });
  t.stop();
  std::thread unnamed([] {
    // An exception leaving a plain std::thread would end the process, so it is caught here, and it
    // can be reported only while the handler is active.
    try {
      throw std::runtime_error("plain");
    } catch (...) {
      runtime::report_current_exception(std::source_location::current());
    }
  });
  unnamed.join();
  std::string text = read_file(log);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  EXPECT_NE(text.find("crashlog_test.cpp:"), std::string::npos);
  EXPECT_NE(text.find(" on zolt-test: boom\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" on unnamed: plain\n"), std::string::npos) << text;
}

TEST(Watchdog, ReportsAStuckStepOnce) {
  runtime::ManualClock clock;
  Watchdog dog;
  auto t0 = clock.now();
  StepMark mark{"server", t0};
  // The limit lies at five seconds: 4.9 is quiet here, and exactly 5 is reported at the end of
  // this test.
  EXPECT_EQ(dog.check(mark, t0 + milliseconds(4900)), std::nullopt);
  EXPECT_EQ(dog.check(mark, t0 + seconds(6)), "controller stuck in server for 6s");
  EXPECT_EQ(dog.check(mark, t0 + seconds(12)), std::nullopt);
  // The same label marked again without a quiet check in between is the same step.
  EXPECT_EQ(dog.check(StepMark{"server", t0 + seconds(12)}, t0 + seconds(20)), std::nullopt);
  // A different step is reported; after a quiet check the first one is again.
  EXPECT_EQ(dog.check(StepMark{"tick", t0 + seconds(20)}, t0 + seconds(26)),
            "controller stuck in tick for 6s");
  // A mark without a start time means no step is running; it makes the dog forget the last label,
  // so tick can be reported a second time.
  EXPECT_EQ(dog.check(StepMark{}, t0 + seconds(28)), std::nullopt);
  EXPECT_EQ(dog.check(StepMark{"tick", t0 + seconds(28)}, t0 + seconds(33)),
            "controller stuck in tick for 5s");
}

TEST_F(CrashLog, WatchdogThreadReadsTheStepMark) {
  runtime::ManualClock clock;
  // Set before the thread starts, so that the first check already finds a step.
  mark_alive("release", clock.now());
  std::jthread dog([&](std::stop_token stop) { watchdog_loop(clock, stop); });
  // Time may move only once the loop is waiting on the clock; a wait begun after the advance would
  // count from the later time and might not wake.
  while (clock.waiters() == 0)
    std::this_thread::yield();
  clock.advance(seconds(6));  // the first check after the stall sees 6 s
  while (read_file(log).empty())
    std::this_thread::yield();
  dog.request_stop();
  dog.join();
  // An empty label clears the mark for the tests that follow in this process.
  mark_alive("");
  EXPECT_EQ(step_mark().since, std::nullopt);
  std::string text = read_file(log);
  EXPECT_NE(text.find("controller stuck in release for 6s\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace zolt::crashlog
