#pragma once
// A tab's metadata load on the UI thread: the request (a full load for a
// loaded tab, a light one otherwise), the background job that assembles the
// new record from the two phases of reads, and the apply that puts it in
// place and brings what depends on it up to date. Background tabs take their
// turn under one app-wide lock, shared with their whole status reads.

#include <optional>
#include <string>

#include "framework/async_mutex.h"
#include "repo_view/meta/head_facts.h"
#include "repo_view/repo_view.h"

namespace diff_view {
class DiffView;
}

namespace repo_view {

// Starts a metadata load; `flag` leaves the reload that follows to the load.
void load_meta(RepoView& v, fw::Context<RepoView>& cx, bool flag);

}  // namespace repo_view

namespace meta {

struct MetaRequest {
  repo_view::RepoMeta previous;
  git::Repo repo;
  std::optional<std::string> chosen_base;
  bool light = false;
  bool all_branches = false;
  std::optional<std::string> history_branch;  // one branch: this one, not HEAD's
  // Set for a load that a tab's opening diff waits on: phase one hands its
  // HEAD and base answers through it as soon as they are in.
  std::shared_ptr<HeadFactsPromise> facts;
};

// The new record: both phases for a full load, the cheap facts over the
// previous record for a light one. Never fails.
repo_view::RepoMeta load_job(MetaRequest request);

// The app-wide lock of background metadata loads and background whole status reads.
fw::AsyncMutex& background_refresh_lock();

// "Keep the version from NAME", or the fallback without a name.
std::string side_label(const std::optional<std::string>& name, const std::string& fallback);
// The Resolve menu's two labels for the record's operation (or a stash's conflicts).
std::pair<std::string, std::string> resolve_labels(const repo_view::RepoMeta& m);

// The commit list's first item after a switch between one branch and all:
// the selected commit (item f) about half a viewport (rows of 44 px) down.
std::size_t reveal_top(std::size_t f, float viewport_height);

// Replace the diff pane's conflicted or resolved set only when its contents differ.
void set_conflicted_paths(diff_view::DiffView& d, fw::Context<diff_view::DiffView>& cx,
                          std::shared_ptr<const std::set<std::string, std::less<>>> set);
void set_resolved_paths(diff_view::DiffView& d, fw::Context<diff_view::DiffView>& cx,
                        std::shared_ptr<const std::set<std::string, std::less<>>> set);

}  // namespace meta
