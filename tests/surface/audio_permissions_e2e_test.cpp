// The microphone's meaning over a private PulseAudio: a null sink alone (its
// monitor is no microphone) is "ask" and no microphone; a sine source is a
// microphone, seen on the next read without a restart.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "support/process.h"
#include "support/temp_dir.h"
#include "surface/permissions.h"

namespace zolt::surface {
namespace {

using namespace std::chrono_literals;

class SoundServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::on_path("pulseaudio") || !testing::on_path("pactl"))
      GTEST_SKIP() << "PulseAudio is not installed";
    server_ = testing::spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                              "--use-pid-file=no", "--disable-shm=yes",
                              "--log-target=file:" + (dir_ / "pulse.log").string(), "-L",
                              "module-native-protocol-unix auth-anonymous=1 socket=" + socket_,
                              "-L", "module-null-sink sink_name=speakers"});
    for (int i = 0; i < 100 && !pactl("info"); ++i)
      std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(pactl("info")) << "the test's PulseAudio did not start";
  }

  bool pactl(const std::string& command) {
    return std::system(("PULSE_SERVER=unix:" + socket_ + " pactl " + command + " >/dev/null 2>&1")
                           .c_str()) == 0;
  }

  testing::TempDir dir_;
  std::string socket_ = (dir_ / "native").string();
  testing::ScopedEnv home_{"HOME", dir_.path().string()};
  testing::ScopedEnv runtime_{"XDG_RUNTIME_DIR", dir_.path().string()};
  testing::ScopedEnv server_env_{"PULSE_SERVER", "unix:" + socket_};
  // Every server on one session bus wants the same bus name and the second one
  // quits, so this one gets a bus address that leads nowhere.
  testing::ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_ / "no-bus").string()};
  testing::Process server_;
};

TEST_F(SoundServer, OnlyASourceThatIsNotAMonitorIsAMicrophone) {
  auto sources = sound_sources();
  ASSERT_TRUE(sources.has_value());
  ASSERT_EQ(sources->size(), 1u);
  EXPECT_TRUE((*sources)[0].monitor);
  EXPECT_EQ(microphone_status(), "ask");
  EXPECT_FALSE(microphone_present());
  EXPECT_EQ(permission_status()["microphone"], "ask");

  ASSERT_TRUE(pactl("load-module module-sine-source source_name=tone"));
  EXPECT_EQ(microphone_status(), "granted");
  EXPECT_TRUE(microphone_present());

  ASSERT_TRUE(pactl("unload-module module-sine-source"));
  EXPECT_EQ(microphone_status(), "ask");
}

TEST_F(SoundServer, NoServerAnswersNothing) {
  testing::ScopedEnv gone("PULSE_SERVER", "unix:" + (dir_ / "nobody-here").string());
  EXPECT_FALSE(sound_sources().has_value());
}

}  // namespace
}  // namespace zolt::surface
