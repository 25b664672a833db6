// The update requests against a server on 127.0.0.1.
#include "updater/http.h"

#include <gtest/gtest.h>

#include "updater/testing/release_server.h"

namespace {

using updater_testing::ReleaseServer;

// The switch is process-wide. Turning it off in the destructor covers an ASSERT that returns
// early, so the next test starts with https only.
struct LoopbackHttp {
  LoopbackHttp() { updater::testing::allow_loopback_http(true); }
  ~LoopbackHttp() { updater::testing::allow_loopback_http(false); }
};

TEST(UpdaterHttp, BodyUserAgentAndLimits) {
  LoopbackHttp loopback;
  ReleaseServer server;
  server.serve("/a", std::string(100, 'x'));
  updater::HttpAgent agent;
  auto body = agent.get(server.origin() + "/a?t=1", 100);
  ASSERT_TRUE(body) << body.error().to_string();
  EXPECT_EQ(*body, std::string(100, 'x'));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/a?t=1");
  EXPECT_EQ(server.requests()[0].headers.at("user-agent"), "Vantrel/1.1.17");

  // One byte less than the body, which has just passed at exactly 100.
  auto over = agent.get(server.origin() + "/a", 99);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().to_string(), "couldn't download " + server.origin() + "/a: the body is longer than 99 bytes");

  for (int status : {404, 500}) {
    server.serve("/s", updater_testing::Response{status, "no", {}});
    auto r = agent.get(server.origin() + "/s", 100);
    ASSERT_FALSE(r);
    // What follows the prefix is the client's own wording, so it isn't compared.
    EXPECT_TRUE(r.error().to_string().starts_with("couldn't fetch " + server.origin() + "/s: ")) << r.error().to_string();
  }
}

TEST(UpdaterHttp, RedirectsAreFollowedUpToTen) {
  LoopbackHttp loopback;
  ReleaseServer server;
  server.serve("/r0", "end");
  // Each path points to the one numbered below it, so /r10 reaches /r0 after ten redirects, the
  // most allowed, and /r11 would need an eleventh.
  for (int i = 1; i <= 11; ++i) server.redirect("/r" + std::to_string(i), "/r" + std::to_string(i - 1));
  updater::HttpAgent agent;
  EXPECT_EQ(agent.get(server.origin() + "/r10", 10).value_or("failed"), "end");
  auto r = agent.get(server.origin() + "/r11", 10);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().to_string().starts_with("couldn't fetch ")) << r.error().to_string();
}

// Every request is https, redirects included; plain http is allowed only in
// the tests' loopback mode, and only to 127.0.0.1.
TEST(UpdaterHttp, HttpsOnly) {
  // No LoopbackHttp yet: the agent starts under the https-only default.
  ReleaseServer server;
  server.serve("/a", "body");
  server.redirect("/to-ftp", "ftp://127.0.0.1:1/x");
  updater::HttpAgent agent;
  auto plain = agent.get(server.origin() + "/a", 10);
  ASSERT_FALSE(plain);
  // The scheme is refused before a connection is made, so the server sees nothing.
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_NE(plain.error().to_string().find("http"), std::string::npos) << plain.error().to_string();
  {
    // The same agent now gets through, because get reads the switch on each call rather than at
    // construction.
    LoopbackHttp loopback;
    EXPECT_EQ(agent.get(server.origin() + "/a", 10).value_or("failed"), "body");
    auto ftp = agent.get(server.origin() + "/to-ftp", 10);
    ASSERT_FALSE(ftp);
    EXPECT_NE(ftp.error().to_string().find("ftp"), std::string::npos) << ftp.error().to_string();
    // Same port, but an IPv6 address: open_loopback_only accepts AF_INET alone.
    auto other = agent.get("http://[::1]:" + server.origin().substr(server.origin().rfind(':') + 1) + "/a", 10);
    EXPECT_FALSE(other);
  }
  // The two are /a and /to-ftp, both from the loopback block; the ftp and [::1] attempts add none.
  EXPECT_EQ(server.request_count(), 2u);
}

// A gzip content encoding is undone before the body is handed over; the
// limit counts the decoded bytes.
TEST(UpdaterHttp, GzipBodiesAreDecoded) {
  LoopbackHttp loopback;
  ReleaseServer server;
  // One repeated letter compresses to far below 4999 bytes, so the second request can exceed its
  // limit only if decoded bytes are counted.
  const std::string text(5000, 'v');
  server.serve("/z", updater_testing::Response{200, updater_testing::gzip(text), {{"Content-Encoding", "gzip"}}});
  updater::HttpAgent agent;
  EXPECT_EQ(agent.get(server.origin() + "/z", 5000).value_or("failed"), text);
  EXPECT_EQ(server.requests()[0].headers.at("accept-encoding"), "gzip");
  auto over = agent.get(server.origin() + "/z", 4999);
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().to_string().starts_with("couldn't download ")) << over.error().to_string();
}

}  // namespace
