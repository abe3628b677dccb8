// Argument reading and dispatch: the exact error texts, declared order,
// optional arguments, settle-once replies and async commands.
#include "shell/bridge.h"

#include <gtest/gtest.h>

#include <future>
#include <set>

#include "runtime/executor.h"

namespace zolt::shell {
namespace {

// Builds a call with only a name and arguments. Tests that look at the answer attach a reply
// themselves before dispatching.
Call call_with(const std::string& name, Json args) {
  Call c;
  c.name = name;
  c.args = std::move(args);
  return c;
}

TEST(CommandArgs, WrongValuesGiveTheExactTexts) {
  struct Case {
    Json value;
    std::string type;
    std::string expected;  // reason part
  };
  // A value of the wrong JSON kind is an "invalid type", while an integer outside the target's
  // range is an "invalid value": 4294967296 is 2^32, one more than a u32 holds. A float is refused
  // for u32 even when it is whole, as 2.0 shows.
  const Case cases[] = {
      {true, "f64", "invalid type: boolean `true`, expected f64"},
      {false, "text", "invalid type: boolean `false`, expected a string"},
      {5, "text", "invalid type: integer `5`, expected a string"},
      {1.5, "u32", "invalid type: floating point `1.5`, expected u32"},
      {-1, "u32", "invalid value: integer `-1`, expected u32"},
      {4294967296LL, "u32", "invalid value: integer `4294967296`, expected u32"},
      {-1, "index", "invalid value: integer `-1`, expected usize"},
      {"5", "f64", "invalid type: string \"5\", expected f64"},
      {Json::array({1}), "bool", "invalid type: sequence, expected a boolean"},
      {Json::object(), "f64", "invalid type: map, expected f64"},
      {nullptr, "f64", "invalid type: null, expected f64"},
      {Json::array(), "object", "invalid type: sequence, expected a map"},
      {2.0, "u32", "invalid type: floating point `2.0`, expected u32"},
  };
  for (const auto& c : cases) {
    Call call = call_with("cmd_name", {{"key", c.value}});
    Args args(call);
    std::string error;
    // error() may only be called on a failed read, so each row must hold a value that its reader
    // refuses. A type name that matches none of these lines leaves the text empty and fails the
    // comparison below.
    if (c.type == "f64") error = args.f64("key").error();
    if (c.type == "text") error = args.text("key").error();
    if (c.type == "u32") error = args.u32("key").error();
    if (c.type == "index") error = args.index("key").error();
    if (c.type == "bool") error = args.boolean("key").error();
    if (c.type == "object") error = args.object("key").error();
    EXPECT_EQ(error, "invalid args `key` for command `cmd_name`: " + c.expected) << c.value;
  }
}

TEST(CommandArgs, AcceptedValuesConvert) {
  // These values sit at the edges of what is accepted: an integer widens to f64, and 4294967295 is
  // the largest u32.
  Call call = call_with(
      "drag_card",
      {{"dx", 3}, {"dy", -2.5}, {"turn", 4294967295LL}, {"n", 0}, {"any", nullptr}, {"s", "é"}});
  Args args(call);
  EXPECT_EQ(*args.f64("dx"), 3.0);
  EXPECT_EQ(*args.f64("dy"), -2.5);
  EXPECT_EQ(*args.u32("turn"), 4294967295u);
  EXPECT_EQ(*args.index("n"), 0u);
  EXPECT_EQ(*args.json("any"), Json(nullptr));  // JSON takes null as a value
  EXPECT_EQ(*args.text("s"), "é");
}

TEST(CommandArgs, MissingKeysOptionalsAndBytePayloads) {
  Call empty = call_with("mark_shown", Json::object());
  EXPECT_EQ(Args(empty).u32("turn").error(),
            "invalid args `turn` for command `mark_shown`: command mark_shown missing required "
            "key turn");
  EXPECT_EQ(Args(empty).json("shape").error(),
            "invalid args `shape` for command `mark_shown`: command mark_shown missing required "
            "key shape");

  // A key that is present but null and a key that is absent both read as nullopt, so a command
  // with an optional argument cannot tell them apart.
  Call nulls = call_with("set_tour_step", {{"step", nullptr}});
  EXPECT_EQ(*Args(nulls).opt_text("step"), std::nullopt);
  EXPECT_EQ(*Args(empty).opt_text("step"), std::nullopt);
  EXPECT_EQ(*Args(nulls).opt_json("step"), std::nullopt);
  // Optional covers only absence: a value that is there but out of range is still an error. The
  // temporary Call lives until the end of the full expression, long enough for the reader to use
  // it.
  EXPECT_EQ(Args(call_with("fix_action", {{"index", -1}})).opt_index("index").error(),
            "invalid args `index` for command `fix_action`: invalid value: integer `-1`, "
            "expected usize");

  // A value that is not an object has no keys.
  Call array = call_with("debug_ask", Json::array({"text"}));
  EXPECT_EQ(Args(array).text("text").error(),
            "invalid args `text` for command `debug_ask`: command debug_ask missing required key "
            "text");

  Call bytes = call_with("save_drawing", Json());
  // The flag alone changes the answer: the same missing key is now explained by the bytes payload
  // rather than reported as missing.
  bytes.bytes_payload = true;
  EXPECT_EQ(Args(bytes).text("png").error(),
            "invalid args `png` for command `save_drawing`: command save_drawing expected a "
            "value for key png but the IPC call used a bytes payload");
}

TEST(CommandDispatch, DeclinesUnknownNamesAndSettlesOnce) {
  Table table;
  int runs = 0;
  // An entry gives the name, where the handler runs, the handler and the window labels it is meant
  // for. The handler reads dx before dy and returns at the first failure, which is what makes the
  // declared order visible in the error.
  table.add({"drag_card",
             Runs::main,
             [&](Call& c) -> Result {
               ++runs;
               auto dx = Args(c).f64("dx");
               if (!dx) return std::unexpected(dx.error());
               auto dy = Args(c).f64("dy");
               if (!dy) return std::unexpected(dy.error());
               return nullptr;
             },
             {"card"}});
  std::vector<Result> answers;
  // Each dispatched call gets a reply that appends to answers, so the vector's size counts how
  // often replies were settled. The executor may be null here because the only command runs on the
  // main thread.
  auto call = [&](std::string name, Json args) {
    Call c = call_with(name, std::move(args));
    c.reply = Reply([&](Result r) { answers.push_back(std::move(r)); });
    return dispatch_command(table, std::move(c), nullptr);
  };
  // Names match exactly: a different case, a trailing space or a shorter name is unknown. Dispatch
  // then returns false and leaves the reply unsettled, so the caller has to answer, for which
  // not_found_text gives the words.
  for (std::string name : {"Drag_card", "drag_card ", "drag_car", "tap_open"})
    EXPECT_FALSE(call(name, Json::object())) << name;
  EXPECT_TRUE(answers.empty());
  EXPECT_EQ(not_found_text("Drag_card"), "Command Drag_card not found");

  // Both wrong: the first declared parameter is reported.
  EXPECT_TRUE(call("drag_card", {{"dx", true}, {"dy", "x"}}));
  // A main-thread command has answered by the time dispatch returns, so nothing has to be waited
  // for.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].error(),
            "invalid args `dx` for command `drag_card`: invalid type: boolean `true`, expected "
            "f64");

  Reply reply([&](Result r) { answers.push_back(std::move(r)); });
  // The first settle wins and returns true. The second returns false and its value is dropped, so
  // answers grows from one to two, not to three.
  EXPECT_TRUE(reply.settle(Json(1)));
  EXPECT_FALSE(reply.settle(Json(2)));
  EXPECT_EQ(answers.size(), 2u);
}

TEST(CommandDispatch, AsyncCommandsRunOnTheRuntime) {
  runtime::Executor executor(1, 1);
  Table table;
  table.add({"start_tour",
             Runs::async,
             [](Call& c) -> Result {
               auto preview = Args(c).boolean("preview");
               if (!preview) return std::unexpected(preview.error());
               return nullptr;
             },
             {}});
  // The handler may finish on another thread, so the result travels through a promise and get()
  // blocks until it is there. Settling twice would throw, since a promise takes only one value.
  std::promise<Result> answer;
  Call c = call_with("start_tour", Json::object());
  c.reply = Reply([&](Result r) { answer.set_value(std::move(r)); });
  EXPECT_TRUE(dispatch_command(table, std::move(c), &executor));
  EXPECT_EQ(answer.get_future().get().error(),
            "invalid args `preview` for command `start_tour`: command start_tour missing "
            "required key preview");
}

// A page controls every field of what it posts: each mistyped field is an
// error text, never an exception out of the handler.
TEST(PageMessage, MistypedFieldsAreRefusedWithTheirTexts) {
  struct Case {
    std::string text;
    std::string error;  // empty when the message is read
  };
  // The message kind is checked first, then the fields that this kind needs. Null args and a null
  // target count as left out and are accepted, while any other value of the wrong type is refused
  // with a text naming the field.
  const Case cases[] = {
      {"null", "malformed message"},
      {"[1]", "malformed message"},
      {R"({"kind":5})", "malformed message"},
      {R"({"kind":"teleport"})", "unknown message teleport"},
      {R"({"kind":"invoke","cmd":5})", "malformed message invoke: `cmd` must be text"},
      {R"({"kind":"invoke"})", "malformed message invoke: `cmd` must be text"},
      {R"({"kind":"invoke","cmd":"a","args":"x"})",
       "malformed message invoke: `args` must be an object"},
      {R"({"kind":"invoke","cmd":"a","bytes":"yes"})",
       "malformed message invoke: `bytes` must be a boolean"},
      {R"({"kind":"shell","op":"app:version","args":"x"})",
       "malformed message shell: `args` must be an object"},
      {R"({"kind":"shell","op":["x"]})", "malformed message shell: `op` must be text"},
      {R"({"kind":"listen","event":"x","id":"a"})",
       "malformed message listen: `id` must be a number"},
      {R"({"kind":"unlisten","event":"x"})", "malformed message unlisten: `id` must be a number"},
      {R"({"kind":"listen","event":{},"id":1})", "malformed message listen: `event` must be text"},
      {R"({"kind":"emit","event":"x","target":3})",
       "malformed message emit: `target` must be text or null"},
      {R"({"kind":"invoke","cmd":"a","args":null})", ""},
      {R"({"kind":"emit","event":"x","target":null})", ""},
  };
  for (const auto& c : cases) {
    auto m = read_message(Json::parse(c.text));
    // A message that was read maps to the empty string, so a single comparison covers accepted and
    // refused rows.
    EXPECT_EQ(m ? std::string() : m.error(), c.error) << c.text;
  }
}

TEST(PageMessage, WellFormedMessagesKeepTheirFields) {
  auto invoke = read_message(Json::parse(R"({"kind":"invoke","cmd":"c","args":{"a":1}})"));
  ASSERT_TRUE(invoke);
  EXPECT_EQ(invoke->kind, Message::Kind::invoke);
  EXPECT_EQ(invoke->name, "c");
  // The extra parentheses keep the preprocessor from splitting the braced list at its comma.
  EXPECT_EQ(invoke->args, (Json{{"a", 1}}));
  EXPECT_FALSE(invoke->bytes);

  auto bytes = read_message(Json::parse(R"({"kind":"invoke","cmd":"c","bytes":true})"));
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(bytes->bytes);
  // Arguments left out become an empty object rather than null, so the command's readers report a
  // missing key in the usual way.
  EXPECT_EQ(bytes->args, Json::object());

  auto listen = read_message(Json::parse(R"({"kind":"listen","event":"zolt://x","id":4})"));
  ASSERT_TRUE(listen);
  EXPECT_EQ(listen->kind, Message::Kind::listen);
  EXPECT_EQ(listen->id, 4.0);

  auto emit = read_message(
      Json::parse(R"({"kind":"emit","event":"zolt://x","payload":[1],"target":"card"})"));
  ASSERT_TRUE(emit);
  EXPECT_EQ(emit->payload, Json::array({1}));
  EXPECT_EQ(emit->target, std::optional<std::string>("card"));
  // Without a target the message is meant for every window, and an absent payload reads as JSON
  // null.
  auto all = read_message(Json::parse(R"({"kind":"emit","event":"zolt://x"})"));
  ASSERT_TRUE(all);
  EXPECT_EQ(all->payload, Json());
  EXPECT_EQ(all->target, std::nullopt);
}

}  // namespace
}  // namespace zolt::shell
