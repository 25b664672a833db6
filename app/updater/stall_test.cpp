// The updater against a server that sends its headers and then nothing: a
// request fails once it has moved nothing for a while, a stop ends it at
// once, the check after such a failure can be asked for again, and the app
// goes at once while a download stalls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stop_token>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "framework/app.h"
#include "testing/run_until.h"
#include "testing/temp_repo.h"
#include "updater/http.h"
#include "updater/testing/release_server.h"
#include "updater/updater.h"
#include "updater/updates_row.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::TempDir;
using updater::UpdateState;
using updater_testing::Entry;
using updater_testing::Response;
using Kind = UpdateState::Kind;

class StalledServer : public ::testing::Test {
 protected:
  StalledServer() {
    updater::testing::allow_loopback_http(true);
    updater::testing::set_stall_seconds(1);
  }
  ~StalledServer() override {
    updater::testing::allow_loopback_http(false);
    updater::testing::set_stall_seconds(30);
  }

  // A body of `size` bytes announced, never sent.
  static Response stalled(std::size_t size) { return Response{200, std::string(size, 'x'), {}, true}; }

  // Runs get() on a thread; nothing when it has not ended within `limit`.
  // A request still running at the deadline is ended by stopping the server.
  std::optional<Result<std::string>> get_within(std::chrono::seconds limit, const std::string& path,
                                                std::stop_token stop = {}) {
    auto result = std::async(std::launch::async, [url = server->origin() + path, stop] {
      updater::HttpAgent agent;
      return agent.get(url, 1 << 20, stop);
    });
    if (result.wait_for(limit) == std::future_status::ready) return result.get();
    server.reset();
    (void)result.get();
    return std::nullopt;
  }

  std::unique_ptr<updater_testing::ReleaseServer> server = std::make_unique<updater_testing::ReleaseServer>();
};

TEST_F(StalledServer, ARequestThatMovesNothingFailsWithTheReason) {
  server->serve("/files/update.tar.gz", stalled(4096));
  auto r = get_within(20s, "/files/update.tar.gz");
  ASSERT_TRUE(r) << "a request to a server that stalls still waits";
  ASSERT_FALSE(*r);
  const std::string message = r->error().to_string();
  EXPECT_TRUE(message.starts_with("couldn't download http://127.0.0.1:")) << message;
  EXPECT_NE(message.find("too slow"), std::string::npos) << message;
}

TEST_F(StalledServer, AStopEndsARequestAtOnce) {
  updater::testing::set_stall_seconds(60);
  server->serve("/files/update.tar.gz", stalled(4096));
  std::stop_source stop;
  std::thread stopper([&] {
    const auto deadline = Clock::now() + 10s;
    while (server->request_count() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    stop.request_stop();
  });
  auto r = get_within(10s, "/files/update.tar.gz", stop.get_token());
  stopper.join();
  ASSERT_TRUE(r) << "a stopped request still waits";
  ASSERT_FALSE(*r);
  EXPECT_NE(r->error().to_string().find("the request was stopped"), std::string::npos) << r->error().to_string();
}

// The updater of an app on a release whose archive stalls.
class StalledRelease : public StalledServer {
 protected:
  void publish() {
    const std::string archive = updater_testing::make_archive({{Entry::File, "vantrel/vantrel-app", "new", 0755}});
    nlohmann::json asset = {{"url", "/files/vantrel.tar.gz"}, {"signature", updater_testing::sign(key, archive)}};
    const std::string manifest = nlohmann::json{{"version", "9.0.0"}, {"assets", {{"linux-x86_64", asset}}}}.dump();
    server->serve("/releases/latest.json", manifest);
    server->serve("/releases/latest.json.minisig", updater_testing::sign(key, manifest));
    server->serve("/releases/files/vantrel.tar.gz", stalled(archive.size()));
  }
  updater::Config config() {
    updater::Config c;
    c.install = dir.path() / "program";
    c.release_base = server->origin() + "/releases";
    c.public_key = key.public_key;
    c.asset_key = "linux-x86_64";
    c.cache_dir = [this] { return std::optional<fs::path>(dir.path() / "cache"); };
    c.first_check = 24h;
    c.check_every = 24h;
    c.restart = [](fw::App&, std::optional<std::string>) {};
    return c;
  }
  bool archive_asked() const {
    for (const auto& r : server->requests())
      if (r.target.starts_with("/releases/files/")) return true;
    return false;
  }
  static void check(fw::App& app, fw::Entity<updater::Updater>& u) {
    u.update(app, [](updater::Updater& up, fw::Context<updater::Updater>& cx) { updater::check_for_updates(up, cx, true); });
  }

  TempDir dir;
  updater_testing::KeyPair key = updater_testing::make_key(dir.path(), "release");
};

TEST_F(StalledRelease, AStalledDownloadFailsAndCheckNowIsOfferedAgain) {
  publish();
  fw::App app;
  auto u = updater::start(app, config());
  check(app, u);
  ASSERT_TRUE(app_testing::run_until(app, [&] { return u.read(app).state.kind == Kind::Downloading; }));
  // Meanwhile Check now can't be pressed.
  const auto* link = app.try_global<workspace::UpdaterLink>();
  ASSERT_TRUE(link);
  EXPECT_EQ(updater::updates_row_model(link, app).action, updater::UpdatesRowModel::Action::CheckDisabled);

  ASSERT_TRUE(app_testing::run_until(app, [&] { return u.read(app).state.kind != Kind::Downloading; }))
      << "the download of a stalled archive still runs";
  const UpdateState s = u.read(app).state;
  EXPECT_EQ(s.kind, Kind::Failed);
  EXPECT_NE(s.message.find("too slow"), std::string::npos) << s.message;
  const updater::UpdatesRowModel row = updater::updates_row_model(link, app);
  EXPECT_EQ(row.action, updater::UpdatesRowModel::Action::Check);
  EXPECT_EQ(row.hint, s.message);
  check(app, u);
  EXPECT_EQ(u.read(app).state.kind, Kind::Checking);
}

TEST_F(StalledRelease, TheAppGoesAtOnceWhileADownloadStalls) {
  updater::testing::set_stall_seconds(120);
  publish();
  auto app = std::make_unique<fw::App>();
  std::optional<fw::Entity<updater::Updater>> u = updater::start(*app, config());
  check(*app, *u);
  ASSERT_TRUE(app_testing::run_until(*app, [&] { return archive_asked(); }));

  // Should the app wait for the download, the server goes after a while,
  // which ends the download in any case.
  std::atomic<bool> gone{false}, server_stopped{false};
  std::thread watchdog([&] {
    const auto deadline = Clock::now() + 10s;
    while (!gone && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    if (gone) return;
    server_stopped = true;
    server.reset();
  });
  u.reset();
  app.reset();
  gone = true;
  watchdog.join();
  EXPECT_FALSE(server_stopped) << "the app waited for the stalled download";
}

}  // namespace
