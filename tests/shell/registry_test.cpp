/*
 * Checks the process-wide map from window labels to native handles, including replacement, removal
 * and the order in which overlays are listed. Entries made by one call stay for the later ones, so
 * the steps of the first test depend on their order.
 */
#include "shell/registry.h"

#include <gtest/gtest.h>

namespace zolt::shell {
namespace {

// Turns a number into a handle that is only compared, never dereferenced.
NativeWindow fake(std::uintptr_t n) {
  return reinterpret_cast<NativeWindow>(n);
}

TEST(WindowRegistry, RegistersLooksUpAndListsOverlays) {
  register_window("card", fake(1));
  // Registering a label again replaces its handle.
  register_window("card", fake(2));
  EXPECT_EQ(window_by_label("card"), fake(2));
  register_window("overlay-0", fake(10));
  register_window("overlay-1", fake(11));
  register_window("overlay-2", fake(12));
  register_window("jobchip", fake(3));
  EXPECT_EQ(overlay_windows(), (std::vector<NativeWindow>{fake(10), fake(11), fake(12)}));
  // Near misses must not match.
  for (auto label : {"jobchi", "jobchipx", "jobs", "history", "dashboard"})
    EXPECT_EQ(window_by_label(label), nullptr) << label;
  EXPECT_EQ(window_by_label("jobchip"), fake(3));
  forget_window(fake(11));
  EXPECT_EQ(overlay_windows(), (std::vector<NativeWindow>{fake(10), fake(12)}));
  // An overlay registered again (its display came back) moves to the end.
  register_window("overlay-0", fake(13));
  EXPECT_EQ(overlay_windows(), (std::vector<NativeWindow>{fake(12), fake(13)}));
  EXPECT_EQ(window_by_label("overlay-0"), fake(13));
}

TEST(WindowRegistry, OverlayLabels) {
  EXPECT_TRUE(is_overlay_label("overlay-"));
  EXPECT_TRUE(is_overlay_label("overlay-12"));
  EXPECT_FALSE(is_overlay_label("overlay"));
  EXPECT_FALSE(is_overlay_label("Overlay-0"));
  EXPECT_FALSE(is_overlay_label("xoverlay-0"));
}

}  // namespace
}  // namespace zolt::shell
