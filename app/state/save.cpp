#include "state/save.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <utility>

#include "base/utf8.h"
#include "framework/app.h"
#include "state/settings.h"
#include "workspace/workspace.h"

namespace state {

AppState snapshot(const workspace::Workspace& ws, const fw::App& app) {
  AppState st;
  st.active = ws.active;
  const PendingTabs* pending = app.has_global<PendingTabs>() ? &app.global<PendingTabs>() : nullptr;
  std::vector<bool> placed(pending ? pending->entries.size() : 0, false);
  auto place_after = [&](std::uint64_t tab) {
    for (std::size_t i = 0; i < placed.size(); ++i) {
      if (placed[i] || pending->entries[i].after != tab) continue;
      st.repos.push_back(pending->entries[i].path);
      placed[i] = true;
    }
  };
  place_after(0);
  for (std::size_t i = 0; i < ws.tabs.size(); ++i) {
    if (i == ws.active) st.active = st.repos.size();
    st.repos.push_back(ws.tabs[i].read(app).repo.top);
    place_after(ws.tabs[i].id());
  }
  for (std::size_t i = 0; i < placed.size(); ++i)
    if (!placed[i]) st.repos.push_back(pending->entries[i].path);
  st.sidebar_hidden = ws.sidebar_hidden;
  st.rail_width = ws.rail_width;
  st.sidebar_width = ws.sidebar_width;
  if (app.has_global<Settings>()) st.settings = app.global<Settings>();
  if (app.has_global<CommitDrafts>()) {
    const auto& drafts = app.global<CommitDrafts>();
    st.commit_drafts = drafts.drafts;
    st.commit_all_confirmed = drafts.commit_all_confirmed;
  }
  if (app.has_global<OneBranchRepos>()) {
    const auto& repos = app.global<OneBranchRepos>().repos;
    st.one_branch.assign(repos.begin(), repos.end());
  }
  return st;
}

void save(const workspace::Workspace& ws, const fw::App& app) {
  auto file = state_file();
  if (!file) return;
  std::vector<std::filesystem::path> left_out;
  std::string text = serialize(snapshot(ws, app), &left_out);
  // Each path is mentioned once per run, not at every save.
  static std::mutex mutex;
  static std::set<std::filesystem::path> told;
  {
    std::lock_guard lock(mutex);
    for (const auto& p : left_out) {
      if (!told.insert(p).second) continue;
      std::fprintf(stderr, "vantrel: %s isn't saved in the state file: its name isn't UTF-8\n",
                   utf8::lossy(p.native()).c_str());
    }
  }
  // The new file is renamed over the old one, which would replace a FIFO, a
  // device or a link to one that someone put there; such a state path was not
  // read at the start either, so it is left as it is and nothing is saved.
  if (auto kind = not_regular_file(*file)) {
    static bool said = false;
    std::lock_guard lock(mutex);
    if (!std::exchange(said, true))
      std::fprintf(stderr, "vantrel: the state isn't saved: %s is %s, not a regular file\n",
                   utf8::lossy(file->native()).c_str(), kind->c_str());
    return;
  }
  write_file_atomically(*file, text);
}

}  // namespace state
