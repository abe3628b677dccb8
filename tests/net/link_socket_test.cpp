// Pure parts of the WebSocket client: addresses and the white-space trim.
#include "net/link_socket.h"

#include <gtest/gtest.h>

namespace zolt::net {
namespace {

TEST(ParseWsUrl, SplitsAddressesAndRefusesMalformedOnes) {
  auto ep = parse_ws_url("wss://api.zolt.app/v1/live?token=x");
  ASSERT_TRUE(ep);
  EXPECT_TRUE(ep->tls);
  EXPECT_EQ(ep->host, "api.zolt.app");
  EXPECT_EQ(ep->port, "443");
  EXPECT_EQ(ep->target, "/v1/live?token=x");
  // The brackets of an IPv6 host are dropped, and a query that directly follows the port gets a /
  // in front, so the target has a path.
  ep = parse_ws_url("ws://[::1]:9000?x=1");
  ASSERT_TRUE(ep);
  EXPECT_FALSE(ep->tls);
  EXPECT_EQ(ep->host, "::1");
  EXPECT_EQ(ep->port, "9000");
  EXPECT_EQ(ep->target, "/?x=1");
  // Ports must be all digits and fit 16 bits; user names, blanks and an unclosed bracket are
  // refused too.
  for (const char* bad : {"ws://HTTPS://x/v1", "http://x/", "ws://", "ws://x:99999/", "ws://x:8a/",
                          "ws://user@x/", "ws://x/a b", "ws://[::1/"}) {
    EXPECT_FALSE(parse_ws_url(bad)) << bad;
  }
}

}  // namespace
}  // namespace zolt::net
