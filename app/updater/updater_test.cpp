// The Updater in the app: checks against a release served on 127.0.0.1 with
// keys made by minisign, the schedule, and the install at quit.
#include "updater/updater.h"

#include <gtest/gtest.h>

#include "framework/app.h"
#include "main/housekeeping.h"
#include "state/settings.h"
#include "testing/fixtures.h"
#include "testing/run_until.h"
#include "testing/temp_repo.h"
#include "updater/http.h"
#include "updater/testing/release_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
using updater::UpdateState;
using updater_testing::Entry;
using Kind = UpdateState::Kind;

// Each test publishes a release on the local server, starts an Updater with config() and drives it
// with check(). Member order matters: the key and the cache and program paths need dir, and base
// needs the server's origin, so dir and server are declared before them.
class UpdaterCheck : public ::testing::Test {
 protected:
  // The test server speaks plain HTTP on the loopback address, so that is allowed while a test
  // runs. The switch isn't tied to one Updater, so the destructor turns it off again for the tests
  // that follow.
  UpdaterCheck() { updater::testing::allow_loopback_http(true); }
  ~UpdaterCheck() override { updater::testing::allow_loopback_http(false); }

  fw::App app;
  TempDir dir;
  updater_testing::ReleaseServer server;
  updater_testing::KeyPair key = updater_testing::make_key(dir.path(), "release");
  fs::path cache = dir.path() / "cache";
  fs::path program = dir.path() / "program";
  std::string base = server.origin() + "/releases";
  int restarts = 0;
  std::optional<std::string> relaunch;

  // With install false the config names no install folder, and a newer version then ends as
  // Available with nothing downloaded, instead of Ready. The callbacks capture the fixture, so an
  // Updater started from this config depends on the fixture's members.
  updater::Config config(bool install) {
    updater::Config c;
    if (install) c.install = program;
    c.release_base = base;
    c.public_key = key.public_key;
    c.asset_key = "linux-x86_64";
    c.cache_dir = [this] { return std::optional<fs::path>(cache); };
    c.first_check = 24h;  // the tests start their checks themselves
    c.check_every = 24h;
    c.restart = [this](fw::App&, std::optional<std::string> program) {
      ++restarts;
      relaunch = std::move(program);
    };
    return c;
  }

  // Serves a release: the manifest, signed, and the archive with its signature.
  void publish(const std::string& version, const std::string& archive, const std::string& archive_signature = "",
               const std::string& manifest_override = "") {
    // An override is served and signed as it stands, even if it is broken JSON, which lets a test
    // get past the signature check and fail later. The version and archive_signature arguments
    // then have no effect.
    std::string manifest = manifest_override;
    if (manifest.empty()) {
      // The address is relative to the release base: with the base ending in /releases, it leads
      // to /releases/files/vantrel.tar.gz, where the archive is served below. An empty
      // archive_signature gets a valid one made with the fixture's key.
      nlohmann::json asset = {{"url", "/files/vantrel.tar.gz"},
                              {"signature", archive_signature.empty() ? updater_testing::sign(key, archive) : archive_signature}};
      manifest = nlohmann::json{{"version", version}, {"assets", {{"linux-x86_64", asset}}}}.dump();
    }
    server.serve("/releases/latest.json", manifest);
    server.serve("/releases/latest.json.minisig", updater_testing::sign(key, manifest));
    server.serve("/releases/files/vantrel.tar.gz", archive);
  }

  // Entries sit under a top folder vantrel/, which is gone once unpacked: vantrel/vantrel-app ends
  // up as vantrel-app in the ready folder and in the install folder.
  std::string archive(const std::string& app_text) {
    return updater_testing::make_archive({{Entry::File, "vantrel/vantrel-app", app_text, 0755},
                                          {Entry::File, "vantrel/lib/part.so", "new part"}});
  }

  // Runs one check to its end. The state must be Checking as soon as check_for_updates returns;
  // then the app is run until it is neither Checking nor Downloading, so callers get a settled
  // state such as Latest or Ready. On a timeout the expectation fails and the unsettled state is
  // returned.
  UpdateState check(fw::Entity<updater::Updater>& u, bool manual = false) {
    u.update(app, [&](updater::Updater& up, fw::Context<updater::Updater>& cx) { updater::check_for_updates(up, cx, manual); });
    EXPECT_EQ(u.read(app).state.kind, Kind::Checking);
    EXPECT_TRUE(app_testing::run_until(app, [&] {
      auto k = u.read(app).state.kind;
      return k != Kind::Checking && k != Kind::Downloading;
    }));
    return u.read(app).state;
  }
};

TEST_F(UpdaterCheck, RequestFormat) {
  publish("1.1.17", archive("x"));
  auto u = updater::start(app, config(false));
  auto s = check(u);
  EXPECT_EQ(s.kind, Kind::Latest) << s.message;
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  std::string t = std::to_string(updater::time_bucket(std::chrono::system_clock::now()));
  // The bucket may have moved on between the check and now.
  EXPECT_TRUE(requests[0].target.starts_with("/releases/latest.json?t=")) << requests[0].target;
  // Both requests of a check must carry the same t value, so the text after the = of the first is
  // compared with the second.
  EXPECT_EQ(requests[1].target, "/releases/latest.json.minisig?t=" + requests[0].target.substr(requests[0].target.find('=') + 1));
  // 24 is the length of "/releases/latest.json?t=", so the rest is the bucket number. A difference
  // of 1 is allowed for a check that straddles a bucket boundary.
  EXPECT_LE(std::abs(std::stol(requests[0].target.substr(24)) - std::stol(t)), 1);
  for (auto& r : requests) EXPECT_EQ(r.headers.at("user-agent"), "Vantrel/1.1.17");
}

// The signature and version table: what each served release ends in.
TEST_F(UpdaterCheck, SignatureAndVersionTable) {
  auto other = updater_testing::make_key(dir.path(), "other");
  std::string good = archive("new app");
  // The serve functions run when the loop reaches their case, not while the table is built, since
  // the cases share the same server paths and each replaces the manifest and signature of the one
  // before.
  struct Case {
    std::string name;
    std::function<void()> serve;
    Kind kind;
    std::string text;  // version, or the start of the message
  } cases[] = {
      {"valid", [&] { publish("1.2.0", good); }, Kind::Ready, "1.2.0"},
      {"manifest changed by one byte",
       [&] {
         publish("1.2.0", good);
         std::string m = nlohmann::json{{"version", "1.2.1"}, {"assets", nlohmann::json::object()}}.dump();
         // Signed before the change: the signature covers 1.2.1, then index 4 of that text, its
         // last digit, becomes 0 and the manifest served says 1.2.0. It is still well-formed JSON,
         // so the message shows that the signature is checked before the content.
         server.serve("/releases/latest.json.minisig", updater_testing::sign(key, m));
         m[m.find("1.2.1") + 4] = '0';
         server.serve("/releases/latest.json", m);
       },
       Kind::Failed, "latest.json: signature check failed: The signature verification failed"},
      {"legacy signature",
       [&] {
         publish("1.2.0", good);
         std::string m = nlohmann::json{{"version", "1.2.0"}, {"assets", nlohmann::json::object()}}.dump();
         server.serve("/releases/latest.json", m);
         server.serve("/releases/latest.json.minisig", updater_testing::sign(key, m, true));
       },
       Kind::Failed, "latest.json: signature check failed: Unexpected signature algorithm"},
      {"another key",
       [&] {
         std::string m = nlohmann::json{{"version", "1.2.0"}, {"assets", nlohmann::json::object()}}.dump();
         server.serve("/releases/latest.json", m);
         server.serve("/releases/latest.json.minisig", updater_testing::sign(other, m));
       },
       Kind::Failed, "latest.json: signature check failed: The signature was created with a different key"},
      {"build metadata", [&] { publish("1.1.17+build.2", good); }, Kind::Ready, "1.1.17+build.2"},
      {"pre-release of the running version", [&] { publish("1.1.17-rc.1", good); }, Kind::Latest, ""},
      {"pre-release of the next version", [&] { publish("1.1.18-beta.1", good); }, Kind::Ready, "1.1.18-beta.1"},
      {"older", [&] { publish("1.1.16", good); }, Kind::Latest, ""},
      {"leading v", [&] { publish("v1.2.0", good); }, Kind::Failed,
       "latest.json is malformed: the version \"v1.2.0\" is not a semantic version"},
      {"two numbers", [&] { publish("1.2", good); }, Kind::Failed, "latest.json is malformed: the version \"1.2\""},
      {"bad archive signature", [&] { publish("1.2.0", good, updater_testing::sign(key, good + "!")); }, Kind::Failed,
       "signature check failed: The signature verification failed"},
      {"broken JSON, signed", [&] { publish("", good, "", "{\"version\": "); }, Kind::Failed, "latest.json is malformed: "},
      {"no build for this platform",
       [&] {
         // The manifest is correctly signed and parses, so the check gets as far as looking up
         // linux-x86_64 among the assets and finds other-arm alone.
         std::string m = nlohmann::json{{"version", "1.2.0"}, {"assets", {{"other-arm", {{"url", "u"}, {"signature", "s"}}}}}}.dump();
         publish("", good, "", m);
       },
       Kind::Failed, "no linux-x86_64 build in 1.2.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without files unpacked by the one before and with an Updater of its own, so
    // a Ready result comes from this case's release.
    fs::remove_all(cache);
    c.serve();
    auto u = updater::start(app, config(true));
    UpdateState s = check(u);
    EXPECT_EQ(s.kind, c.kind) << s.message;
    if (c.kind == Kind::Failed) {
      EXPECT_TRUE(s.message.starts_with(c.text)) << s.message;
    } else if (!c.text.empty()) {
      EXPECT_EQ(s.version, c.text);
    }
    if (c.kind == Kind::Ready) {
      ASSERT_TRUE(u.read(app).ready_folder);
      EXPECT_EQ(read_file(*u.read(app).ready_folder / "vantrel-app"), "new app");
    }
  }
}

TEST_F(UpdaterCheck, WithoutAnInstallFolderANewerVersionIsAvailable) {
  publish("1.2.0", archive("x"));
  auto u = updater::start(app, config(false));
  auto s = check(u);
  EXPECT_EQ(s.kind, Kind::Available);
  EXPECT_EQ(s.version, "1.2.0");
  EXPECT_EQ(s.url, base);  // no notes page: the release base
  EXPECT_EQ(server.request_count(), 2u);  // no archive
}

TEST_F(UpdaterCheck, ManualRequestsHearOfTheOutcome) {
  publish("1.2.0", archive("x"));
  auto u = updater::start(app, config(true));
  int events = 0;
  auto sub = app.subscribe<updater::UpdaterEvent>(u, [&](const auto&, const updater::UpdaterEvent&, fw::App&) { ++events; });
  check(u, false);
  // An automatic check sends no event even when it finds an update; the state alone tells of it.
  EXPECT_EQ(events, 0);
  EXPECT_EQ(u.read(app).state.kind, Kind::Ready);
  // While an update is ready, a manual check is answered at once, without a request.
  std::size_t before = server.request_count();
  u.update(app, [](updater::Updater& up, fw::Context<updater::Updater>& cx) { updater::check_for_updates(up, cx, true); });
  app.flush_effects();
  EXPECT_EQ(events, 1);
  EXPECT_EQ(server.request_count(), before);
}

// The first check after the start delay, then one per cycle; none while the
// setting is off or VANTREL_NO_AUTO_UPDATE is present, even empty.
TEST_F(UpdaterCheck, Schedule) {
  publish("1.1.17", archive("x"));
  auto c = config(false);
  c.first_check = 300ms;
  c.check_every = 600ms;
  state::Settings settings;
  app.set_global(settings);
  auto u = updater::start(app, c);
  // Counts checks by their manifest request. The ? in the prefix leaves out latest.json.minisig,
  // which would otherwise double the count.
  auto manifests = [&] {
    std::size_t n = 0;
    for (auto& r : server.requests()) n += r.target.starts_with("/releases/latest.json?");
    return n;
  };
  EXPECT_EQ(manifests(), 0u);
  ASSERT_TRUE(app_testing::run_until(app, [&] { return manifests() == 1; }, 10s));
  ASSERT_TRUE(app_testing::run_until(app, [&] { return manifests() == 2; }, 10s));
  // The environment changes only while no request runs.
  ASSERT_TRUE(app_testing::run_until(app, [&] { return u.read(app).state.kind != Kind::Checking; }, 10s));
  {
    testing_support::ScopedEnv off("VANTREL_NO_AUTO_UPDATE", "");
    // Two cycles pass without a check.
    ASSERT_TRUE(app_testing::run_until(app, [] { return false; }, 1500ms) == false);
    EXPECT_EQ(manifests(), 2u);
  }
  settings.auto_update = false;
  app.set_global(settings);
  // A condition that is never true makes run_until run the app for the whole time and return
  // false: 1500 ms covers two cycles of 600 ms with 300 ms to spare.
  ASSERT_TRUE(app_testing::run_until(app, [] { return false; }, 1500ms) == false);
  EXPECT_EQ(manifests(), 2u);
  settings.auto_update = true;
  app.set_global(settings);
  // The same Updater resumes once the setting is back on, so turning it off must skip checks and
  // not end the schedule.
  ASSERT_TRUE(app_testing::run_until(app, [&] { return manifests() == 3; }, 10s));
}

// A build without a release server never checks; a check asked for from
// the menu says so.
TEST_F(UpdaterCheck, WithoutAReleaseServerNothingIsAsked) {
  auto c = config(true);
  c.release_base.clear();
  // Short enough that a scheduled check would come due well within the 300 ms wait, so the Idle
  // state below means it was skipped rather than still to come.
  c.first_check = 10ms;
  auto u = updater::start(app, c);
  EXPECT_FALSE(app.global<workspace::UpdaterLink>().checks);
  ASSERT_FALSE(app_testing::run_until(app, [] { return false; }, 300ms));
  EXPECT_EQ(u.read(app).state.kind, Kind::Idle);
  u.update(app, [](updater::Updater& up, fw::Context<updater::Updater>& cx) { updater::check_for_updates(up, cx, true); });
  // The refusal comes within the call itself, with no request to wait for, so the state is read
  // without running the app.
  EXPECT_EQ(u.read(app).state.kind, Kind::Failed);
  EXPECT_EQ(u.read(app).state.message, "This build doesn't check for updates");
  EXPECT_EQ(server.request_count(), 0u);
}

// The whole way: a ready update is installed at quit into an install copy,
// replaced files are kept aside and gone after the next start, unrelated
// files stay.
TEST_F(UpdaterCheck, InstallAtQuit) {
  write_file(program / ".vantrel-install", "");
  write_file(program / "vantrel-app", "old app");
  write_file(program / "mine.txt", "unrelated");
  publish("1.2.0", archive("new app"));
  auto u = updater::start(app, config(true));
  ASSERT_EQ(check(u).kind, Kind::Ready);
  // The install runs inside quit(), from a quit hook, so its result on disk can be read right
  // after.
  app.quit();
  EXPECT_EQ(read_file(program / "vantrel-app"), "new app");
  EXPECT_EQ(read_file(program / "vantrel-app.old"), "old app");
  EXPECT_EQ(read_file(program / "lib" / "part.so"), "new part");
  EXPECT_EQ(read_file(program / "mine.txt"), "unrelated");
  EXPECT_FALSE(fs::exists(cache / "update"));
  EXPECT_FALSE(u.read(app).ready_folder);
  // A second install finds nothing.
  auto again = u.update(app, [](updater::Updater& up, fw::Context<updater::Updater>& cx) { return updater::install(up, cx); });
  EXPECT_EQ(again, false);
  // The next start.
  EXPECT_EQ(app_main::install_folder_housekeeping(program), app_main::InstallKind::InstallerWritable);
  EXPECT_FALSE(fs::exists(program / "vantrel-app.old"));
  EXPECT_TRUE(fs::exists(program / "mine.txt"));
}

TEST_F(UpdaterCheck, RestartInstallsAndRelaunchesOrShowsTheFailure) {
  write_file(program / "vantrel-app", "old app");
  publish("1.2.0", archive("new app"));
  auto u = updater::start(app, config(true));
  ASSERT_EQ(check(u).kind, Kind::Ready);
  u.update(app, [](updater::Updater& up, fw::Context<updater::Updater>& cx) { updater::install_and_restart(up, cx); });
  app.flush_effects();
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(relaunch, (program / "vantrel-app").string());
  EXPECT_EQ(read_file(program / "vantrel-app"), "new app");

  // A failed install: the state says why, nothing restarts.
  fs::remove_all(cache);
  auto u2 = updater::start(app, config(true));
  ASSERT_EQ(check(u2).kind, Kind::Ready);
  // Broken after the check is Ready, so the download and unpacking succeed and the install step is
  // what fails: its target is now a plain file.
  fs::remove_all(program);
  write_file(program, "a file where the program folder was");
  u2.update(app, [](updater::Updater& up, fw::Context<updater::Updater>& cx) { updater::install_and_restart(up, cx); });
  app.flush_effects();
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(u2.read(app).state.kind, Kind::Failed);
  EXPECT_TRUE(u2.read(app).state.message.starts_with("Couldn't install the update: ")) << u2.read(app).state.message;
}

// Restart quits as the framework's restart does, which runs the quit hooks;
// the hook that installs finds nothing left to install and the Updater is
// not updated inside its own update.
TEST_F(UpdaterCheck, RestartQuitsThroughTheQuitHooks) {
  write_file(program / "vantrel-app", "old app");
  publish("1.2.0", archive("new app"));
  auto c = config(true);
  // Unlike the one in config(), this callback quits the app while install_and_restart is still
  // running, so the quit hooks start inside it. Its program parameter hides the fixture's member
  // of the same name and is the path to relaunch.
  c.restart = [this](fw::App& app, std::optional<std::string> program) {
    ++restarts;
    relaunch = std::move(program);
    app.quit();
  };
  auto u = updater::start(app, c);
  ASSERT_EQ(check(u).kind, Kind::Ready);
  // Through the link, as the Restart button and the update card call it.
  app.global<workspace::UpdaterLink>().install_and_restart(app);
  app.flush_effects();
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(read_file(program / "vantrel-app"), "new app");
  // The old program here shows that the swap ran once: a second install at quit would have moved
  // the new program aside under this name.
  EXPECT_EQ(read_file(program / "vantrel-app.old"), "old app");
}

// An archive with an entry that could not be installed is refused whole: the
// check fails and says why, and the quit installs nothing of it.
TEST_F(UpdaterCheck, AnArchiveWithALinkIsRefusedAndNothingIsInstalled) {
  write_file(program / ".vantrel-install", "");
  write_file(program / "vantrel-app", "old app");
  // The program entry is good and comes first, so a reader that stopped at the link could have
  // unpacked it already; the missing ready folder shows that none of it is offered for installing.
  publish("1.2.0", updater_testing::make_archive({{Entry::File, "vantrel/vantrel-app", "new app", 0755},
                                                  {Entry::Symlink, "vantrel/lib", "/usr/lib"}}));
  auto u = updater::start(app, config(true));
  UpdateState s = check(u, true);
  EXPECT_EQ(s.kind, Kind::Failed);
  EXPECT_EQ(s.message, "couldn't unpack the update: the archive holds a link, \"vantrel/lib\", which can't be installed");
  EXPECT_FALSE(u.read(app).ready_folder);
  app.quit();
  EXPECT_EQ(read_file(program / "vantrel-app"), "old app");
  EXPECT_FALSE(fs::exists(program / "vantrel-app.old"));
  // symlink_status looks at the link itself, so one left behind would be found even if its target
  // didn't exist.
  EXPECT_FALSE(fs::exists(fs::symlink_status(program / "lib")));
}

}  // namespace
