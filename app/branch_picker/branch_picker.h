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
#include "fuzzy/fuzzy.h"
#include "git/refs.h"
#include "text_input/text_input.h"

namespace branch_picker {

enum class Mode : std::uint8_t { Switch = 0, Base = 1 };

struct BranchRow {
  enum class Kind : std::uint8_t { Local, Remote, Tag };
  std::string name;  // local "topic", remote "origin/topic", tag "v1"
  Kind kind = Kind::Local;
  bool current = false;
  std::optional<std::filesystem::path> worktree;  // checked out elsewhere
  std::int64_t time = 0;
  std::uint64_t ahead = 0, behind = 0;
  bool is_remote() const { return kind == Kind::Remote; }
};

// What the picker asks of its tab.
struct BranchPickerEvent {
  enum class Kind : std::uint8_t { Switch, Compare, Base, ShowInGraph, OpenWorktree, AddWorktree, Dismiss };
  Kind kind = Kind::Dismiss;
  std::string name;
  bool stash = false;   // Switch: stash the uncommitted files first
  bool remote = false;  // the row is a remote branch (Switch makes a tracking branch)
  std::filesystem::path path;  // OpenWorktree
};

enum class PickerView : std::uint8_t { List, CarryQuestion };

// What the tab knows when it opens the picker.
struct PickerInput {
  Mode mode = Mode::Switch;
  std::vector<git::RefRecord> branches;
  std::vector<git::TagRecord> tags;
  std::vector<std::string> recent;  // recently checked-out branches, newest first
  std::optional<std::string> head_branch;
  std::optional<std::string> base;
  std::uint64_t uncommitted = 0;
};

// The rows in their order: the current branch, then recently checked-out
// branches, then the other local branches, remote branches and (base mode
// and switch mode alike) tags, each group newest first.
std::vector<BranchRow> make_rows(const PickerInput& in);

class BranchPicker {
 public:
  Mode mode = Mode::Switch;
  std::vector<BranchRow> rows;
  std::vector<std::size_t> visible;                 // rows shown, best match first
  std::vector<std::vector<fuzzy::ByteRange>> ranges;  // matched bytes of each visible row
  std::size_t selected = 0;                         // index into visible
  fw::Entity<text_input::TextInput> query;
  fw::Subscription query_subscription;
  fw::FocusHandle focus = fw::FocusHandle::create();
  std::optional<std::string> busy;   // the running operation's text: acting keys wait
  std::optional<std::string> error;  // shown in the error box
  PickerView view = PickerView::List;
  std::size_t carry_cursor = 0;  // 0 bring, 1 stash
  std::optional<std::string> head_branch;
  std::uint64_t uncommitted = 0;
  fuzzy::Matcher matcher{fuzzy::Config::paths()};
  fw::UniformListScrollHandle list_scroll;

  const BranchRow* selected_row() const {
    return selected < visible.size() ? &rows[visible[selected]] : nullptr;
  }
  fw::AnyElement render(fw::Window& window, fw::Context<BranchPicker>& cx);
};

using Cx = fw::Context<BranchPicker>;

// Makes the picker with its query input (its placeholder names the mode).
fw::Entity<BranchPicker> new_picker(fw::App& app, PickerInput input);
// Replaces the rows (a fresh listing), keeping the query and the selected name.
void set_rows(BranchPicker& p, Cx& cx, std::vector<BranchRow> rows);
// Filters and orders the rows by the query.
void filter(BranchPicker& p, std::string_view query);

// The keys' commands.
void select_next(BranchPicker& p, Cx& cx);
void select_prev(BranchPicker& p, Cx& cx);
void confirm(BranchPicker& p, Cx& cx);
void confirm_compare(BranchPicker& p, Cx& cx);
void show_in_graph(BranchPicker& p, Cx& cx);
// A new worktree for the selected branch, in the suggested folder.
void confirm_worktree(BranchPicker& p, Cx& cx);
void cancel(BranchPicker& p, Cx& cx);

}  // namespace branch_picker
