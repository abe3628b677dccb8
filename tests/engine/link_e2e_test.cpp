// The live link against the dev server: connect order, relaying, file
// requests, losses and reconnection.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "engine/link.h"
#include "runtime/clock.h"
#include "support/devserver.h"

namespace zolt::link {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Runs the real link on an executor against the dev server and watches it from both ends. Messages
// for the controller arrive on a channel read by next_server(), audio frames land in pushed_, file
// requests go through files(), and the server's log shows what the link sent. The server refuses
// connections until open(), so a test calls start(), prepares the handle, then opens. The tests
// cover greeting, routing, loss and reconnection. This record keeps a frame's size rather than its
// samples.
struct Pushed {
  std::uint32_t turn;
  std::uint16_t unit;
  std::size_t bytes;
  bool operator==(const Pushed&) const = default;
};

// Standard base64, used to put binary frames into the JSON steps for the server. Three bytes
// become four characters; one byte left over ends in "==", two in "=". The seven bytes 01 05 00 00
// 00 02 00 give "AQUAAAACAA==".
std::string b64(const std::string& bytes) {
  static constexpr char kChars[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size() - 2 would wrap around for strings shorter than two
  // bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts matter where char is signed: a byte such as 0xff would otherwise widen to a
    // negative number and overwrite the bits of its neighbours.
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6)
      out += kChars[(v >> s) & 63];
  }
  std::size_t left = bytes.size() - i;
  if (left > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (left == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kChars[(v >> 18) & 63];
    out += kChars[(v >> 12) & 63];
    out += left == 2 ? kChars[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

class LinkE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [tx, rx] = runtime::channel<json>();
    server_tx_.emplace(std::move(tx));
    server_rx_.emplace(std::move(rx));
  }
  void TearDown() override { executor_.shutdown(); }

  // Starts the link with the dev server refusing, so the test can set up the
  // handle before the first connection; `open()` then lets it in.
  Link start(net::SocketOptions socket = {}) {
    dev_.post("/control/live/config", {{"refuse", true}});
    Routes routes{
        *server_tx_,
        [this](std::uint32_t turn, std::uint16_t unit, std::span<const std::uint8_t> pcm) {
          std::lock_guard lock(mutex_);
          pushed_.push_back({turn, unit, pcm.size()});
        },
        [this](const json& request) { return files(request); },
        {[] {
           // A 36-byte id is kept as it is, so the greeting has nothing to save and the save
           // callback after it can be null.
           return json{{"installId", std::string(36, 'a')}};
         },
         nullptr, [] { return std::string("Ctrl + Alt"); }}};
    return link::start(executor_, {dev_.url(), "app&token", socket}, std::move(routes));
  }
  void open() { dev_.post("/control/live/config", {{"refuse", false}}); }

  // Answers a file request, or blocks while hold_files_ is set so that a test can keep a reply
  // unfinished. The wait releases mutex_, so the test and the audio callback can go on meanwhile.
  json files(const json& request) {
    std::unique_lock lock(mutex_);
    ++files_entered_;
    // The test waits on this same condition variable for files_entered_ to change, so the notice
    // has to come before the callback blocks.
    files_cv_.notify_all();
    files_cv_.wait(lock, [&] { return !hold_files_; });
    return {{"t", "fs_result"}, {"id", request.value("id", "")}, {"ok", true}};
  }

  // The next message the controller would get, waiting up to 10 s.
  json next_server() {
    auto got = server_rx_->recv_until(runtime::SystemClock::instance(),
                                      runtime::SystemClock::instance().now() + 10s);
    // A timeout gives the string "nothing". Callers test for it before value(), which throws on
    // anything but an object.
    return got ? *got : json("nothing");
  }

  // Kinds of the text messages sent on one connection, counted from 1. Each connect in the log
  // raises the count, so texts(2) takes what lies between the second connect and a third.
  std::vector<std::string> texts(int connection) {
    std::vector<std::string> kinds;
    int seen = 0;
    for (const auto& e : dev_.log("live")) {
      if (e["event"] == "connect") ++seen;
      if (seen == connection && e["event"] == "text") kinds.push_back(e["data"].value("t", ""));
    }
    return kinds;
  }

  testing::DevServer dev_;
  runtime::Executor executor_{2, 2};
  std::optional<runtime::Sender<json>> server_tx_;
  std::optional<runtime::Receiver<json>> server_rx_;
  // Guards hold_files_, files_entered_ and pushed_, which the link's callbacks and the test thread
  // share.
  std::mutex mutex_;
  std::condition_variable files_cv_;
  bool hold_files_ = false;
  int files_entered_ = 0;
  std::vector<Pushed> pushed_;
};

TEST_F(LinkE2e, GreetsInOrderAfterReportingItselfUp) {
  Link link = start();
  EXPECT_FALSE(link.send_json({{"t", "warm"}}));
  // Set before open(), so the token is part of the first greeting as an auth message between hello
  // and stt_token.
  link.set_token("user token");
  open();
  EXPECT_EQ(next_server(), (json{{"t", "link"}, {"up", true}}));
  EXPECT_TRUE(link.connected());
  // stt_token is the last message of the greeting, so once it is logged the order can be checked
  // in full.
  dev_.wait("live", "text", "stt_token", 1);
  EXPECT_EQ(texts(1), (std::vector<std::string>{"hello", "auth", "stt_token"}));
  auto connect = dev_.log("live", "connect").at(0);
  EXPECT_EQ(connect["query"]["token"], "app&token");
  auto hello = dev_.log("live", "text").at(0);
  EXPECT_EQ(hello["raw"],
            R"({"analytics":"anonymous","fs":true,"hotkey":"Ctrl + Alt","install":")" +
                std::string(36, 'a') + R"(","platform":"linux","t":"hello"})");
  EXPECT_EQ(dev_.log("live", "text").at(1)["data"]["token"], "user token");

  // The backend's answer reaches the controller unchanged; so does a turn request's reply.
  EXPECT_EQ(next_server(),
            (json{{"t", "stt_token"}, {"token", "dev-stt-1"}, {"zeroRetention", false}}));
  EXPECT_TRUE(link.send_json({{"t", "turn"}, {"id", 3}}));
  EXPECT_EQ(next_server()["t"], "unit");
  EXPECT_EQ(next_server()["t"], "audio_end");
  EXPECT_EQ(next_server(), (json{{"t", "done"}, {"id", 3}, {"units", 1}}));
  std::lock_guard lock(mutex_);
  ASSERT_FALSE(pushed_.empty());
  std::size_t bytes = 0;
  for (const auto& p : pushed_) {
    EXPECT_EQ(p.turn, 3u);
    bytes += p.bytes;
  }
  // Adds up all frames because their number is not fixed; only the total of 19200 bytes is.
  EXPECT_EQ(bytes, 400u * 24 * 2);
}

// A frame is one kind byte, four turn bytes and two unit bytes, low byte first, then samples. Six
// bytes are too few; seven are a bare header, giving turn 5, unit 2 and 0 bytes; eleven leave 4
// bytes of samples. Kind 2 is dropped whatever its length.
TEST_F(LinkE2e, RoutesAudioFramesByLengthAndKind) {
  start();
  open();
  ASSERT_EQ(next_server()["t"], "link");
  // The explicit lengths are needed because the frames contain zero bytes, where a plain literal
  // would end.
  const std::string six("\x01\x09\x00\x00\x00\x01", 6);
  const std::string seven("\x01\x05\x00\x00\x00\x02\x00", 7);
  const std::string other_kind("\x02\x05\x00\x00\x00\x02\x00\x01\x02", 9);
  const std::string eleven("\x01\x05\x00\x00\x00\x03\x00\x01\x02\x03\x04", 11);
  dev_.post("/control/live/send", {{"steps",
                                    {{{"binary", b64(six)}},
                                     {{"binary", b64(seven)}},
                                     {{"binary", b64(other_kind)}},
                                     {{"binary", b64(eleven)}},
                                     {{"text", "not json"}},
                                     {{"json", {{"t", "marker"}}}}}}});
  json got;
  // The marker was sent last, so its arrival means the frames before it have been handled.
  do
    got = next_server();
  while (got != "nothing" && got.value("t", "") != "marker");
  std::lock_guard lock(mutex_);
  EXPECT_EQ(pushed_, (std::vector<Pushed>{{5, 2, 0}, {5, 3, 4}}));
}

TEST_F(LinkE2e, AnswersFileRequestsThroughTheOutbox) {
  // The returned handle is dropped at once; the link keeps running without it.
  start();
  open();
  ASSERT_EQ(next_server()["t"], "link");
  dev_.post("/control/live/send", {{"steps",
                                    {{{"json", {{"t", "fs"}, {"id", "r1"}, {"op", "list"}}}},
                                     {{"json", {{"t", "FS"}, {"id", "r2"}}}},
                                     {{"json", json::array({1, 2})}}}}});
  auto replies = dev_.wait("live", "text", "fs_result", 1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]["raw"], R"({"id":"r1","ok":true,"t":"fs_result"})");
  // Only the capitalised kind and the non-object reach the controller.
  json got;
  std::vector<json> seen;
  while ((got = next_server()) != "nothing") {
    // The answer to the greeting's token request can fall anywhere among these messages, so it is
    // skipped.
    if (got.is_object() && got.value("t", "") == "stt_token") continue;
    seen.push_back(got);
    if (seen.size() == 2) break;
  }
  EXPECT_EQ(seen, (std::vector<json>{{{"t", "FS"}, {"id", "r2"}}, json::array({1, 2})}));
}

TEST_F(LinkE2e, ALossReportsDownAndReconnectsAfterTheDelayWithANewGreeting) {
  Link link = start();
  link.set_token("user token");
  open();
  ASSERT_EQ(next_server()["t"], "link");
  dev_.wait("live", "text", "stt_token", 1);
  link.set_token(std::nullopt);  // signing out: auth null now, no auth next time
  // The greeting sent the first auth, so the second is the null one. Waiting for it makes sure the
  // sign-out went out on the old connection.
  dev_.wait("live", "text", "auth", 2);

  // A file reply that finishes while the link is down must not be sent later.
  {
    std::lock_guard lock(mutex_);
    hold_files_ = true;
  }
  dev_.post("/control/live/send", {{"steps", {{{"json", {{"t", "fs"}, {"id", "late"}}}}}}});
  {
    std::unique_lock lock(mutex_);
    // The drop must come after the request has reached files(); otherwise there would be no late
    // reply to test.
    files_cv_.wait(lock, [&] { return files_entered_ == 1; });
  }
  dev_.post("/control/live/drop");
  json down;
  do
    down = next_server();
  while (down != "nothing" && down.value("t", "") != "link");
  EXPECT_EQ(down, (json{{"t", "link"}, {"up", false}}));
  EXPECT_FALSE(link.connected());
  EXPECT_FALSE(link.send_json({{"t", "warm"}}));
  {
    std::lock_guard lock(mutex_);
    // Released only after the link has reported itself down, so the reply is finished between the
    // two connections.
    hold_files_ = false;
  }
  files_cv_.notify_all();

  do
    down = next_server();
  while (down != "nothing" && down.value("t", "") != "link");
  EXPECT_EQ(down, (json{{"t", "link"}, {"up", true}}));
  EXPECT_TRUE(link.send_json({{"t", "marker"}}));
  dev_.wait("live", "text", "marker", 1);
  // The marker closes the list for the second connection: no auth, since the token was cleared,
  // and no fs_result from the late reply.
  EXPECT_EQ(texts(2), (std::vector<std::string>{"hello", "stt_token", "marker"}));

  auto closed = dev_.log("live", "close").at(0)["at"].get<std::int64_t>();
  auto again = dev_.log("live", "connect").at(1)["at"].get<std::int64_t>();
  EXPECT_GE(again - closed, 1400);
}

// The server goes silent without closing, so only the one-second idle timeout can reveal the loss.
// The link must then report down, reconnect and report up.
TEST_F(LinkE2e, NoticesAHalfOpenConnection) {
  net::SocketOptions socket;
  socket.idle_timeout = 1s;
  Link link = start(socket);
  open();
  ASSERT_EQ(next_server()["t"], "link");
  dev_.wait("live", "text", "stt_token", 1);
  dev_.post("/control/live/stall");
  json down;
  do
    down = next_server();
  while (down != "nothing" && down.value("t", "") != "link");
  EXPECT_EQ(down, (json{{"t", "link"}, {"up", false}}));
  do
    down = next_server();
  while (down != "nothing" && down.value("t", "") != "link");
  EXPECT_EQ(down, (json{{"t", "link"}, {"up", true}}));
  EXPECT_EQ(dev_.wait("live", "connect", "", 2).size(), 2u);
}

TEST_F(LinkE2e, KeepsRetryingAnUnreachableServerSilently) {
  Link link = start();
  // Refused attempts leave no connect in the log, so this wait runs its full 2000 ms and gives the
  // link time to retry.
  auto first = dev_.wait("live", "connect", "", 1, 2000);
  EXPECT_TRUE(first.empty());
  // A link that has not been up yet reports no loss, so the controller's first message is the "up"
  // below.
  EXPECT_FALSE(server_rx_->try_recv());
  open();
  EXPECT_EQ(next_server(), (json{{"t", "link"}, {"up", true}}));
}

}  // namespace
}  // namespace zolt::link
