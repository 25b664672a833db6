#pragma once
// The branch picker: a searchable list of the repository's local branches,
// remote branches and tags, opened under the scope bar's branch chip (switch
// mode) or base chip (base mode). It never runs git: every choice becomes a
// BranchPickerEvent that the tab acts on.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/element.h"
#include "framework/focus.h"
#include "framework/list.h"
#include "framework/window.h"
#include "base/error.h"
#include "framework/task.h"
#include "fuzzy/fuzzy.h"
#include "git/refs.h"
#include "git/runner.h"
#include "text_input/text_input.h"

namespace branch_picker {

enum class Mode : std::uint8_t { Switch = 0, Base = 1 };

struct BranchRow {
  enum class Kind : std::uint8_t { Local, Remote, Tag };
  std::string name;  // local "topic", remote "origin/topic", tag "v1"
  // Its full name ("refs/heads/topic", "refs/remotes/origin/topic",
  // "refs/tags/v1"): what a base or a comparison hands git, so that a branch
  // and a tag of one name are never taken for each other.
  std::string ref;
  Kind kind = Kind::Local;
  bool twin = false;  // a local branch and a tag share its short name: the row says which it is
  bool current = false;
  std::optional<std::filesystem::path> worktree;  // checked out elsewhere
  std::int64_t time = 0;
  std::uint64_t ahead = 0, behind = 0;
  std::string tip;        // the commit the ref points at
  bool has_local = false;  // a remote branch whose name without the remote is a local branch
  bool is_remote() const { return kind == Kind::Remote; }
  // Whether `text` names this row: its name as listed or its full name.
  bool named(std::string_view text) const { return name == text || ref == text; }
};

// The groups of rows that fold into one entry while no query is typed.
enum class FoldKind : std::uint8_t { Remotes = 0, Tags = 1 };
struct Folded {
  FoldKind kind = FoldKind::Remotes;
  std::size_t count = 0;  // rows it hides
  bool operator==(const Folded&) const = default;
};

// What the picker asks of its tab.
struct BranchPickerEvent {
  enum class Kind : std::uint8_t { Switch, Compare, Base, ShowInGraph, OpenWorktree, AddWorktree, Dismiss };
  Kind kind = Kind::Dismiss;
  // The row's full ref name for Compare and Base; its name as listed for
  // the others (git switch and worktree take branch names).
  std::string name;
  bool stash = false;   // Switch: stash the uncommitted files first
  bool remote = false;  // the row is a remote branch (Switch makes a tracking branch)
  std::filesystem::path path{};  // OpenWorktree: its folder; AddWorktree: the new folder
  std::string commit{};          // ShowInGraph: the tip
};

enum class PickerView : std::uint8_t { List, CarryQuestion, WorktreeForm };

// What the tab knows when it opens the picker.
struct PickerInput {
  Mode mode = Mode::Switch;
  std::vector<git::RefRecord> branches;
  std::vector<git::TagRecord> tags;
  std::vector<std::string> recent;  // recently checked-out branches, newest first
  std::optional<std::string> head_branch;
  std::optional<std::string> base;
  // The branch marked as chosen (base mode: the base; switch mode: the
  // compared branch); it is never folded away.
  std::optional<std::string> current_choice;
  std::uint64_t uncommitted = 0;
  // Why switching is refused (a merge, rebase, cherry-pick or revert in
  // progress); switch mode only, taken once at opening.
  std::optional<std::string> switch_blocked;
  bool all_branches = true;  // the history shows every branch (show in graph)
  git::Repo repo;            // its work tree is where typed folders start
};

// The rows in their order: the current branch, then local branches and then
// remote branches, each by how recently it was checked out and then newest
// first; in base mode (without the checked-out branch) the tags come last.
// Rows equal on all of these keep the order git listed them in.
std::vector<BranchRow> make_rows(const PickerInput& in);

// A row's counts against its upstream, as "↑2", "↓5" or "↑2 ↓5"; empty when
// both are zero.
std::string ahead_behind_text(std::uint64_t ahead, std::uint64_t behind);

class BranchPicker {
 public:
  Mode mode = Mode::Switch;
  std::vector<BranchRow> rows;
  std::vector<std::size_t> visible;                 // rows shown, best match first
  std::vector<std::vector<fuzzy::ByteRange>> ranges;  // matched bytes of each visible row
  std::vector<Folded> folded;                       // entries after the visible rows
  std::vector<FoldKind> unfolded;                   // groups the person opened
  std::size_t selected = 0;                         // index into visible, then folded
  std::optional<std::size_t> hovered;               // the entry under the pointer
  fw::Entity<text_input::TextInput> query;
  fw::Subscription query_subscription;
  fw::FocusHandle focus = fw::FocusHandle::create();
  std::optional<std::string> busy;   // the running operation's text: acting keys wait
  std::optional<std::string> error;  // shown in the error box
  PickerView view = PickerView::List;
  std::size_t carry_cursor = 0;  // 0 bring, 1 stash, 2 new worktree
  std::size_t carry_row = 0;     // the row the carry-over question is about
  std::optional<std::string> head_branch;
  std::optional<std::string> current_choice;
  std::uint64_t uncommitted = 0;
  std::optional<std::string> switch_blocked;  // fixed at opening
  bool all_branches = true;
  git::Repo repo;
  // The new-worktree form: its row, the suggested folder and the folder field.
  std::size_t form_row = 0;
  std::filesystem::path suggested;
  std::optional<fw::Entity<text_input::TextInput>> folder;
  fw::Subscription folder_subscription;
  std::optional<fw::Task<void>> folder_prompt;  // the wait for "Choose…"
  std::optional<fw::FocusHandle> focus_next;    // moved to at the next draw
  fuzzy::Matcher matcher{fuzzy::Config::paths()};
  fw::UniformListScrollHandle list_scroll;
  // The selection the list last scrolled to. The list brings the selected row
  // into view only when the selection moves (keys, typing, a new listing), so
  // that the mouse wheel can show other rows meanwhile.
  std::optional<std::size_t> revealed;

  const BranchRow* selected_row() const {
    return selected < visible.size() ? &rows[visible[selected]] : nullptr;
  }
  const Folded* selected_folded() const {
    return selected >= visible.size() && selected - visible.size() < folded.size() ? &folded[selected - visible.size()]
                                                                                   : nullptr;
  }
  std::size_t entry_count() const { return visible.size() + folded.size(); }
  fw::AnyElement render(fw::Window& window, fw::Context<BranchPicker>& cx);
};

using Cx = fw::Context<BranchPicker>;

// Makes the picker with its query input (its placeholder names the mode).
fw::Entity<BranchPicker> new_picker(fw::App& app, PickerInput input);
// Replaces the rows (a fresh listing), keeping the query and the selected name.
void set_rows(BranchPicker& p, Cx& cx, std::vector<BranchRow> rows);
// Filters and orders the rows by the query.
void filter(BranchPicker& p, std::string_view query);

// The hint line under the list: the busy text, or the keys that act on the
// selected entry.
std::string hint_text(const BranchPicker& p);

// The keys' commands.
void select_next(BranchPicker& p, Cx& cx);
void select_prev(BranchPicker& p, Cx& cx);
void confirm(BranchPicker& p, Cx& cx);
// Chooses a row as Enter does: the base, back to the own changes (the
// checked-out branch), its other worktree, the switch refusal, the carry-over
// question or the switch.
void confirm_branch(BranchPicker& p, Cx& cx, std::size_t row);
// Opens every group and selects the row named `name` (or, for a remote
// branch's name, its local branch); returns that row.
std::optional<std::size_t> select_branch(BranchPicker& p, Cx& cx, std::string_view name);
void confirm_compare(BranchPicker& p, Cx& cx);
void show_in_graph(BranchPicker& p, Cx& cx);
// The new-worktree form for the selected branch.
void confirm_worktree(BranchPicker& p, Cx& cx);
void cancel(BranchPicker& p, Cx& cx);

// Opens a folded group and selects its first row.
void unfold(BranchPicker& p, Cx& cx, FoldKind kind);
// The new-worktree form for a row, its field holding the suggested folder.
void open_worktree_form(BranchPicker& p, Cx& cx, std::size_t row);
// The form's Create: the typed folder, resolved, as an AddWorktree event.
void create_worktree(BranchPicker& p, Cx& cx);
void use_suggested_folder(BranchPicker& p, Cx& cx);
// "Choose…": asks for a new path, starting near the typed folder.
void choose_folder(BranchPicker& p, Cx& cx, QWindow* parent);

// A typed folder as a path: "~" and "~/..." are under the home folder (when
// known), a relative text is under `base`; then "." parts are dropped and
// ".." removes the part before it, without asking the file system.
std::filesystem::path resolve_folder(std::string_view text, const std::filesystem::path& base,
                                     const std::optional<std::string>& home);
// Whether two folders name the same path part by part (separators don't count).
// An error as the picker shows it: each of `paths` in it, and then every
// other stretch without spaces, longer than 80 characters, cut in the middle
// to its first and last 32 characters around "…", so that a long folder
// leaves the reason beside it in view.
std::string shorten_long_runs(std::string_view text, const std::vector<std::string>& paths);

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// The prompt "Choose…" asks with. Tests put their own here (a global);
// without one the system's save-location prompt is used.
struct FolderPrompt {
  std::function<fw::Task<Result<std::optional<std::string>>>(std::string start, std::optional<std::string> name)>
      prompt;
};

}  // namespace branch_picker
