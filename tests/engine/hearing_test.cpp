// Pure parts of the speech-to-text session: address, audio messages, events.
#include "engine/hearing.h"

#include <gtest/gtest.h>

#include "zolt/config.h"

namespace zolt::hearing {
namespace {

using nlohmann::json;

// Checks the parts of a speech session that need no connection: building the address, choosing the
// host, encoding audio, reading service messages and wrapping a caption. Each test passes fixed
// input to one function and compares the exact output. This string is the fixed part of the
// address; the optional logging flag and the token follow it.
constexpr const char* kQuery =
    "/v1/speech-to-text/realtime?model_id=scribe_v2_realtime&audio_format=pcm_16000"
    "&commit_strategy=manual&language_code=en&keyterms=Zolt";

// The base's trailing slash is cut, so the path doesn't start with two. In the token, & and # are
// escaped too, since they would otherwise end the value early.
TEST(RealtimeUrl, EscapesTheWholeTokenAndAddsTheLoggingFlag) {
  EXPECT_EQ(realtime_url("a+b/c=d&e#f g", "wss://api.elevenlabs.io/", false),
            std::string("wss://api.elevenlabs.io") + kQuery + "&token=a%2Bb%2Fc%3Dd%26e%23f%20g");
  EXPECT_EQ(realtime_url("t", "ws://127.0.0.1:8787", true),
            std::string("ws://127.0.0.1:8787") + kQuery + "&enable_logging=false&token=t");
}

// An empty string, a number, a missing member and a null document all fall back to the built-in
// host.
TEST(ServiceBase, ASettingOrTheCompiledInHost) {
  EXPECT_EQ(service_base({{"sttUrl", "ws://127.0.0.1:1"}}), "ws://127.0.0.1:1");
  for (const json& ui : {json::object(), json{{"sttUrl", ""}}, json{{"sttUrl", 5}}, json()}) {
    EXPECT_EQ(service_base(ui), config::kSttUrl) << ui;
  }
}

// The samples 1, -1, 256 become the bytes 01 00, FF FF, 00 01, which encode to "AQD//wAB".
TEST(AudioMessage, LittleEndianBase64WithSortedMembers) {
  const std::int16_t samples[] = {1, -1, 256};
  EXPECT_EQ(audio_message(samples, false),
            R"({"audio_base_64":"AQD//wAB","commit":false,"message_type":"input_audio_chunk",)"
            R"("sample_rate":16000})");
  EXPECT_EQ(audio_message({}, true),
            R"({"audio_base_64":"","commit":true,"message_type":"input_audio_chunk",)"
            R"("sample_rate":16000})");
  // The two bytes differ, which exposes a swap: low byte first gives 02 01, or "AgE=".
  const std::int16_t one[] = {0x0102};
  EXPECT_EQ(json::parse(audio_message(one, false))["audio_base_64"], "AgE=");
}

// A blank or missing partial is no event, but a commit with empty or non-text content is still
// Committed with "", because an empty commit is a valid result. Type names match by exact case,
// and frames that aren't JSON objects are ignored.
TEST(ReadEvent, MapsEveryMessageType) {
  struct Case {
    const char* frame;
    std::optional<HearingEvent> event;
  };
  const Case cases[] = {
      {R"({"message_type":"partial_transcript","text":"  hel lo "})", Partial{"hel lo"}},
      {R"({"message_type":"partial_transcript","text":"   "})", std::nullopt},
      {R"({"message_type":"partial_transcript"})", std::nullopt},
      {R"({"message_type":"committed_transcript","text":" done "})", Committed{"done"}},
      {R"({"message_type":"committed_transcript","text":""})", Committed{""}},
      {R"({"message_type":"committed_transcript","text":7})", Committed{""}},
      {R"({"text":"x","message_type":"committed_transcript_with_timestamps","words":[]})",
       Committed{"x"}},
      {R"({"message_type":"error"})", Error{}},
      {R"({"message_type":"auth_error","text":"hi"})", Error{}},
      {R"({"message_type":"input_error"})", Error{}},
      {R"({"message_type":"rate_limited"})", Error{}},
      {R"({"message_type":"quota_exceeded"})", Error{}},
      {R"({"message_type":"invalid_request"})", Error{}},
      {R"({"message_type":"transcriber_error"})", Error{}},
      {R"({"message_type":"session_started"})", std::nullopt},
      {R"({"message_type":"AUTH_ERROR"})", std::nullopt},
      {R"({"message_type":1})", std::nullopt},
      {R"(["partial_transcript"])", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_event(c.frame), c.event) << c.frame;
}

TEST(CaptionPayload, HeardKind) {
  EXPECT_EQ(caption_payload("hi").dump(), R"({"kind":"heard","text":"hi"})");
}

}  // namespace
}  // namespace zolt::hearing
