// take_auth_link hands the dashboard the held sign-in link once.
#include "surface/updates.h"

#include <gtest/gtest.h>

#include "foundation/deep_link.h"
#include "surface/app_state.h"
#include "surface/commands.h"

namespace zolt::surface {
namespace {

// Runs take_auth_link the way a page's call would: the closure builds a call by name, dispatches
// it through the program's command table and returns what the reply received. The link itself is
// planted directly through deep_link, whose held link outlives any one test, so the slot is
// emptied first.
TEST(UpdateCommands, TakeAuthLinkAnswersTheLatestLinkOnceThenNull) {
  AppState state{controller::ControllerHandle{nullptr, nullptr, nullptr,
                                              runtime::channel<controller::Ui>().first, nullptr,
                                              nullptr, nullptr},
                 link::Link(runtime::channel<std::string>().first),
                 settings::Cell(settings::Settings::defaults())};
  shell::Table table = commands::program_table();
  register_update_commands(table, state);
  auto take = [&] {
    std::optional<shell::Result> answer;
    shell::Call call;
    call.name = "take_auth_link";
    call.args = nlohmann::json::object();
    // The answer is read as soon as dispatch returns, so the command has to reply within the
    // dispatch. A missing reply becomes an error, which cannot pass for the null expected last.
    call.reply = shell::Reply([&answer](shell::Result r) { answer = std::move(r); });
    EXPECT_TRUE(shell::dispatch_command(table, std::move(call), nullptr));
    return answer.value_or(std::unexpected(std::string("no answer")));
  };
  (void)deep_link::take_pending_link();
  deep_link::set_pending_link("zolt://auth/callback?code=1");
  deep_link::set_pending_link("zolt://auth/callback?code=2");
  EXPECT_EQ(take(), shell::Result(nlohmann::json("zolt://auth/callback?code=2")));
  EXPECT_EQ(take(), shell::Result(nlohmann::json(nullptr)));
}

}  // namespace
}  // namespace zolt::surface
