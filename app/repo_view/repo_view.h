#pragma once
// A repository tab: the entity behind one tab of the window. It holds the
// opened repository, what the tab shows (its Scope) and how its diffs are
// built, the repository's metadata, the diff pane, the text inputs of the
// files filter and of the commit box, the popups, one slot for each kind of
// background work, and the subscriptions that tie it to its children and to
// app-wide state.
//
// Everything here lives on the UI thread. Background jobs get copies (the
// Repo, a snapshot of the metadata) and their foreground tasks apply the
// results inside an update of the tab.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "framework/app.h"
#include "framework/div.h"
#include "framework/element.h"
#include "framework/focus.h"
#include "framework/list.h"
#include "framework/task.h"
#include "branch_picker/branch_picker.h"
#include "discard/backup.h"
#include "git/commits.h"
#include "git/operation.h"
#include "git/refs.h"
#include "git/runner.h"
#include "git/stash.h"
#include "git/status.h"
#include "graph/graph.h"
#include "history/commit_record.h"
#include "model/review_load.h"
#include "remote/remote.h"
#include "repo_view/flash.h"
#include "repo_view/handoff.h"
#include "repo_view/refresh/index_stamp.h"
#include "repo_view/refresh/watch.h"
#include "repo_view/remote/sync_types.h"
#include "repo_view/state_book.h"
#include "state/settings.h"
#include "target/resolve.h"
#include "text_input/text_input.h"
#include "ui/scrollbar.h"

namespace fw {
class Window;
}
namespace diff_view {
class DiffView;
struct DiffViewEvent;
}
namespace sidebar {
struct TabState;
}

namespace repo_view {

// ---------------------------------------------------------------------------
// Events of a tab to its window.

// Emitted by a tab when a fetch the person asked for has succeeded.
struct FetchSucceeded {};

// What a tab asks of the window.
struct RepoViewEvent {
  enum class Kind : std::uint8_t { OpenRepo, FetchFinished, WatchLimitReached, ShowSidebar };
  // Open a folder as a tab (a worktree where a compared branch is checked out).
  static constexpr Kind OpenPath = Kind::OpenRepo;
  Kind kind = Kind::OpenRepo;
  std::filesystem::path path;  // OpenRepo: the folder to open
};

// ---------------------------------------------------------------------------
// What the tab shows.

using ChangeScope = model::ChangeScope;

// The display text of a change scope: "All changes", "Committed", ...
std::string label(ChangeScope scope);

// What the tab shows: the branch's changes of one kind, commits picked in the
// commit list (equal ids: one commit), another branch reviewed without
// checking it out, or the history of one file. Compared whole.
struct Scope {
  struct Changes {
    ChangeScope change = ChangeScope::All;
    friend bool operator==(const Changes&, const Changes&) = default;
  };
  struct Commits {
    std::string newest;
    std::string oldest;
    friend bool operator==(const Commits&, const Commits&) = default;
  };
  struct Branch {
    std::string name;
    friend bool operator==(const Branch&, const Branch&) = default;
  };
  struct History {
    std::optional<std::string> rev;
    std::string path;
    friend bool operator==(const History&, const History&) = default;
  };
  std::variant<Changes, Commits, Branch, History> value = Changes{};

  Scope() = default;
  Scope(Changes c) : value(c) {}
  Scope(Commits c) : value(std::move(c)) {}
  Scope(Branch b) : value(std::move(b)) {}
  Scope(History h) : value(std::move(h)) {}

  template <class V>
  const V* get() const {
    return std::get_if<V>(&value);
  }
  // The change scope of a Changes scope.
  std::optional<ChangeScope> change() const {
    if (auto* c = get<Changes>()) return c->change;
    return std::nullopt;
  }
  friend bool operator==(const Scope&, const Scope&) = default;
};

// ---------------------------------------------------------------------------
// The repository's metadata. Replaced whole by each metadata load; its lists
// and sets are shared and never changed in place.

// One ref badge of a commit: kind 0 the checked-out branch (or "HEAD" when
// detached), 1 a local branch, 2 a tag, 3 a remote-tracking branch.
struct RefLabel {
  std::shared_ptr<const std::string> name;
  std::shared_ptr<const std::string> upstream;  // null when none
  std::uint8_t kind = 0;
  friend bool operator==(const RefLabel& a, const RefLabel& b) {
    auto eq = [](const std::shared_ptr<const std::string>& x, const std::shared_ptr<const std::string>& y) {
      return x == y || (x && y && *x == *y);
    };
    return eq(a.name, b.name) && eq(a.upstream, b.upstream) && a.kind == b.kind;
  }
};

// A stash made on the HEAD branch, with the number of files it holds.
struct StashWithCount {
  git::StashEntry entry;
  std::size_t file_count = 0;
};

using IdSet = std::shared_ptr<const std::unordered_set<std::string>>;
using RefLabels = std::shared_ptr<const std::unordered_map<std::string, std::vector<RefLabel>>>;

struct RepoMeta {
  std::optional<std::int64_t> last_fetch;  // Unix seconds of the last fetch
  std::optional<refresh::IndexStamp> index_stamp;
  remote::RemoteConfig remotes;
  std::optional<std::string> head_branch;  // none when detached or unknown
  std::optional<std::string> default_base;
  std::optional<std::string> head_id;  // none on an unborn branch
  std::optional<std::string> upstream;
  std::optional<git::RepoOperation> operation;
  std::optional<std::string> last_message;
  std::optional<std::string> commit_template;
  std::optional<std::chrono::steady_clock::time_point> status_at;
  std::shared_ptr<const std::vector<history::CommitRecord>> commits =
      std::make_shared<const std::vector<history::CommitRecord>>();
  std::shared_ptr<const graph::GraphLayout> graph = std::make_shared<const graph::GraphLayout>();
  RefLabels ref_labels = std::make_shared<const std::unordered_map<std::string, std::vector<RefLabel>>>();
  IdSet branch_commits = std::make_shared<const std::unordered_set<std::string>>();
  IdSet unpushed = std::make_shared<const std::unordered_set<std::string>>();
  std::shared_ptr<const std::vector<git::RefRecord>> branches = std::make_shared<const std::vector<git::RefRecord>>();
  std::shared_ptr<const std::vector<git::TagRecord>> tags = std::make_shared<const std::vector<git::TagRecord>>();
  std::shared_ptr<const std::vector<StashWithCount>> stashes = std::make_shared<const std::vector<StashWithCount>>();
  std::shared_ptr<const git::StatusSummary> status = std::make_shared<const git::StatusSummary>();
  std::shared_ptr<const std::set<std::string>> conflicted = std::make_shared<const std::set<std::string>>();
  std::shared_ptr<const std::unordered_set<std::size_t>> head_reachable;  // rows of commits; null when unknown
  std::uint64_t behind_base = 0;  // commits of the base the branch lacks
  std::uint64_t ahead = 0;
  std::uint64_t behind = 0;
  std::uint64_t changed_files = 0;  // files with uncommitted changes
  std::optional<std::string> undo_blocker;
  bool upstream_gone = false;
  bool has_staged = false;
  bool head_pushed = false;
  bool loaded = false;  // set in every record a load returns
};

// ---------------------------------------------------------------------------
// Popups, panels and their records.

// The open state of a menu opened from a chip. A press outside the open menu
// closes it and is kept in `closed_at`, so the chip's click that completes the
// same press leaves it closed.
struct MenuToggle {
  std::optional<fw::Point> closed_at;
  bool open = false;
};

// Which of the status bar's two menus (whitespace, context lines) holds their
// shared popup slot; `context_menu` says whether it is open.
enum class StatusMenu : std::uint8_t { None, Whitespace, Context };

// The app-wide set of repositories (common git dir texts) whose history shows
// the checked-out branch only. Kept in the state file.
using OneBranchSet = state::OneBranchRepos;

// The file menu: the file it is for, the revision its history starts from,
// and where it opens (window coordinates).
struct FileMenu {
  std::string path;
  std::optional<std::string> rev;
  fw::Point position;
};

// A failed commit: git's output and whether a commit hook stopped it.
struct CommitFailure {
  std::string output;  // the end of it (panels::kept_output)
  bool hook = false;
  std::size_t lines_left_out = 0;  // the lines before `output`
  // The output box's scroll position: it opens at its end, where git and
  // the hooks say why they stopped.
  fw::ScrollHandle output_scroll = scrolled_to_end();

  static fw::ScrollHandle scrolled_to_end() {
    fw::ScrollHandle h;
    h.set_offset({0, -std::numeric_limits<float>::max()});  // clamped to the end when drawn
    return h;
  }
};

struct CommitBoxState {
  std::optional<std::string> draft_key;  // the key of the commit draft shown
  std::optional<std::string> saved_draft;
  std::optional<std::string> prefill;
  std::optional<CommitFailure> commit_failure;
  std::optional<fw::Task<void>> commit_task;
  std::optional<fw::Task<void>> draft_save_task;
  fw::Entity<text_input::TextInput> summary;
  fw::Entity<text_input::TextInput> description;
  fw::Subscription summary_subscription;
  fw::Subscription description_subscription;
  bool amend = false;
  bool skip_hooks = false;
  bool committing = false;
  bool confirm_open = false;
  bool open = false;  // the box is unfolded
  std::uint8_t focus = 0;
};

// The Send to agent state: the last status check, and whether the review has
// an earlier send whose snapshot can be read.
struct SendState {
  handoff::HandoffStatus status;
  bool has_sent = false;
};

// Under which chip the branch picker is drawn.
enum class PickerMode : std::uint8_t { Switch = 0, Base = 1 };

// The open branch picker: its loading task, its view and its subscription.
struct BranchPickerSlot {
  std::optional<fw::Task<void>> task;  // the fresh listing of its rows
  std::optional<fw::Entity<branch_picker::BranchPicker>> view;
  fw::Subscription subscription;
  PickerMode mode = PickerMode::Switch;
  bool from_base_chip = false;
  fw::FocusId focus_before = 0;  // what had the keyboard as it opened
};

// The press that last closed the branch picker.
struct PickerDismiss {
  fw::Point point;
  PickerMode mode = PickerMode::Switch;
};

// The open file-history chooser.
struct HistoryChooser {
  std::optional<fw::Task<void>> task;
  fw::AnyEntity view;
  fw::Subscription subscription;
};

// ---------------------------------------------------------------------------
// What a loaded diff puts on screen.

// The title of a Commits or History scope.
struct SelectionTitle {
  struct One {
    std::string subject;
    std::uint64_t commit_count = 0;
    friend bool operator==(const One&, const One&) = default;
  };
  struct Range {
    std::string oldest_subject;
    std::string newest_subject;
    std::uint64_t commit_count = 0;
    friend bool operator==(const Range&, const Range&) = default;
  };
  struct History {
    std::string path;
    std::uint64_t commit_count = 0;
    bool truncated = false;
    bool includes_uncommitted = false;
    friend bool operator==(const History&, const History&) = default;
  };
  std::variant<One, Range, History> value;
  friend bool operator==(const SelectionTitle&, const SelectionTitle&) = default;
};

// One annotated tag on the commit card.
struct TagEntry {
  std::string name;
  git::TagDetails details;
  friend bool operator==(const TagEntry&, const TagEntry&) = default;
};

// The card that heads the diff of one commit.
struct CommitCard {
  struct Parent {
    std::string id;
    std::optional<std::string> subject;  // when the parent is in the commit list
    friend bool operator==(const Parent&, const Parent&) = default;
  };
  git::CommitDetails details;
  std::vector<Parent> parents;
  std::vector<RefLabel> refs;
};

// The result of one diff load, as it reaches the tab.
struct LoadedDiff {
  model::ReviewModel diff;
  std::optional<git::CommitDetails> commit;
};

// A command the window forwarded to the tab that belongs to parts of the tab
// not built yet (sync, the branch picker, the history pane). They are kept in
// order so that what was asked is not lost.
struct Request {
  enum class Kind : std::uint8_t {
    Reload,
    StageAll,
    UndoDiscard,
    SetScope,
    RevealFile,
    Probe,
  };
  Kind kind;
  std::string text;  // the file, branch or commit
  bool operator==(const Request&) const = default;
};

// The process-wide work-tree version counter: each draw returns its value
// and increments it; the first draw returns 1.
std::uint64_t next_work_tree_version();

enum class SidebarPane : std::uint8_t { Files = 0, Comments = 1, History = 2 };

using Task = std::optional<fw::Task<void>>;

class RepoView {
 public:
  // Fields that own resources.
  git::Repo repo;
  fw::Entity<diff_view::DiffView> diff_view;
  fw::AnyEntity sidebar;  // made by the first render that shows the sidebar
  // What the sidebar keeps for the tab (its commit menu, unfolded commits,
  // stash and undo work); made with the sidebar.
  std::shared_ptr<sidebar::TabState> sidebar_state;
  Scope scope;
  std::optional<std::string> selection_anchor;
  std::optional<std::string> selection_cursor;
  fw::FocusHandle focus_handle = fw::FocusHandle::create();
  // What had the keyboard in the tab when it was last left (its diff, the
  // composer, the commit box, the filter): it gets the keyboard back when
  // the tab is shown again. 0 once given back.
  fw::FocusId kept_focus = 0;
  // Tracked by the sidebar's column, never focused itself: whether the
  // keyboard is in one of the sidebar's fields or lists.
  fw::FocusHandle sidebar_focus = fw::FocusHandle::create();
  std::shared_ptr<const std::unordered_map<std::string, std::uint64_t>> commit_comment_counts =
      std::make_shared<const std::unordered_map<std::string, std::uint64_t>>();
  IdSet selected_range = std::make_shared<const std::unordered_set<std::string>>();
  std::optional<std::string> chosen_base;
  RepoMeta meta;
  std::optional<target::ResolvedTarget> loaded_target;
  struct StartedTarget {
    target::ResolvedTarget target;
    std::uint64_t status_generation = 0;
  };
  std::optional<StartedTarget> started_target;
  std::vector<std::string> changed_paths;
  struct LoadOptions {
    std::uint64_t status_generation = 0;
    model::DiffOptions options;
  };
  std::optional<LoadOptions> last_load_options;
  std::optional<SelectionTitle> selection_title;
  model::DiffOptions diff_options;
  std::optional<std::string> load_error;
  std::optional<Flash> flash;
  std::optional<std::string> flash_link;  // the web address the flash opens
  bool offer_undo_commit = false;
  FlashLifetimes flash_lifetimes;
  std::map<std::string, std::variant<std::string, std::shared_ptr<const void>>> reload_cache;
  fw::Entity<text_input::TextInput> files_filter;
  struct PendingCommentReveal {
    Scope scope;
    std::string comment_id;
  };
  std::optional<PendingCommentReveal> pending_comment_reveal;
  struct PendingFileReveal {
    Scope scope;
    std::string path;
  };
  std::optional<PendingFileReveal> pending_file_reveal;
  std::optional<BranchPickerSlot> branch_picker;
  // The operation slot: the task of the tab's one long operation (fetch,
  // pull, push, a branch switch, a new worktree, a stash restore).
  Task op_task;
  // What the running operation is doing; the status line shows it first.
  std::optional<std::string> op_text;
  // The tab's error notice, closed with its close button.
  std::optional<std::string> notice;
  // Why the tab's folder is no repository now (removed, say); none while it
  // is one. The tab then reads nothing and refuses its actions with this.
  std::optional<std::string> folder_gone;
  // The running fetch, pull or push, and the cancel flag shared with its job.
  std::optional<SyncOp> sync_op;
  std::shared_ptr<std::atomic<bool>> sync_cancel;
  fw::ListState commit_list_scroll{0, nullptr, 200};
  fw::UniformListScrollHandle files_list_scroll;
  std::shared_ptr<ui::ScrollbarState> commit_list_scrollbar = std::make_shared<ui::ScrollbarState>();
  std::shared_ptr<ui::ScrollbarState> files_list_scrollbar = std::make_shared<ui::ScrollbarState>();
  Task load_task;
  Task review_task;
  Task prefetch_task;
  Task signature_task;
  std::unordered_map<std::string, git::TagDetails> tag_cache;
  Task tag_task;
  std::unordered_map<std::string, std::optional<git::CommitSignature>> signature_cache;
  Task contents_task;
  Task meta_task;
  Task staging_task;
  std::optional<std::string> staging_busy_text;
  std::uint64_t staging_started_serial = 0;  // next_flash_serial() when the running staging job started
  std::shared_ptr<const discard::DiscardBackup> last_discard_backup;
  CommitBoxState commit_box;
  std::optional<FileMenu> file_menu;
  std::optional<HistoryChooser> history_chooser;
  std::optional<Scope> return_scope;
  SendState send_state;
  Task send_task;
  Task unload_task;
  Task status_task;
  Task probe_task;
  std::map<std::string, std::vector<git::StatusCode>> status_paths;
  std::shared_ptr<const void> watch_info;
  refresh::SharedSkippedDirs watched_folders = std::make_shared<refresh::SkippedDirs>();
  Task watch_task;
  fw::Subscription release_subscription;
  fw::Subscription settings_subscription;
  fw::Subscription one_branch_subscription;
  // The Send to agent checks and sends (handoff.h).
  handoff::StatusSlots handoff_slots;
  handoff::SendGate handoff_gate;
  Task last_review_write;

  // Plain values.
  std::chrono::steady_clock::time_point created_at = std::chrono::steady_clock::now();
  std::uint64_t work_tree_version = 0;
  std::uint64_t status_generation = 0;
  std::uint64_t diff_fingerprint = 0;
  std::uint64_t graph_lane_count = 1;
  MenuToggle changes_menu;
  MenuToggle context_menu;
  StatusMenu status_menu = StatusMenu::None;
  MenuToggle sync_menu;
  std::optional<PickerDismiss> picker_dismiss;
  fw::WindowHandle window;  // the window the tab was last drawn in
  std::optional<std::chrono::system_clock::time_point> meta_started_at;
  float available_width = std::numeric_limits<float>::max();
  float sidebar_width = 0;
  bool sidebar_hidden = false;
  SidebarPane sidebar_pane = SidebarPane::Files;
  std::uint8_t comments_filter = 0;
  bool all_branches = true;
  // The branch (a full ref name) whose history the History pane shows while
  // it shows one branch; none: the checked-out branch.
  std::optional<std::string> history_branch;
  bool branch_scope_changed = false;
  bool reload_pending = false;
  bool undo_discard_offered = false;
  bool is_linked_worktree = false;
  bool inactive = false;
  bool reload_while_inactive = false;
  bool meta_pending = true;
  bool status_pending = false;
  std::optional<bool> meta_request;
  std::uint8_t load_state = 2;
  bool not_watching = false;
  bool partly_watched[2] = {false, false};
  ChangeScope last_change_scope = ChangeScope::All;
  bool commit_message_visible = false;
  // The file at the top of the diff pane, as the pane last reported it.
  std::optional<std::uint64_t> active_file;

  // Metadata loads applied so far.
  std::uint64_t meta_loads = 0;
  // The repository state's own bookkeeping (loads, status, prefetch, watch).
  StateBook book;
  // Commands for parts of the tab not built yet, in the order they came.
  std::vector<Request> requests;

  // The tab's label: the repository's name, the same for all its work trees.
  std::string display_name() const;
  // The checked-out branch, or the detached-HEAD text.
  std::string head_label() const;
  // A branch or tag name as the tab shows it: a full ref name without its
  // "refs/..." part, a tag that shares its name with a local branch as
  // "tags/<name>" (as the branch picker lists it).
  std::string ref_shown(std::string_view ref) const;
  // The base the Changes scopes compare with: the chosen one, else the default.
  const std::optional<std::string>& base() const { return chosen_base ? chosen_base : meta.default_base; }

  // The Send to agent checks and sends (handoff.h): what they work on, and
  // their results put in place.
  handoff::CheckInput handoff_check_input() const;
  void apply_handoff_status(handoff::HandoffStatus status, fw::Context<RepoView>& cx);
  handoff::SendInput handoff_send_input() const;
  void apply_send_outcome(handoff::SendOutcome outcome, fw::Context<RepoView>& cx);
  fw::AnyElement render(fw::Window& window, fw::Context<RepoView>& cx);
};

// Makes the tab of a repository the window has already probed: its diff
// view, inputs, subscriptions and task slots; the first metadata load starts
// right after the current update.
RepoView new_repo_view(git::Repo repo, fw::Context<RepoView>& cx);
// The entity of a new tab.
fw::Entity<RepoView> new_view(git::Repo repo, fw::App& app);

// Whether the history of the repository with this common git dir shows all
// branches: true unless the app's one-branch set holds its text.
bool shows_all_branches(const fw::App& app, const std::filesystem::path& common_dir);

// Switches the tab to the history of one file, remembering the scope to go
// back to (the one before the first history).
void show_file_history(RepoView& v, fw::Context<RepoView>& cx, std::string path, std::optional<std::string> rev);
// Closes the file-history chooser if one is open and gives the focus back to
// the diff.
void close_history_chooser(RepoView& v, fw::Window& window, fw::Context<RepoView>& cx);
// The chooser's answer: a picked file (its history is shown) or none when it
// was dismissed; either way the chooser closes.
void on_history_chooser_event(RepoView& v, const std::optional<std::string>& path, fw::Window& window,
                              fw::Context<RepoView>& cx);

// Shows the file with this path when the diff on screen holds it.
void reveal_file(RepoView& v, fw::Context<RepoView>& cx, std::string path);

// The review target of the tab's scope.
target::Target review_target(const RepoView& v);

// Replaces the tab's scope (nothing when equal) and reloads its diff.
void set_scope(RepoView& v, fw::Context<RepoView>& cx, Scope scope);
// Reloads the tab's diff for its scope; `keep_position` keeps the reading
// position of the diff.
void reload(RepoView& v, fw::Context<RepoView>& cx, bool keep_position);

// Flips whether this repository's history shows one branch or all of them
// (the app-wide one-branch set is replaced whole).
void save_branch_scope(RepoView& v, fw::Context<RepoView>& cx);

// ---- Listeners the tab registers at creation ----
void on_settings_changed(RepoView& v, fw::Context<RepoView>& cx);
void on_one_branch_set_changed(RepoView& v, fw::Context<RepoView>& cx);
void on_files_filter_event(RepoView& v, fw::Context<RepoView>& cx);
void on_diff_view_event(RepoView& v, const diff_view::DiffViewEvent& event, fw::Context<RepoView>& cx);
void forget_prefetched(RepoView& v, fw::App& app);

// ---- Settings steps of the status bar: each writes the Settings global only
// when the normalised result differs from it ----
void choose_context_lines(RepoView& v, fw::Context<RepoView>& cx, std::uint32_t count);
void toggle_ignore_whitespace(RepoView& v, fw::Context<RepoView>& cx);
void choose_show_whitespace(RepoView& v, fw::Context<RepoView>& cx, state::ShowWhitespace mode);
void choose_layout(RepoView& v, fw::Context<RepoView>& cx, state::DiffLayout layout);
// Replaces the Settings global with `next` normalised, only when that differs
// from the current value; true when it was replaced.
bool write_settings(fw::App& app, state::Settings next);

// ---- Commands the window forwards (the parts that are not built yet keep a
// Request) ----

// Starts a metadata load in the background and applies it when done (a load
// still running is replaced). Returns at once.
void load_meta(const fw::Entity<RepoView>& view, bool full, fw::App& app);
// Marks the tab active or inactive; an active tab that never loaded starts
// loading.
void set_active(const fw::Entity<RepoView>& view, bool active, fw::App& app);
void fetch(RepoView& v, fw::Context<RepoView>& cx);
void pull(RepoView& v, fw::Context<RepoView>& cx, PullMode mode, bool stash_first);
void push(RepoView& v, fw::Context<RepoView>& cx);
void open_branch_picker(RepoView& v, fw::Context<RepoView>& cx, PickerMode mode, PickerMode anchor);
void close_branch_picker(RepoView& v, fw::Context<RepoView>& cx);
void find_file_history(RepoView& v, fw::Context<RepoView>& cx);
void stage_all(RepoView& v, fw::Context<RepoView>& cx);
// Undoes the last discard, or says there is none to undo.
void undo_discard(RepoView& v, fw::Context<RepoView>& cx);
void switch_to_branch(RepoView& v, fw::Context<RepoView>& cx, std::string branch);
void show_commit_in_history(RepoView& v, fw::Context<RepoView>& cx, std::string name, std::string id);
// The cheap re-check of the repository when the window becomes active.
void probe(RepoView& v, fw::Context<RepoView>& cx);

}  // namespace repo_view
