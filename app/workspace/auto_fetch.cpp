#include "workspace/auto_fetch.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <set>
#include <stop_token>

#include "base/utf8.h"
#include "framework/timer.h"
#include "repo_view/repo_view.h"
#include "workspace/workspace.h"

namespace workspace::auto_fetch {

namespace fs = std::filesystem;

namespace {

class SystemClock final : public Clock {
 public:
  Instant now() override { return std::chrono::steady_clock::now(); }
  std::int64_t unix_now() override {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return std::max<std::int64_t>(0, s.count());
  }
  fw::Task<void> sleep(std::chrono::seconds d) override { return fw::timer(d); }
};

}  // namespace

std::shared_ptr<Clock> system_clock() { return std::make_shared<SystemClock>(); }

std::vector<Job> due_jobs(Workspace& ws, const state::Settings& settings, const fw::App& app, std::int64_t unix_now,
                          Instant now) {
  std::vector<Job> jobs;
  if (!settings.auto_fetch) return jobs;
  const std::int64_t interval = static_cast<std::int64_t>(settings.fetch_interval) * 60;
  std::set<fs::path> seen;
  for (const auto& tab : ws.tabs) {
    const repo_view::RepoView& view = tab.read(app);
    const fs::path& folder = view.repo.common_dir;
    // A tab whose folder is gone has nothing to fetch into.
    if (view.folder_gone) continue;
    if (!seen.insert(folder).second) continue;
    if (ws.auto_fetch_blocked.contains(folder)) continue;
    if (view.meta.remotes.remotes.empty()) continue;
    auto entry = ws.auto_fetched_at.find(folder);
    bool recent = false;
    if (view.meta.last_fetch) {
      auto at = *view.meta.last_fetch;
      if (at > unix_now) {
        // A fetch time in the future (clock skew, a copied repository) counts
        // as a fetch now: the interval runs from the moment it is first seen.
        if (entry == ws.auto_fetched_at.end()) {
          ws.auto_fetched_at[folder] = now;
          continue;
        }
      } else {
        recent = unix_now - at < interval;
      }
    }
    if (entry != ws.auto_fetched_at.end()) {
      auto elapsed = now > entry->second ? std::chrono::duration_cast<std::chrono::seconds>(now - entry->second).count() : 0;
      if (elapsed < interval || recent) continue;
    } else if (recent) {
      continue;
    }
    ws.auto_fetched_at[folder] = now;
    jobs.push_back(Job{folder, view.repo});
  }
  return jobs;
}

remote::NetResult<void> fetch_job(const git::Repo& repo, std::stop_token stop, std::stop_token closed) {
  remote::SyncOptions options;
  options.background = true;
  options.cancel = std::make_shared<std::atomic<bool>>(false);
  std::stop_callback on_stop(stop, [cancel = options.cancel] { cancel->store(true); });
  std::stop_callback on_close(closed, [cancel = options.cancel] { cancel->store(true); });
  return remote::fetch(repo, options, [](const std::string&) {});
}

bool has_tab_of(const Workspace& ws, const fw::App& app, const fs::path& folder) {
  for (const auto& tab : ws.tabs)
    if (tab.read(app).repo.common_dir == folder) return true;
  return false;
}

void handle_result(Workspace& ws, fw::App& app, const fs::path& folder, const remote::NetResult<void>& result) {
  if (result) {
    ws.auto_fetch_blocked.erase(folder);
  } else if (result.error().kind == remote::NetworkErrorKind::Auth) {
    ws.auto_fetch_blocked.insert(folder);
  } else if (result.error().kind == remote::NetworkErrorKind::Busy) {
    ws.auto_fetched_at.erase(folder);
  } else {
    std::fprintf(stderr, "vantrel: background fetch of %s failed: %s\n", utf8::lossy(folder.native()).c_str(),
                 result.error().message.c_str());
  }
  for (const auto& tab : ws.tabs)
    if (tab.read(app).repo.common_dir == folder) repo_view::load_meta(tab, false, app);
}

fw::Task<void> run(fw::WeakEntity<Workspace> workspace, fw::App& app, std::shared_ptr<Clock> clock) {
  co_await clock->sleep(FIRST_WAIT);
  while (true) {
    std::vector<Job> jobs;
    bool alive = workspace.update(app, [&](Workspace& ws, fw::Context<Workspace>& cx) {
      jobs = due_jobs(ws, state::Settings::global(cx.app()), cx.app(), clock->unix_now(), clock->now());
    });
    if (!alive) co_return;
    for (Job& job : jobs) {
      // The last tab of the repository closed while its fetch runs: the fetch
      // stops then, as it does when the app quits, so that no git (nor the
      // ssh it started) outlives the tab.
      std::stop_source closed;
      std::optional<fw::Subscription> watching_tabs;
      {
        auto entity = workspace.upgrade();
        if (!entity) co_return;
        // Closed during an earlier fetch of this check: not fetched at all.
        if (!has_tab_of(entity->read(app), app, job.folder)) {
          entity->update(app, [&](Workspace& ws, fw::Context<Workspace>&) { ws.auto_fetched_at.erase(job.folder); });
          continue;
        }
        watching_tabs = app.observe(*entity, [folder = job.folder, closed](const fw::Entity<Workspace>& e,
                                                                           fw::App& app) mutable {
          if (!has_tab_of(e.read(app), app, folder)) closed.request_stop();
        });
      }
      // A named task, not a temporary in the awaited expression (which would
      // be destroyed twice when the loop is dropped while it waits).
      // Dropped with the loop (the window closes, the app quits), the fetch stops.
      auto fetch = app.background_spawn([repo = job.repo, token = closed.get_token()](std::stop_token stop) {
        return fetch_job(repo, stop, token);
      });
      auto result = co_await fetch;
      watching_tabs.reset();
      alive = workspace.update(app, [&](Workspace& ws, fw::Context<Workspace>& cx) {
        if (closed.stop_requested() && !has_tab_of(ws, cx.app(), job.folder)) {
          // Nothing to tell and no tab to reload; a tab opened on it again
          // is fetched at the next check.
          ws.auto_fetched_at.erase(job.folder);
          return;
        }
        handle_result(ws, cx.app(), job.folder, result);
      });
      if (!alive) co_return;
    }
    co_await clock->sleep(NEXT_WAIT);
  }
}

}  // namespace workspace::auto_fetch
