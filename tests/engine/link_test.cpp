// Pure parts of the live link: the live address, audio frames, the greeting and the handle.
#include "engine/link.h"

#include <gtest/gtest.h>

#include <vector>

namespace zolt::link {
namespace {

using nlohmann::json;

TEST(LiveUrl, FollowsTheAddressRulesAndEscapesTheWholeToken) {
  struct Case {
    const char* server;
    const char* token;
    const char* url;
  };
  const Case cases[] = {
      {"  https://api.zolt.app///  ", "a&b#c", "wss://api.zolt.app/v1/live?token=a%26b%23c"},
      {"http://127.0.0.1:8787", "t", "ws://127.0.0.1:8787/v1/live?token=t"},
      {"localhost:8787", "t", "ws://localhost:8787/v1/live?token=t"},
      {"HTTPS://api.zolt.app", "t", "ws://HTTPS://api.zolt.app/v1/live?token=t"},
      {"\u00a0https://x.app/\u3000", "", "wss://x.app/v1/live?token="},
      // Every byte outside the unreserved set is encoded, so no token can add a query key.
      {"https://x.app", "a+b=c/d e", "wss://x.app/v1/live?token=a%2Bb%3Dc%2Fd%20e"},
      {"https://x.app", "é-._~", "wss://x.app/v1/live?token=%C3%A9-._~"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(live_url(c.server, c.token), c.url) << c.server;
}

TEST(AudioFrameRead, TakesKindOneFramesOfSevenBytesOrMore) {
  const std::string seven("\x01\x05\x00\x00\x00\x02\x00", 7);
  auto frame = read_audio_frame(seven);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->turn, 5u);
  EXPECT_EQ(frame->unit, 2u);
  EXPECT_TRUE(frame->samples.empty());

  const std::string longer("\x01\x04\x03\x02\x01\xff\xfe\x10\x20\x30", 10);
  frame = read_audio_frame(longer);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->turn, 0x01020304u);
  EXPECT_EQ(frame->unit, 0xfeffu);
  EXPECT_EQ(std::vector<std::uint8_t>(frame->samples.begin(), frame->samples.end()),
            (std::vector<std::uint8_t>{0x10, 0x20, 0x30}));

  EXPECT_FALSE(read_audio_frame(seven.substr(0, 6)));
  EXPECT_FALSE(read_audio_frame(std::string("\x02\x05\x00\x00\x00\x02\x00\x01\x02", 9)));
  EXPECT_FALSE(read_audio_frame(""));
}

// A settings file as the greeting sees it.
struct FakeSettings {
  json ui = json::object();
  int saves = 0;
  Greeting greeting() {
    return {[this] { return ui; },
            [this](const std::string& id) {
              ui["installId"] = id;
              ++saves;
            },
            [] { return std::string("Ctrl + Alt"); }};
  }
};

TEST(HelloMessage, AnalyticsModeAndInstallId) {
  struct Case {
    json ui;
    const char* mode;
  };
  const Case cases[] = {{{{"analytics", true}}, "identified"},
                        {{{"analytics", true}, {"analyticsAnonymous", false}}, "identified"},
                        {{{"analyticsAnonymous", false}}, "off"},
                        {{{"analytics", "yes"}, {"analyticsAnonymous", 0}}, "anonymous"},
                        {json::object(), "anonymous"}};
  for (const auto& c : cases) {
    FakeSettings settings{c.ui};
    json hello = hello_message(settings.greeting());
    EXPECT_EQ(hello["analytics"], c.mode) << c.ui;
    if (std::string(c.mode) == "off") {
      EXPECT_TRUE(hello["install"].is_null());
      EXPECT_EQ(settings.saves, 0);
    } else {
      EXPECT_EQ(settings.saves, 1);
      EXPECT_EQ(hello["install"], settings.ui["installId"]);
    }
  }
}

TEST(HelloMessage, KeepsA36ByteIdAndReplacesOthersWithAVersion4Uuid) {
  FakeSettings kept{{{"installId", std::string(36, 'z')}}};
  EXPECT_EQ(hello_message(kept.greeting())["install"], std::string(36, 'z'));
  EXPECT_EQ(kept.saves, 0);

  FakeSettings replaced{{{"installId", std::string(35, 'z')}}};
  json hello = hello_message(replaced.greeting());
  EXPECT_EQ(replaced.saves, 1);
  std::string id = hello["install"];
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(replaced.ui["installId"], id);
  for (std::size_t i : {8u, 13u, 18u, 23u})
    EXPECT_EQ(id[i], '-');
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
  EXPECT_NE(hello_message(FakeSettings{}.greeting())["install"], id);

  // Compact, members in byte order of their names.
  EXPECT_EQ(hello.dump(),
            R"({"analytics":"anonymous","fs":true,"hotkey":"Ctrl + Alt","install":")" + id +
                R"(","platform":"linux","t":"hello"})");
}

TEST(CompactJson, WritesWhatTheLibraryWrites) {
  using nlohmann::json;
  const json cases[] = {
      json::object(),
      json::array(),
      json{{"t", "turn"}, {"id", 7}, {"b", true}, {"n", nullptr}, {"x", 1.5}, {"y", -2.0}},
      json{{"jpeg", std::string(5000, 'A') + "+/="}, {"z", json::array({1, "two", 3.25e-7})}},
      json{{"quote \"k\"", "a \"q\" \\ \n\t\x01 \x7f é \u3000"}, {"bad", "x\xff\xfey"}},
      json{{"nested", {{"deeper", json::array({json::object(), json::array({"", "s"})})}}}},
      // Long strings are scanned a block at a time: bytes to escape past the
      // first block, at a block's start and in the tail after the last one.
      json::array({std::string(130, 'A') + "\"" + std::string(70, 'B'),
                   std::string(128, 'A') + "\n",
                   std::string(64, 'A') + "\x7f" + std::string(63, 'C'),
                   std::string(190, 'A') + "\xc3\xa9"}),
      // Strings to copy as they are and strings to escape, interleaved in
      // members and arrays: each is written the way it was measured.
      json{{"a", "as is"},
           {"b", json::array({"tab\t", "as is", json{{"c", "q\""}, {"d", "as is"}}})},
           {"e", "\u0001"},
           {"f", "as is"}},
      json("plain"),
      json(42u),
  };
  for (const json& c : cases) {
    EXPECT_EQ(compact_json(c), c.dump(-1, ' ', false, json::error_handler_t::replace))
        << c.dump(-1, ' ', true, json::error_handler_t::replace);
  }
}

TEST(LinkHandle, DropsWhileDisconnectedAndSendsAuthWhenUp) {
  auto [tx, rx] = runtime::channel<std::string>();
  Link link(std::move(tx));
  Link clone = link;
  int wakes = 0;
  link.set_waker([&] { ++wakes; });

  EXPECT_FALSE(clone.send_json({{"t", "warm"}}));
  clone.set_token("tok");
  EXPECT_EQ(link.token(), "tok");
  EXPECT_EQ(rx.size(), 0u);  // only the slot changed

  link.set_connected(true);
  EXPECT_TRUE(clone.send_json({{"t", "warm"}}));
  clone.set_token(std::nullopt);
  EXPECT_FALSE(link.token());
  EXPECT_EQ(*rx.try_recv(), R"({"t":"warm"})");
  EXPECT_EQ(*rx.try_recv(), R"({"t":"auth","token":null})");
  EXPECT_EQ(wakes, 2);

  // Invalid UTF-8 cannot make a send throw.
  EXPECT_TRUE(link.send_json({{"text", std::string("\xff")}}));
  // File replies are queued whatever the state.
  link.set_connected(false);
  EXPECT_TRUE(link.send_text("{}"));
  EXPECT_EQ(rx.size(), 2u);
}

}  // namespace
}  // namespace zolt::link
