/*
 * Asks a release server for a newer version, downloads it and puts it in place on restart or at
 * quit. start() creates the Updater and connects the timer loop, the window's link and the quit
 * hook to it. check_for_updates() sets the state to Checking and spawns run_check(), which awaits
 * the fetch and the download on background threads, changes the Updater through a weak handle and
 * reports its outcome through finish(). A completed download leaves ready_folder set, and
 * install() uses it up, whether called by install_and_restart() or by the quit hook.
 */
#include "updater/updater.h"

#include <fmt/format.h>

#include <cstdlib>

#include "framework/platform_services.h"
#include "framework/timer.h"
#include "i18n/i18n.h"
#include "state/settings.h"
#include "updater/build_info.h"
#include "updater/download.h"
#include "updater/http.h"
#include "updater/install.h"
#include "updater/minisign.h"
#include "updater/semver.h"

namespace updater {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t MANIFEST_LIMIT = 1'048'576;
constexpr std::size_t SIGNATURE_LIMIT = 65'536;

// Text as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  std::size_t n = in.size(), i = 0;
  while (i < n) {
    unsigned char c = s[i];
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) ok = (s[i + k] & 0xC0) == 0x80;
    if (ok && len > 1) {
      std::uint32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
      // Turns down overlong forms, surrogates and values past U+10FFFF: the bytes C0 AF decode to
      // 0x2F, which is below 0x80 and so may not take two bytes.
      ok = (len == 2 && cp >= 0x80) || (len == 3 && cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) ||
           (len == 4 && cp >= 0x10000 && cp <= 0x10FFFF);
    }
    if (ok) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Moves on by one byte only, so a good character right after a broken lead byte is kept: E2
      // 41 gives U+FFFD and then "A".
      ++i;
    }
  }
  return out;
}

void set_state(Updater& u, fw::Context<Updater>& cx, UpdateState s) {
  u.state = std::move(s);
  cx.notify();
}

UpdateState failed(const Error& e) { return {UpdateState::Kind::Failed, "", "", e.to_string()}; }

// The check's outcome, then the end of the check: a waiting manual request
// hears of it.
void finish(fw::WeakEntity<Updater> weak, fw::App& app, UpdateState outcome,
            std::optional<fs::path> ready = std::nullopt) {
  weak.update(app, [&](Updater& u, fw::Context<Updater>& cx) {
    if (ready) u.ready_folder = std::move(ready);
    set_state(u, cx, std::move(outcome));
    bool manual = std::exchange(u.manual, false);
    if (manual) cx.emit(UpdaterEvent{});
  });
}

// Takes config by value so that the coroutine has its own copy across the awaits. Each early exit
// reports through finish(), apart from the one where the Updater no longer exists; leaving
// silently elsewhere would keep the state at Checking or Downloading, and check_for_updates()
// would then start no further check.
fw::Task<void> run_check(fw::WeakEntity<Updater> weak, fw::App& app, Config config) {
  // The jobs are named before they are awaited: g++ 12 destroys the
  // temporaries of a co_await operand twice.
  // Both transfers stop when the check is dropped (the app quits).
  auto fetch = app.background_spawn([base = config.release_base, key = config.public_key](std::stop_token stop) {
    return fetch_manifest(base, key, std::chrono::system_clock::now(), stop);
  });
  auto manifest = co_await std::move(fetch);
  if (!manifest) co_return finish(weak, app, failed(manifest.error()));
  auto newer = is_newer(manifest->version, CURRENT_VERSION);
  if (!newer) co_return finish(weak, app, failed(newer.error()));
  if (!*newer) co_return finish(weak, app, {UpdateState::Kind::Latest, "", "", ""});
  std::string version = manifest->version;
  // A copy with no install folder can't replace itself, so it stops at Available with a page to go
  // with it: the manifest's notes if it names any, else the release base.
  if (!config.install) {
    std::string page = manifest->notes_url ? *manifest->notes_url : config.release_base;
    co_return finish(weak, app, {UpdateState::Kind::Available, version, page, ""});
  }
  auto archive = choose_archive(*manifest, config.asset_key, config.release_base);
  if (!archive) co_return finish(weak, app, failed(archive.error()));
  auto cache = config.cache_dir ? config.cache_dir() : std::nullopt;
  if (!cache) co_return finish(weak, app, failed(Error("no cache folder")));
  bool alive = weak.update(app, [&](Updater& u, fw::Context<Updater>& cx) {
    set_state(u, cx, {UpdateState::Kind::Downloading, version, "", ""});
  });
  if (!alive) co_return;
  DownloadRequest request{archive->url, archive->signature, *cache / "update", version, config.public_key};
  auto unpack =
      app.background_spawn([request = std::move(request)](std::stop_token stop) { return download(request, stop); });
  auto root = co_await std::move(unpack);
  if (!root) co_return finish(weak, app, failed(root.error()));
  finish(weak, app, {UpdateState::Kind::Ready, version, "", ""}, *root);
}

fw::Task<void> schedule_checks(fw::WeakEntity<Updater> weak, fw::App& app, std::chrono::milliseconds first,
                               std::chrono::milliseconds every) {
  co_await fw::timer(first);
  while (true) {
    // Read anew in each round, so a changed setting counts from the next one. With no settings
    // registered checks are wanted; the environment variable turns them off by being set at all,
    // even to nothing.
    const auto* settings = app.try_global<state::Settings>();
    bool wanted = (!settings || settings->auto_update) && std::getenv("VANTREL_NO_AUTO_UPDATE") == nullptr;
    // Called even when no check is wanted, since its result is what ends the loop once the Updater
    // is gone.
    bool alive = weak.update(app, [&](Updater& u, fw::Context<Updater>& cx) {
      if (wanted) check_for_updates(u, cx, false);
    });
    if (!alive) co_return;
    co_await fw::timer(every);
  }
}

}  // namespace

Config build_config(std::optional<fs::path> install) {
  Config c;
  c.install = std::move(install);
  c.release_base = std::string(RELEASE_BASE);
  c.public_key = std::string(UPDATE_PUBLIC_KEY);
  // The tests of the real program serve their releases on 127.0.0.1:
  // VANTREL_TEST_RELEASE="http://127.0.0.1:<port>/<path> <key>". Plain http
  // is then allowed, and only connections to 127.0.0.1. Only a build that
  // names no release server of its own listens to it, so the variable can
  // never take a published build's updates elsewhere or swap its key.
  const char* test = c.release_base.empty() ? std::getenv("VANTREL_TEST_RELEASE") : nullptr;
  if (test) {
    const std::string_view text(test);
    const auto space = text.find(' ');
    // Splits at the first space: what comes before becomes the release base, the rest the key. A
    // value with no space or another prefix is ignored, so release_base stays empty and
    // checks_enabled() says no.
    if (space != std::string_view::npos && text.starts_with("http://127.0.0.1:")) {
      c.release_base = std::string(text.substr(0, space));
      c.public_key = std::string(text.substr(space + 1));
      testing::allow_loopback_http(true);
    }
  }
  c.asset_key = std::string(ASSET_KEY);
  c.cache_dir = [] { return state::cache_dir(); };
  c.restart = [](fw::App& app, std::optional<std::string> program) {
    if (program) fw::set_relaunch_program(app, *program);
    fw::restart(app);
  };
  return c;
}

bool checks_enabled(const Config& config) { return !config.release_base.empty() && !config.public_key.empty(); }

std::int64_t time_bucket(std::chrono::system_clock::time_point now) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // Integer division makes steps of five minutes: 1000 and 1199 seconds both give 3, 1200 gives 4.
  return seconds < 0 ? 0 : seconds / 300;
}

Result<Manifest> fetch_manifest(const std::string& release_base, const std::string& public_key,
                                std::chrono::system_clock::time_point now, std::stop_token stop) {
  HttpAgent agent;
  // Taken once for both requests: worked out twice, it could change in between, and the manifest
  // and its signature would be asked for under different numbers, perhaps one from a cache and one
  // new.
  std::int64_t t = time_bucket(now);
  std::string manifest =
      VT_TRY(agent.get(fmt::format("{}/latest.json?t={}", release_base, t), MANIFEST_LIMIT, stop));
  std::string signature =
      VT_TRY(agent.get(fmt::format("{}/latest.json.minisig?t={}", release_base, t), SIGNATURE_LIMIT, stop));
  // The signature is checked over the manifest's bytes as received and before parsing, so
  // parse_manifest() sees only a manifest that the key vouches for. Only the signature's text is
  // made valid UTF-8 first.
  VT_TRY_CTX(verify_signature(public_key, manifest, lossy_utf8(signature)), "latest.json");
  return VT_TRY_CTX(parse_manifest(manifest), "latest.json is malformed");
}

Result<bool> is_newer(std::string_view manifest_version, std::string_view current) {
  auto theirs = parse_version(manifest_version);
  if (!theirs)
    return fail(Error(fmt::format("the version \"{}\" is not a semantic version", manifest_version))
                    .context("latest.json is malformed"));
  auto ours = parse_version(current);
  // A build whose own version can't be parsed has nothing to compare with, so run_check() reports
  // Latest.
  if (!ours) return false;
  return compare_versions(*theirs, *ours) > 0;
}

void check_for_updates(Updater& u, fw::Context<Updater>& cx, bool manual) {
  using Kind = UpdateState::Kind;
  switch (u.state.kind) {
    case Kind::Checking:
    // The running check takes the request over. The || keeps an earlier manual request when a
    // scheduled one comes in, so finish() still announces it.
    case Kind::Downloading: u.manual = u.manual || manual; return;
    case Kind::Ready:
      if (manual) cx.emit(UpdaterEvent{});
      return;
    default: break;
  }
  if (!checks_enabled(u.config)) {
    // A build without a release server never checks; a request from the
    // menu is answered with the reason.
    if (manual) {
      set_state(u, cx, failed(Error(i18n::t("update-not-configured"))));
      cx.emit(UpdaterEvent{});
    }
    return;
  }
  u.manual = manual;
  // Checking is set before the task is spawned, so that a further call already takes the branch
  // above and doesn't start a second check.
  set_state(u, cx, {Kind::Checking, "", "", ""});
  u.check_task = cx.spawn([config = u.config](fw::WeakEntity<Updater> weak, fw::App& app) -> fw::Task<void> {
    co_await run_check(weak, app, config);
  });
}

Result<bool> install(Updater& u, fw::Context<Updater>&) {
  // Taken out before anything can fail, so each download is tried at most once: when the quit hook
  // calls this again after install_and_restart(), it finds nothing and gets false. A failed
  // install isn't tried again at quit either.
  std::optional<fs::path> root = std::exchange(u.ready_folder, std::nullopt);
  if (!u.config.install || !root) return false;
  VT_TRY(install_files(*root, *u.config.install));
  // The uninstall entry of other systems has no counterpart here.
  if (auto cache = u.config.cache_dir ? u.config.cache_dir() : std::nullopt) {
    std::error_code ec;
    fs::remove_all(*cache / "update", ec);
  }
  return true;
}

void install_and_restart(Updater& u, fw::Context<Updater>& cx) {
  auto r = install(u, cx);
  // Only an error stops here; false, for nothing to install, still leads to the restart.
  if (!r) {
    set_state(u, cx, {UpdateState::Kind::Failed, "", "", i18n::t("update-install-failed", {{"error", r.error().to_string()}})});
    return;
  }
  std::optional<std::string> program;
  if (u.config.install) program = (*u.config.install / "vantrel-app").string();
  // After this update: the quit runs the quit hooks, and the install hook
  // updates this Updater again.
  if (u.config.restart)
    cx.app().defer([restart = u.config.restart, program = std::move(program)](fw::App& app) { restart(app, program); });
}

fw::Entity<Updater> start(fw::App& app, Config config) {
  bool enabled = checks_enabled(config);
  auto first = config.first_check, every = config.check_every;
  auto entity = app.new_entity<Updater>([&](fw::Context<Updater>& cx) {
    Updater u;
    u.config = std::move(config);
    // With checks off there is no timer loop, but the link below still works, so a manual request
    // gets its reason.
    if (enabled)
      u.schedule = cx.spawn([first, every](fw::WeakEntity<Updater> weak, fw::App& app) -> fw::Task<void> {
        co_await schedule_checks(weak, app, first, every);
      });
    return u;
  });
  fw::WeakEntity<Updater> weak = entity.downgrade();
  workspace::UpdaterLink link;
  link.entity = fw::AnyWeakEntity(entity);
  link.state = [weak](const fw::App& app) {
    auto e = weak.upgrade();
    return e && app.contains(e->id()) ? e->read(app).state : UpdateState{};
  };
  link.check_for_updates = [weak](fw::App& app, bool manual) {
    weak.update(app, [&](Updater& u, fw::Context<Updater>& cx) { check_for_updates(u, cx, manual); });
  };
  link.install_and_restart = [weak](fw::App& app) {
    weak.update(app, [](Updater& u, fw::Context<Updater>& cx) { install_and_restart(u, cx); });
  };
  link.checks = enabled;
  app.set_global(std::move(link));
  fw::Subscription hook = app.on_quit([weak](fw::App& app) {
    // Errors are dropped: the program is going either way.
    weak.update(app, [](Updater& u, fw::Context<Updater>& cx) { (void)install(u, cx); });
  });
  // The strong handle here keeps the Updater alive once the caller drops the returned one; the
  // link and the hook hold weak ones, so they don't.
  app.set_global(UpdaterGlobal{entity, std::move(hook)});
  return entity;
}

}  // namespace updater
