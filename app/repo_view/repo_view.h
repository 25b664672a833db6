#pragma once
// A repository tab's view. This holds what the window, the state file and the
// background fetch need of a tab: the opened repository, whether the tab is
// active, what its last metadata load found (the current branch, the changed
// files, how many remotes the repository has, when it was last fetched), the
// layout the window gives it, its flash line, and the commands the window
// forwards to it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/element.h"
#include "framework/focus.h"
#include "framework/task.h"
#include "git/runner.h"

namespace fw {
class Window;
}

namespace repo_view {

// Emitted by a tab when a fetch the person asked for has succeeded.
struct FetchSucceeded {};

// What a tab asks of the window.
struct RepoViewEvent {
  enum class Kind : std::uint8_t { OpenRepo, FetchFinished, WatchLimitReached, ShowSidebar };
  Kind kind = Kind::OpenRepo;
  std::filesystem::path path;  // OpenRepo: the folder to open
};

// What a metadata load reads of the repository.
struct Meta {
  std::optional<std::string> branch;  // none when HEAD is detached
  std::optional<std::string> detached_tag;  // the newest tag at a detached HEAD
  std::size_t changed_count = 0;
  std::size_t remote_count = 0;
  std::optional<std::uint64_t> last_fetch;  // Unix seconds of the newest FETCH_HEAD
};

// Reads the metadata (blocking; runs on the thread pool).
Meta read_meta(const git::Repo& repo);

enum class SidebarPane : std::uint8_t { Files = 0, Comments = 1, History = 2 };
enum class ChangeScope : std::uint8_t { All = 0, Committed = 1, Uncommitted = 2, SinceSend = 3 };

// The backup a discard leaves for its undo.
struct DiscardBackup {
  std::size_t file_count = 0;
};

// A command the window forwarded to the tab. The tab's diff, sync and history
// views carry them out; until those are in place the tab keeps the requests
// in order so that what was asked is not lost.
struct Request {
  enum class Kind : std::uint8_t {
    Reload,
    Fetch,
    Pull,
    Push,
    SwitchPicker,
    FileHistory,
    StageAll,
    UndoDiscard,
    SetScope,
    RevealFile,
    SwitchToBranch,
    ShowCommit,
    Probe,
  };
  Kind kind;
  std::string text;  // the file, branch or commit
  bool operator==(const Request&) const = default;
};

class RepoView {
 public:
  explicit RepoView(git::Repo r);

  git::Repo repo;
  std::optional<std::string> branch;
  std::optional<std::string> detached_tag;
  std::optional<std::string> base_branch;
  std::optional<std::string> default_base;
  bool linked_worktree = false;
  std::size_t changed_count = 0;
  std::size_t remote_count = 0;  // 0 until the first metadata load
  std::optional<std::uint64_t> last_fetch;
  bool active = false;
  // Metadata loads finished so far.
  std::uint64_t meta_loads = 0;
  fw::Task<void> meta_task;
  fw::FocusHandle focus_handle = fw::FocusHandle::create();

  // Layout inputs, written by the window at every render.
  float available_width = 0;
  bool sidebar_hidden = false;
  float sidebar_width = 300;
  SidebarPane sidebar_pane = SidebarPane::Files;
  bool changes_menu_open = false;
  ChangeScope scope = ChangeScope::All;
  std::shared_ptr<DiscardBackup> last_discard;
  bool staging_busy = false;

  // The flash line: its text and when it was shown.
  std::optional<std::string> flash;
  std::chrono::steady_clock::time_point flash_at;
  fw::Task<void> flash_timer;

  std::vector<Request> requests;

  // The tab's label: the repository's name, the same for all its work trees.
  std::string display_name() const;
  // The checked-out branch, or the detached-HEAD text.
  std::string head_label() const;
  fw::AnyElement render(fw::Window& window, fw::Context<RepoView>& cx);
};

// Makes the view of an opened repository.
fw::Entity<RepoView> new_view(git::Repo repo, fw::App& app);

// Starts a metadata load in the background and applies it when done (a load
// still running is replaced). Returns at once.
void load_meta(const fw::Entity<RepoView>& view, bool full, fw::App& app);

// Marks the tab active or inactive; an active tab that never loaded starts
// loading.
void set_active(const fw::Entity<RepoView>& view, bool active, fw::App& app);

// Shows a text in the tab's flash line for 4 s (unless another replaces it).
void set_flash(RepoView& v, fw::Context<RepoView>& cx, std::string text);

// Commands forwarded by the window.
void reload(RepoView& v, fw::Context<RepoView>& cx, bool keep_whole_files);
void fetch(RepoView& v, fw::Context<RepoView>& cx);
void pull(RepoView& v, fw::Context<RepoView>& cx, int mode, bool stash_first);
void push(RepoView& v, fw::Context<RepoView>& cx);
void open_branch_picker(RepoView& v, fw::Context<RepoView>& cx, bool choose_base, bool at_base_chip);
void find_file_history(RepoView& v, fw::Context<RepoView>& cx);
void stage_all(RepoView& v, fw::Context<RepoView>& cx);
// Undoes the last discard, or says there is none to undo.
void undo_discard(RepoView& v, fw::Context<RepoView>& cx);
void set_scope(RepoView& v, fw::Context<RepoView>& cx, ChangeScope scope);
void reveal_file(RepoView& v, fw::Context<RepoView>& cx, std::string path);
void switch_to_branch(RepoView& v, fw::Context<RepoView>& cx, std::string branch);
void show_commit_in_history(RepoView& v, fw::Context<RepoView>& cx, std::string name, std::string id);
// Flips whether this repository's history shows one branch or all of them
// (the app-wide one-branch set is replaced whole).
void save_branch_scope(RepoView& v, fw::Context<RepoView>& cx);
// The cheap re-check of the repository when the window becomes active.
void probe(RepoView& v, fw::Context<RepoView>& cx);

}  // namespace repo_view
