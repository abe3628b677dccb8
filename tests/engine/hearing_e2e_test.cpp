// Speech-to-text sessions against the dev server's realtime service, each
// scripted to answer one way.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "engine/hearing.h"
#include "runtime/clock.h"
#include "support/devserver.h"

namespace zolt::hearing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Stands in for the microphone buffer the session reads from.
class FakeMic {
 public:
  // Sample values restart at 0 on each call; the tests look only at how many samples were sent.
  void add(std::size_t count) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < count; ++i)
      samples_.push_back(static_cast<std::int16_t>(i));
  }
  std::vector<std::int16_t> read_from(std::size_t from) {
    std::lock_guard lock(mutex_);
    // A reader that has caught up asks from the end and gets an empty list. Past the end, the
    // iterator arithmetic below would be undefined.
    if (from >= samples_.size()) return {};
    return {samples_.begin() + static_cast<std::ptrdiff_t>(from), samples_.end()};
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return samples_.size();
  }

 private:
  // The test thread adds samples while the session reads them from the executor.
  std::mutex mutex_;
  std::vector<std::int16_t> samples_;
};

json partial(const char* text) {
  return {{"message_type", "partial_transcript"}, {"text", text}};
}
json committed(const char* text) {
  return {{"message_type", "committed_transcript"}, {"text", text}};
}

// Each test scripts the server, starts a session and then plays the controller through the channel
// ends kept here. The session's callbacks point back into this fixture, so the fixture has to
// outlive them.
class HearingE2e : public ::testing::Test {
 protected:
  // Stops the executor while the whole fixture still exists. mic_, mutex_ and captions_ are
  // declared after executor_ and so would be destroyed before it, with callbacks still using them.
  void TearDown() override { executor_.shutdown(); }

  void script(const json& body) { ASSERT_EQ(dev_.post("/control/stt/script", body).status, 200); }

  // Starts a session; a token is handed over unless `token` is none.
  void start(std::optional<std::string> token = "dev+/=&token") {
    // Three one-shot channels join test and session: token and finish go in, the result comes out.
    // The test's ends are stored with emplace, so a second start() in the same test replaces the
    // first session's ends.
    auto [token_tx, token_rx] = runtime::oneshot<std::string>();
    auto [finish_tx, finish_rx] = runtime::oneshot<Finish>();
    auto [result_tx, result_rx] = runtime::oneshot<std::optional<std::string>>();
    if (token) token_tx.send(*token);
    // Kept even when no token was sent: an open but silent sender and a dropped one are different
    // cases for the session.
    token_tx_.emplace(std::move(token_tx));
    finish_tx_.emplace(std::move(finish_tx));
    result_rx_.emplace(std::move(result_rx));
    Session session{dev_.ws_url(),
                    zero_retention_,
                    std::move(token_rx),
                    [this](std::size_t from) { return mic_.read_from(from); },
                    std::move(finish_rx),
                    cancelled_,
                    std::move(result_tx),
                    [this](const std::string& text) {
                      // Runs off the test thread, so the list is changed under the lock that
                      // wait_caption holds while it searches.
                      std::lock_guard lock(mutex_);
                      captions_.push_back(text);
                      cv_.notify_all();
                    }};
    run_session(executor_, std::move(session));
  }

  void finish() { finish_tx_->send(Finish{}); }

  // Looks for an exact match anywhere in the captions so far, so one that came before the call
  // counts too. A test that reuses a text must clear the list first.
  void wait_caption(const std::string& text) {
    std::unique_lock lock(mutex_);
    bool seen = cv_.wait_for(lock, 10s, [&] {
      return std::find(captions_.begin(), captions_.end(), text) != captions_.end();
    });
    ASSERT_TRUE(seen) << "no caption " << text;
  }

  // The session's result; "timeout" when it never came.
  std::optional<std::string> result() {
    auto got = result_rx_->wait_until(runtime::SystemClock::instance(),
                                      runtime::SystemClock::instance().now() + 10s);
    // Both failures come back as text, not as an empty optional; otherwise a test that expects no
    // result would pass when the session hung or dropped its sender.
    if (!got) return got.error() == runtime::OneshotError::Closed ? "closed" : "timeout";
    return *got;
  }

  std::vector<std::pair<std::size_t, bool>> chunks() {
    std::vector<std::pair<std::size_t, bool>> out;
    for (const auto& e : dev_.log("stt", "chunk"))
      out.emplace_back(e["samples"], e["commit"]);
    return out;
  }

  testing::DevServer dev_;
  runtime::Executor executor_{2, 1};
  FakeMic mic_;
  // Shared with the session, so a test can change either flag while the session runs.
  std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> zero_retention_ = std::make_shared<std::atomic<bool>>(false);
  std::optional<runtime::OneshotSender<std::string>> token_tx_;
  std::optional<runtime::OneshotSender<Finish>> finish_tx_;
  std::optional<runtime::OneshotReceiver<std::optional<std::string>>> result_rx_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> captions_;
};

// Committed pieces are trimmed and joined with a space: " hello there " and "how are you" give
// "hello there how are you". The caption "hello there how" shows the committed text followed by
// the current partial.
TEST_F(HearingE2e, StreamsAudioShowsPartialsAndJoinsCommits) {
  script({{"onChunk", {{partial("hello"), committed(" hello there "), partial("how")}}},
          {"onCommit", {partial("how are"), committed("how are you")}}});
  mic_.add(1600);  // recorded since the arm, before the session connected
  start();
  wait_caption("hello there how");
  mic_.add(640);
  // Without this wait the 640 and the 100 samples could leave in one chunk, and the count of three
  // below would not hold. The caption wait above separates the first 1600 in the same way.
  dev_.wait("stt", "chunk", "", 2);
  mic_.add(100);
  finish();
  EXPECT_EQ(result(), "hello there how are you");
  {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(captions_, (std::vector<std::string>{"hello", "hello there how", "how are"}));
  }
  auto sent = chunks();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], (std::pair<std::size_t, bool>{1600, false}));
  EXPECT_EQ(sent[1], (std::pair<std::size_t, bool>{640, false}));
  // Samples still unsent at the finish travel in the chunk that carries the commit.
  EXPECT_EQ(sent[2], (std::pair<std::size_t, bool>{100, true}));

  auto connect = dev_.log("stt", "connect").at(0)["query"];
  // The log holds the decoded query, so getting the same token back shows that +, /, = and &
  // survived the address.
  EXPECT_EQ(connect["token"], "dev+/=&token");
  EXPECT_EQ(connect["commit_strategy"], "manual");
  EXPECT_FALSE(connect.contains("enable_logging"));
  EXPECT_EQ(dev_.log("stt", "chunk").at(0)["keys"],
            (json{"audio_base_64", "commit", "message_type", "sample_rate"}));
  // After the final text the session says goodbye.
  EXPECT_EQ(dev_.wait("stt", "close", "", 1).at(0)["code"], 1000);
}

// With nothing recorded the commit still goes out, with 0 samples. The service's empty answer is a
// result, "", which differs from no result at all.
TEST_F(HearingE2e, AFinishBeforeAnyAudioCommitsAnEmptyChunkAndAnEmptyTextIsAResult) {
  script({{"onCommit", {committed("")}}});
  zero_retention_->store(true);
  start();
  finish();  // released before anything was recorded
  EXPECT_EQ(result(), "");
  EXPECT_EQ(chunks(), (std::vector<std::pair<std::size_t, bool>>{{0, true}}));
  EXPECT_EQ(dev_.log("stt", "connect").at(0)["query"]["enable_logging"], "false");
}

// Only committed text counts at the end: the partial "more" was shown as a caption but is left out
// of the result. The clock starts before finish(), so the measured time covers the whole wait.
TEST_F(HearingE2e, NoAnswerToTheCommitGivesTheTextSoFarAfterTheFinalWait) {
  script({{"onConnect", {committed("early words"), partial("more")}}, {"onCommit", nullptr}});
  start();
  wait_caption("early words more");
  auto before = std::chrono::steady_clock::now();
  finish();
  EXPECT_EQ(result(), "early words");
  EXPECT_GE(std::chrono::steady_clock::now() - before, kFinalWait);
}

// Same silence as above, but with no committed text to fall back on the result is none, not an
// empty string.
TEST_F(HearingE2e, NothingCommittedAndNoAnswerGivesNoResult) {
  script({{"onCommit", nullptr}});
  mic_.add(320);
  start();
  dev_.wait("stt", "chunk", "", 1);
  finish();
  EXPECT_EQ(result(), std::nullopt);
}

// Covers an error that arrives while audio may still flow and one that answers the commit. In
// both, the committed "some text" is given up and the result is none.
TEST_F(HearingE2e, AnErrorEndsTheSessionEvenAfterText) {
  struct Case {
    const char* error;
    bool after_finish;
  };
  for (const Case c : {Case{"auth_error", false}, Case{"quota_exceeded", true}}) {
    SCOPED_TRACE(c.error);
    json error = {{"message_type", c.error}, {"error", "nope"}};
    if (c.after_finish) {
      script({{"onConnect", {committed("some text"), partial("x")}}, {"onCommit", {error}}});
    } else {
      // The 100 ms delay puts a gap between the partial and the error, so the caption is out
      // before the session ends.
      script({{"onConnect", {committed("some text"), partial("x"), {{"$delayMs", 100}}, error}},
              {"onCommit", {committed("never")}}});
    }
    start();
    wait_caption("some text x");
    if (c.after_finish) finish();
    EXPECT_EQ(result(), std::nullopt);
    {
      std::lock_guard lock(mutex_);
      // wait_caption searches all captions so far, so the second round would otherwise be
      // satisfied by the first round's "some text x".
      captions_.clear();
    }
  }
}

// Unlike silence after the commit, a close before the finish discards text that was already
// committed.
TEST_F(HearingE2e, TheServiceClosingBeforeTheFinishGivesNoResult) {
  script({{"onConnect", {committed("some text"), {{"$close", true}}}}});
  start();
  EXPECT_EQ(result(), std::nullopt);
}

// No finish is sent here. The session must notice the flag by itself, report none, and still close
// the socket with the normal code 1000.
TEST_F(HearingE2e, CancelClosesTheSocketWithoutAResult) {
  mic_.add(640);
  start();
  dev_.wait("stt", "chunk", "", 1);
  cancelled_->store(true);
  EXPECT_EQ(result(), std::nullopt);
  EXPECT_EQ(dev_.wait("stt", "close", "", 1).at(0)["code"], 1000);
}

TEST_F(HearingE2e, WaitsBrieflyForATokenThatIsHandedOverLate) {
  start(std::nullopt);
  // The returned list is not checked. The 300 ms give a session that doesn't wait time to connect;
  // that connect would then be the first entry below, without the token "late".
  dev_.wait("stt", "connect", "", 1, 300);
  token_tx_->send("late");
  EXPECT_EQ(dev_.wait("stt", "connect", "", 1).at(0)["query"]["token"], "late");
  mic_.add(640);
  finish();
  EXPECT_EQ(result(), "hello from the dev server");
}

TEST_F(HearingE2e, ZeroRetentionIsReadWhenTheAddressIsBuilt) {
  // Set while the session still waits for its token, as a token message
  // arriving after the press does.
  start(std::nullopt);
  zero_retention_->store(true);
  token_tx_->send("late");
  EXPECT_EQ(dev_.wait("stt", "connect", "", 1).at(0)["query"]["enable_logging"], "false");
  mic_.add(640);
  finish();
  EXPECT_EQ(result(), "hello from the dev server");
}

// The first session runs out of patience while its sender is still open; the second finds its
// sender dropped. Both must end with none and without ever connecting.
TEST_F(HearingE2e, NoTokenMeansNoSession) {
  start(std::nullopt);  // the sender stays, but no token ever comes
  EXPECT_EQ(result(), std::nullopt);
  token_tx_.reset();
  start(std::nullopt);
  token_tx_.reset();  // the controller gave up on the token
  EXPECT_EQ(result(), std::nullopt);
  EXPECT_TRUE(dev_.log("stt", "connect").empty());
}

}  // namespace
}  // namespace zolt::hearing
