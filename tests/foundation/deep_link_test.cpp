// Which texts count as sign-in links, and the slot that holds one for the
// dashboard.
#include "foundation/deep_link.h"

#include <gtest/gtest.h>

namespace zolt::deep_link {
namespace {

TEST(DeepLink, OnlyTheSignInCallbackCounts) {
  const std::string base = "zolt://auth/callback";
  // One byte goes to the question mark and the filler takes the rest, so the text is exactly
  // kMaxLinkBytes long.
  const std::string at_cap = base + "?" + std::string(kMaxLinkBytes - base.size() - 1, 'a');
  struct Case {
    std::string text;
    bool link;
  };
  // The base must match byte for byte, and only a question mark may follow it. The text with a
  // zero byte is built with its length of 5, since a plain literal would end at the zero and pass
  // as a good link.
  const std::vector<Case> cases = {
      {base, true},
      {base + "?code=abc&state=x%20y", true},
      {base + "?", true},
      {at_cap, true},
      {at_cap + "a", false},  // one byte over
      {base + "/more", false},
      {base + "x", false},
      {base + "#code=1", false},
      {"zolt://auth/callbac", false},
      {"ZOLT://auth/callback", false},
      {"zolt://other/callback?code=1", false},
      {"https://auth/callback?code=1", false},
      {base + "?code=a b", false},
      {base + "?code=a\tb", false},
      {base + "?code=a\nb", false},
      {base + "?code=\x7f", false},
      {base + "?code=\xc2\xa0", false},  // no-break space
      {base + std::string("?a=\0b", 5), false},
      {"", false},
  };
  // Texts at the cap are long, so the message shows just their start.
  for (const auto& c : cases)
    EXPECT_EQ(is_auth_link(c.text), c.link) << c.text.substr(0, 60);
}

TEST(DeepLink, FirstLinkOfSeveralArguments) {
  using Args = std::vector<std::string>;
  // The right scheme is not enough: the third argument is passed over, and of the two real links
  // the earlier one wins.
  EXPECT_EQ(first_link(Args{"/usr/bin/zolt", "--autostart", "zolt://x", "zolt://auth/callback?n=1",
                            "zolt://auth/callback?n=2"}),
            "zolt://auth/callback?n=1");
  EXPECT_EQ(first_link(Args{"/usr/bin/zolt"}), std::nullopt);
}

TEST(DeepLink, SlotKeepsTheLatestLinkUntilTakenOnce) {
  (void)take_pending_link();
  EXPECT_EQ(take_pending_link(), std::nullopt);
  // The slot holds one link, so the second call replaces the first, and taking it leaves the slot
  // empty.
  EXPECT_TRUE(set_pending_link("zolt://auth/callback?code=1"));
  EXPECT_TRUE(set_pending_link("zolt://auth/callback?code=2"));
  // Not a link: dropped, the held one stays.
  EXPECT_FALSE(set_pending_link("zolt://evil?code=3"));
  EXPECT_EQ(take_pending_link(), "zolt://auth/callback?code=2");
  EXPECT_EQ(take_pending_link(), std::nullopt);
}

}  // namespace
}  // namespace zolt::deep_link
