// Connecting with a name lookup that answers late or never: the connect limit
// covers the lookup, and the runtime goes on connecting afterwards.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address.hpp>

#include <future>
#include <mutex>
#include <thread>

#include "net/link_socket.h"
#include "runtime/executor.h"
#include "support/devserver.h"

namespace zolt::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

enum class Answer { Never, AfterTheLimit, Nothing, AtOnce };

// A resolver that keeps the lookup's callback until the test answers, if ever.
class HeldResolver {
 public:
  Resolver resolver() {
    return [this](const std::string&, const std::string&, std::function<void(Addresses)> done) {
      std::lock_guard lock(mutex_);
      held_ = std::move(done);
    };
  }
  // Answers from a thread of its own, as the system's lookup thread would.
  void answer(Addresses found) {
    std::function<void(Addresses)> done;
    {
      std::lock_guard lock(mutex_);
      done = std::move(held_);
    }
    ASSERT_TRUE(done) << "the connect never asked";
    std::thread([&] { done(std::move(found)); }).join();
  }

 private:
  std::mutex mutex_;
  std::function<void(Addresses)> held_;
};

class LinkSocketE2e : public ::testing::Test {
 protected:
  void TearDown() override { executor_.shutdown(); }

  std::string url() const { return dev_.ws_url() + "/v1/speech-to-text/realtime?token=t"; }
  Addresses dev_address() const {
    return {{asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(dev_.port())}};
  }

  // Whether one open on the runtime connected; the socket is shut at once.
  bool connects(SocketOptions options) {
    auto outcome = std::make_shared<std::promise<bool>>();
    auto ended = outcome->get_future();
    auto strand = asio::make_strand(executor_.io());
    asio::co_spawn(strand, Socket::open(strand, url(), std::move(options)),
                   [outcome](std::exception_ptr, std::shared_ptr<Socket> socket) {
                     if (socket) socket->shut();
                     outcome->set_value(socket != nullptr);
                   });
    // Only a guard against a hang; the limit under test is far shorter.
    if (ended.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "the connect never ended";
      return false;
    }
    return ended.get();
  }

  testing::DevServer dev_;
  runtime::Executor executor_{2, 1};
};

TEST_F(LinkSocketE2e, TheConnectLimitCoversTheNameLookup) {
  struct Case {
    const char* name;
    Answer answer;
    bool connected;
  };
  for (const Case c :
       {Case{"never", Answer::Never, false}, Case{"after the limit", Answer::AfterTheLimit, false},
        Case{"no address", Answer::Nothing, false}, Case{"at once", Answer::AtOnce, true}}) {
    SCOPED_TRACE(c.name);
    auto before = dev_.log("stt", "connect").size();
    HeldResolver held;
    SocketOptions options;
    options.connect_limit = 200ms;
    if (c.answer == Answer::AtOnce || c.answer == Answer::Nothing) {
      Addresses found = c.answer == Answer::AtOnce ? dev_address() : Addresses{};
      options.resolve = [found](const std::string&, const std::string&,
                                std::function<void(Addresses)> done) { done(found); };
    } else {
      options.resolve = held.resolver();
    }
    EXPECT_EQ(connects(options), c.connected);
    // A late answer finds the connect given up and opens nothing.
    if (c.answer == Answer::AfterTheLimit) held.answer(dev_address());
    // The runtime goes on: the next connect, through the system resolver, works.
    SocketOptions system;
    system.connect_limit = 3s;
    EXPECT_TRUE(connects(system));
    EXPECT_EQ(
        dev_.wait("stt", "connect", "", static_cast<int>(before) + (c.connected ? 2 : 1)).size(),
        before + (c.connected ? 2 : 1));
  }
}

}  // namespace
}  // namespace zolt::net
