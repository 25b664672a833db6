#pragma once
// The updater: whether this copy can replace its own files, the update state,
// the schedule of automatic checks (30 s after start, then every 4 hours), the
// check (manifest, version, archive, download), and the install of a ready
// update on Restart or at quit.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "base/error.h"
#include "framework/app.h"
#include "framework/task.h"
#include "updater/manifest.h"
#include "workspace/workspace.h"

namespace updater {

using workspace::UpdateState;
using workspace::UpdaterEvent;

struct Config {
  // The program folder this copy updates; none: it does not update itself.
  std::optional<std::filesystem::path> install;
  std::string release_base;
  std::string public_key;
  std::string asset_key;
  // The cache folder, whose "update" folder holds the downloads.
  std::function<std::optional<std::filesystem::path>()> cache_dir;
  std::chrono::milliseconds first_check{std::chrono::seconds(30)};
  std::chrono::milliseconds check_every{std::chrono::hours(4)};
  // Quits and starts `program` (none: the running program) once this
  // process has ended.
  std::function<void(fw::App&, std::optional<std::string> program)> restart;
};

// The build's configuration: its release server and key, the cache folder,
// the framework's restart.
Config build_config(std::optional<std::filesystem::path> install);

// Whether the configuration names a release server and a key; without them
// no check ever runs.
bool checks_enabled(const Config& config);

struct Updater {
  Config config;
  UpdateState state;
  std::optional<std::filesystem::path> ready_folder;
  fw::Task<void> schedule;
  fw::Task<void> check_task;
  bool manual = false;
};

// Starts a check, or records the request while one runs. A manual request's
// outcome is announced with UpdaterEvent at the end of its check.
void check_for_updates(Updater& u, fw::Context<Updater>& cx, bool manual);

// Installs the ready update, once: true when there was one and it was
// installed, false when there was nothing to install. Afterwards the cache's
// update folder is deleted.
Result<bool> install(Updater& u, fw::Context<Updater>& cx);

// Installs, then quits and relaunches; an install failure becomes the Failed
// state ("Couldn't install the update: ...") and the program keeps running.
void install_and_restart(Updater& u, fw::Context<Updater>& cx);

// The app's handle on its updater.
struct UpdaterGlobal {
  fw::Entity<Updater> entity;
  fw::Subscription quit_hook;
};

// Creates the Updater with its schedule, registers it (UpdaterGlobal, and the
// window's UpdaterLink) and the quit hook that installs a ready update.
fw::Entity<Updater> start(fw::App& app, Config config);

// The seconds since 1970 divided by 300, the cache-busting parameter of the
// manifest's requests; 0 before 1970.
std::int64_t time_bucket(std::chrono::system_clock::time_point now);

// Fetches latest.json and its signature from the release base, verifies the
// manifest's bytes and then reads them. Runs on a background thread; a stop
// on `stop` ends its requests at once.
Result<Manifest> fetch_manifest(const std::string& release_base, const std::string& public_key,
                                std::chrono::system_clock::time_point now, std::stop_token stop = {});

// Whether the manifest's version is newer than `current`. A manifest
// version that is not a semantic version is an error (a broken release
// server is not news that this copy is up to date).
Result<bool> is_newer(std::string_view manifest_version, std::string_view current);

}  // namespace updater
