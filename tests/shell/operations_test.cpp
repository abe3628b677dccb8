// The shell operations' one argument reader and table lookup: declared
// arguments decode with the bridge's readers and answer their exact error
// texts, in declared order, before any operation runs.
#include "shell/operations.h"

#include <gtest/gtest.h>

namespace zolt::shell {
namespace {

// Each list is in the order in which arguments are checked, and that order decides which error is
// answered when several are wrong.
const std::vector<OperationArg> kSize = {{"width", ArgType::f64}, {"height", ArgType::f64}};
const std::vector<OperationArg> kOnTop = {{"value", ArgType::boolean}};
const std::vector<OperationArg> kUrl = {{"url", ArgType::text}};
// The third field marks an argument as optional, so leaving it out is not an error.
const std::vector<OperationArg> kDrag = {{"item", ArgType::json, true},
                                         {"path", ArgType::json, true}};

TEST(OperationArgs, MissingAndMistypedArgumentsAnswerTheBridgesTexts) {
  struct Case {
    std::string_view name;
    // Points at one of the lists above, which live for the whole program.
    const std::vector<OperationArg>* declared;
    Json args;
    std::string expected;
  };
  // In the third row the integer 1 is a good f64, so width passes and the null height is reported.
  // In the fourth, width is mistyped and height is missing, and only width is named.
  const Case cases[] = {
      {"window:set_size",
       &kSize,
       {{"height", 4}},
       "invalid args `width` for command `window:set_size`: command window:set_size missing "
       "required key width"},
      {"window:set_size",
       &kSize,
       {{"width", "wide"}, {"height", 4}},
       "invalid args `width` for command `window:set_size`: invalid type: string \"wide\", "
       "expected f64"},
      // Declared order: the first bad argument answers, even when a later one is bad too.
      {"window:set_size",
       &kSize,
       {{"width", 1}, {"height", nullptr}},
       "invalid args `height` for command `window:set_size`: invalid type: null, expected f64"},
      {"window:set_size",
       &kSize,
       {{"width", true}},
       "invalid args `width` for command `window:set_size`: invalid type: boolean `true`, "
       "expected f64"},
      // Arguments that are not a map have no keys.
      {"window:set_size", &kSize, Json::array({1, 2}),
       "invalid args `width` for command `window:set_size`: command window:set_size missing "
       "required key width"},
      {"window:set_always_on_top",
       &kOnTop,
       {{"value", 1}},
       "invalid args `value` for command `window:set_always_on_top`: invalid type: integer `1`, "
       "expected a boolean"},
      {"opener:open_url",
       &kUrl,
       {{"url", Json::object()}},
       "invalid args `url` for command `opener:open_url`: invalid type: map, expected a string"},
      {"opener:open_url", &kUrl, Json::object(),
       "invalid args `url` for command `opener:open_url`: command opener:open_url missing "
       "required key url"},
  };
  for (const auto& c : cases) {
    auto read = read_operation_args(c.name, *c.declared, c.args);
    // Reading error() needs a failed result, so a row that unexpectedly succeeds has to stop the
    // test here.
    ASSERT_FALSE(read) << c.args;
    EXPECT_EQ(read.error(), c.expected) << c.args;
  }
}

TEST(OperationArgs, DeclaredArgumentsDecodeAndOptionalOnesMayBeAbsent) {
  // An argument that is not declared does not fail the read. It is left out of the result, so
  // asking for "extra" gives a null pointer.
  auto size = read_operation_args("window:set_size", kSize,
                                  {{"width", 300}, {"height", 180.5}, {"extra", "ignored"}});
  ASSERT_TRUE(size) << size.error();
  EXPECT_EQ(size->f64("width"), 300.0);
  EXPECT_EQ(size->f64("height"), 180.5);
  EXPECT_EQ(size->json("extra"), nullptr);

  auto on_top = read_operation_args("window:set_always_on_top", kOnTop, {{"value", true}});
  ASSERT_TRUE(on_top);
  EXPECT_TRUE(on_top->boolean("value"));

  auto url = read_operation_args("opener:open_url", kUrl, {{"url", "https://zolt.app/"}});
  ASSERT_TRUE(url);
  EXPECT_EQ(url->text("url"), "https://zolt.app/");

  // Optional: missing and null are absent; any other value is kept as given.
  auto none = read_operation_args("drag:start_drag", kDrag, {{"item", nullptr}});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->json("item"), nullptr);
  EXPECT_EQ(none->json("path"), nullptr);
  // The inner braces make a JSON array of two strings, because neither element is itself a key and
  // value pair.
  auto list = read_operation_args("drag:start_drag", kDrag, {{"path", {"/a", "/b"}}});
  ASSERT_TRUE(list);
  EXPECT_EQ(list->json("item"), nullptr);
  // json() answers with a pointer that is null for an absent argument, so it must be checked
  // before it is dereferenced below.
  ASSERT_NE(list->json("path"), nullptr);
  EXPECT_EQ(*list->json("path"), Json({"/a", "/b"}));
}

// Stands in for the shell as the object that operations act on. Handlers note their names in it,
// which lets the test prove that a refused call never reached its handler.
struct Target {
  std::vector<std::string> ran;
};

TEST(OperationTable, RunsOnlyKnownOperationsWhoseArgumentsRead) {
  // Handlers get arguments that have already been decoded against the declared list, so they can
  // use f64() directly without checking for errors.
  const std::vector<Operation<Target>> table = {
      {"window:set_size", kSize,
       [](Target& t, const OperationArgs& a) -> Result {
         t.ran.push_back("set_size");
         return Json::array({a.f64("width"), a.f64("height")});
       }},
      {"app:version",
       {},
       [](Target& t, const OperationArgs&) -> Result {
         t.ran.push_back("version");
         return Json("1.0.13");
       }},
  };
  Target target;
  auto run = [&](std::string_view name, const Json& args) {
    return run_operation<Target>(table, name, args, target);
  };
  EXPECT_EQ(run("window:set_size", {{"width", 2}, {"height", 3}}), Result(Json::array({2.0, 3.0})));
  // An operation that declares no arguments accepts anything as its argument value, even an array.
  EXPECT_EQ(run("app:version", Json::array()), Result(Json("1.0.13")));
  EXPECT_EQ(run("window:set_size", {{"width", 2}}),
            Result(std::unexpected(
                "invalid args `height` for command `window:set_size`: command window:set_size "
                "missing required key height")));
  // An unknown name has its own text, distinct from an argument error. The lookup is
  // case-sensitive, as the next call shows.
  EXPECT_EQ(run("window:title", Json::object()),
            Result(std::unexpected("window:title is not available in this shell")));
  EXPECT_EQ(run("Window:set_size", {{"width", 2}, {"height", 3}}),
            Result(std::unexpected("Window:set_size is not available in this shell")));
  // Five calls were made but only two handlers ran: the missing height and the two unknown names
  // were stopped before any handler.
  EXPECT_EQ(target.ran, (std::vector<std::string>{"set_size", "version"}));
}

}  // namespace
}  // namespace zolt::shell
