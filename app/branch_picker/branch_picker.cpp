/*
 * Runs a picker that lists branches, and tags when a base is chosen, and reports the choice as an
 * event. make_rows orders the repository's records, filter derives the visible rows, match ranges
 * and folded groups from them, and render draws that state. The list, the question about
 * uncommitted files and the worktree form take turns in one view. The last two remember their row
 * by its index in rows, so rows must not be replaced while either is open. Switching a branch or
 * adding a worktree is requested by event, and busy blocks choices meanwhile.
 */
#include "branch_picker/branch_picker.h"

#include "branch_picker/row_look.h"

#include <algorithm>
#include <chrono>
#include <unordered_map>
#include <unordered_set>

#include "base/utf8.h"
#include "framework/platform_services.h"
#include "git/worktrees.h"
#include "repo_view/status_bar.h"

#include "framework/list.h"
#include "framework/svg.h"
#include "i18n/i18n.h"
#include "keymap/actions.h"
#include "text_input/frame.h"
#include "theme/theme.h"
#include "ui/color.h"
#include "ui/label.h"
#include "ui/shared.h"
#include "ui/builders.h"
#include "ui/tooltip.h"
#include "ui/texts.h"

namespace branch_picker {

using ui::hsla;

namespace {

// List rows share this fixed height, so render can size the list by multiplying: ten shown rows
// make 300 px.
constexpr float ROW_HEIGHT = 30;
constexpr std::size_t SHOWN_ROWS = 10;

std::vector<fw::BoxShadow> large_shadow() {
  fw::Hsla black = fw::Hsla::from_rgba(fw::Rgba{0, 0, 0, 0.1f});
  return {fw::BoxShadow{black, {0, 10}, 15, -3}, fw::BoxShadow{black, {0, 4}, 6, -4}};
}

void emit(Cx& cx, BranchPickerEvent e) { cx.emit(std::move(e)); }

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The name a local branch would have: a remote row loses its remote's name, other rows keep
// theirs.
std::string strip_remote(const BranchRow& r) {
  return r.is_remote() ? std::string(git::strip_remote_name(r.name)) : r.name;
}

}  // namespace

// Gives "↑2 ↓3" for 2 ahead and 3 behind. With one side at zero the other stands alone without a
// space, and two zeros give an empty string.
std::string ahead_behind_text(std::uint64_t ahead, std::uint64_t behind) {
  std::string out;
  if (ahead > 0) out = "\u2191" + std::to_string(ahead);
  if (behind > 0) out += (out.empty() ? "\u2193" : " \u2193") + std::to_string(behind);
  return out;
}

// Builds the rows in three groups, local branches, remote branches and tags, and sorts within each
// group. A remote branch checked out a minute ago therefore still comes after all local ones.
std::vector<BranchRow> make_rows(const PickerInput& in) {
  std::unordered_map<std::string, std::size_t> recency;
  // A lower index counts as more recent. emplace keeps the first index when a name occurs twice,
  // so a later repeat does not push the branch back.
  for (std::size_t i = 0; i < in.recent.size(); ++i) recency.emplace(in.recent[i], i);
  // The names are gathered before a row is built, because a remote branch may come ahead of its
  // local twin in the input. Outside Base mode tag_names stays empty, so no local branch is marked
  // as a twin.
  std::unordered_set<std::string> local_names, tag_names;
  for (const git::RefRecord& r : in.branches)
    if (!r.remote) local_names.insert(r.name);
  if (in.mode == Mode::Base)
    for (const git::TagRecord& t : in.tags) tag_names.insert(t.name);
  std::vector<BranchRow> local, remote, tags;
  for (const git::RefRecord& r : in.branches) {
    BranchRow row;
    row.has_local = r.remote && local_names.contains(std::string(git::strip_remote_name(r.name)));
    // Switching to a remote branch that has a local one is switching to that.
    if (row.has_local && in.mode == Mode::Switch) continue;
    // The checked-out branch is no base for itself.
    if (in.mode == Mode::Base && !r.remote && in.head_branch && *in.head_branch == r.name) continue;
    row.name = r.name;
    // The full ref tells a branch and a tag of one name apart, so Base and Compare events carry
    // this and not the name.
    row.ref = r.remote ? git::remote_branch_ref(r.name) : git::local_branch_ref(r.name);
    row.twin = !r.remote && tag_names.contains(r.name);
    row.tip = r.id;
    row.kind = r.remote ? BranchRow::Kind::Remote : BranchRow::Kind::Local;
    row.current = !r.remote && (r.current || (in.head_branch && *in.head_branch == r.name));
    // The checked-out branch gets no worktree path, so a path on a row means that the branch is
    // checked out somewhere else. confirm_branch and the badges read it that way.
    if (!row.current) row.worktree = r.worktree;
    row.time = r.commit_time;
    row.ahead = r.ahead;
    row.behind = r.behind;
    // The HEAD entry of a remote is a pointer to that remote's default branch, which has a row of
    // its own.
    if (r.remote && r.name.ends_with("/HEAD")) continue;
    (r.remote ? remote : local).push_back(std::move(row));
  }
  // Tags are bases to compare against; there is no switching to one.
  if (in.mode == Mode::Base)
    for (const git::TagRecord& t : in.tags) {
      BranchRow row;
      // A tag named like a local branch is told apart by its full name.
      row.twin = local_names.contains(t.name);
      // A tag "v1" beside a local branch "v1" is listed as "tags/v1"; without the branch it stays
      // "v1".
      row.name = row.twin ? "tags/" + t.name : t.name;
      row.ref = git::tag_ref(t.name);
      row.kind = BranchRow::Kind::Tag;
      row.time = t.time;
      row.tip = t.id;
      tags.push_back(std::move(row));
    }
  auto newest = [](const BranchRow& a, const BranchRow& b) { return a.time > b.time; };
  // The current branch first, then names by how recently they were checked
  // out, then the newest commit.
  auto by_recency = [&](const BranchRow& a, const BranchRow& b) {
    if (a.current != b.current) return a.current;
    auto ra = recency.find(a.name), rb = recency.find(b.name);
    // A name missing from the recent list gets the largest key and so sorts behind all recent
    // ones. Two such names tie, and the newer commit decides.
    const std::size_t ka = ra == recency.end() ? SIZE_MAX : ra->second, kb = rb == recency.end() ? SIZE_MAX : rb->second;
    if (ka != kb) return ka < kb;
    return newest(a, b);
  };
  // The sorts are stable, so rows equal in all respects keep their input order and do not swap
  // places on a refresh.
  std::stable_sort(local.begin(), local.end(), by_recency);
  std::stable_sort(remote.begin(), remote.end(), by_recency);
  std::stable_sort(tags.begin(), tags.end(), by_recency);
  std::vector<BranchRow> out = std::move(local);
  for (auto* group : {&remote, &tags})
    for (BranchRow& r : *group) out.push_back(std::move(r));
  return out;
}

namespace {

// Names the group a row may fold into. Local branches have none, and neither does a remote branch
// that also exists locally; those rows stay visible.
std::optional<FoldKind> group_of(const BranchRow& r) {
  if (r.kind == BranchRow::Kind::Tag) return FoldKind::Tags;
  if (r.is_remote() && !r.has_local) return FoldKind::Remotes;
  return std::nullopt;
}

// Without a query, a group of more than three rows (the chosen one not
// counted, and kept) becomes one entry after the others.
void fold(BranchPicker& p) {
  // The order of this loop is the order of the folded entries: remotes, then tags. A group the
  // user has opened is skipped.
  for (FoldKind kind : {FoldKind::Remotes, FoldKind::Tags}) {
    if (std::ranges::find(p.unfolded, kind) != p.unfolded.end()) continue;
    // The chosen branch is exempt from both the count and the removal, so new_picker can find its
    // row after folding.
    auto hides = [&](std::size_t row) {
      return group_of(p.rows[row]) == kind && !(p.current_choice && p.rows[row].named(*p.current_choice));
    };
    const auto count = static_cast<std::size_t>(std::ranges::count_if(p.visible, hides));
    // Three rows stay as they are; four become one entry with a count of 4. The count has to be
    // taken before the rows are erased.
    if (count <= 3) continue;
    std::erase_if(p.visible, hides);
    p.folded.push_back({kind, count});
  }
  // Without a query nothing is highlighted, but row_element still reads ranges[i], so each visible
  // row needs an entry, here an empty one.
  p.ranges.resize(p.visible.size());
}

}  // namespace

// Rebuilds what the list shows from rows and the query. Afterwards visible holds indices into
// rows, ranges has one entry per visible row, and folded is filled for an empty query alone. The
// selection goes back to the first entry, so a caller that wants to keep it has to look its row up
// again.
void filter(BranchPicker& p, std::string_view query) {
  p.visible.clear();
  p.ranges.clear();
  p.folded.clear();
  fuzzy::Pattern pattern = fuzzy::Pattern::parse(query);
  if (pattern.empty()) {
    for (std::size_t i = 0; i < p.rows.size(); ++i) p.visible.push_back(i);
    fold(p);
  } else {
    fuzzy::Ranking ranking;
    p.matcher.rank(pattern, p.rows.size(), [&](std::size_t i) { return std::string_view(p.rows[i].name); }, true,
                   ranking);
    // A tag listed as "tags/<name>" beside a branch of that name is the
    // typed name too: it ranks with the rows that are the query.
    bool raised = false;
    for (fuzzy::Ranking::Row& r : ranking.rows) {
      const BranchRow& row = p.rows[r.index];
      // Twin tags are the rows whose listed name has "tags/" put in front of it, so they alone
      // need a second comparison.
      if (row.kind != BranchRow::Kind::Tag || !row.twin) continue;
      // For the query "v1" the ranking has seen "tags/v1", which is not the same text. Comparing
      // with the short name of the ref lets the tag count as exact beside the branch "v1".
      const fuzzy::Exactness bare = fuzzy::exactness(pattern, git::short_ref_name(row.ref));
      if (bare > r.exact) {
        r.exact = bare;
        raised = true;
      }
    }
    // Rows are put in order again when a grade has changed; otherwise the ranking's own order
    // stands.
    if (raised) fuzzy::put_exact_first(ranking);
    for (const fuzzy::Ranking::Row& r : ranking.rows) {
      p.visible.push_back(r.index);
      // Copied into the picker, because the ranking is a local that ends with this block.
      auto span = ranking.ranges_of(r);
      p.ranges.emplace_back(span.begin(), span.end());
    }
  }
  p.selected = 0;
  p.revealed.reset();  // new rows: the selection is shown again
}

// Creates the picker with its rows, query field and first selection. The subscription is stored in
// the picker and refilters on each change of the text.
fw::Entity<BranchPicker> new_picker(fw::App& app, PickerInput input) {
  return app.new_entity<BranchPicker>([&](Cx& cx) {
    BranchPicker p;
    p.mode = input.mode;
    p.head_branch = input.head_branch;
    p.current_choice = input.current_choice;
    p.uncommitted = input.uncommitted;
    // Choosing a base switches nothing, so an operation in progress does not matter in that mode.
    if (input.mode == Mode::Switch) p.switch_blocked = input.switch_blocked;
    p.all_branches = input.all_branches;
    p.repo = input.repo;
    p.rows = make_rows(input);
    p.query = cx.template new_entity<text_input::TextInput>([mode = input.mode](fw::Context<text_input::TextInput>&) {
      return text_input::TextInput(i18n::t(mode == Mode::Base ? "picker-base" : "picker-switch"));
    });
    p.query_subscription = cx.template subscribe<text_input::TextInputChanged>(
        p.query, [](BranchPicker& self, const fw::Entity<text_input::TextInput>& q, const text_input::TextInputChanged&,
                    Cx& cx) {
          // The question or the form stays open.
          self.error.reset();
          filter(self, q.read(cx.app()).text());
          cx.notify();
        });
    // Has to run before the search below: it fills visible and sets the selection to 0, which also
    // remains when the chosen branch has no row.
    filter(p, "");
    // The picker starts on the chosen branch.
    if (p.current_choice)
      for (std::size_t i = 0; i < p.visible.size(); ++i)
        if (p.rows[p.visible[i]].named(*p.current_choice)) {
          p.selected = i;
          break;
        }
    return p;
  });
}

// Swaps in new rows while the list is open, keeping the query and, if possible, the selected
// branch. The branch is remembered by name, because its index can differ in the new rows. If the
// name is gone, the selection stays on the first entry, where filter put it.
void set_rows(BranchPicker& p, Cx& cx, std::vector<BranchRow> rows) {
  // The question and the form name their row: its index stays put.
  if (p.view != PickerView::List) return;
  std::optional<std::string> keep;
  if (const BranchRow* r = p.selected_row()) keep = r->name;
  // A list the wheel has scrolled stays where it is when the same branch
  // stays selected: only a selection that moves brings its row back into view.
  const bool shown = p.revealed && *p.revealed == p.selected;
  p.rows = std::move(rows);
  // Resets both selected and revealed, which is why the name and the shown flag are taken
  // beforehand.
  filter(p, p.query.read(cx.app()).text());
  if (keep)
    for (std::size_t i = 0; i < p.visible.size(); ++i)
      if (p.rows[p.visible[i]].name == *keep) {
        p.selected = i;
        // Setting revealed to the new position tells render that this row needs no scrolling, even
        // though its index may have changed.
        if (shown) p.revealed = i;
        break;
      }
  cx.notify();
}

// Moves one entry down and wraps to the top. The list counts its folded groups as entries after
// the rows, and the question has three answers.
void select_next(BranchPicker& p, Cx& cx) {
  if (p.view == PickerView::CarryQuestion) {
    p.carry_cursor = (p.carry_cursor + 1) % 3;
  } else if (p.view == PickerView::List && p.entry_count() > 0) {
    p.selected = (p.selected + 1) % p.entry_count();
  }
  cx.notify();
}

void select_prev(BranchPicker& p, Cx& cx) {
  if (p.view == PickerView::CarryQuestion) {
    // Adding 2 modulo 3 steps back by one without going below zero: 0 goes to 2, 2 to 1 and 1 to
    // 0.
    p.carry_cursor = (p.carry_cursor + 2) % 3;
  } else if (p.view == PickerView::List && p.entry_count() > 0) {
    // Adding the entry count before subtracting keeps the unsigned value from wrapping: with 5
    // entries, 0 becomes (0 + 5 - 1) % 5 = 4.
    p.selected = (p.selected + p.entry_count() - 1) % p.entry_count();
  }
  cx.notify();
}

// Opens a folded group and selects its first row. The kind is remembered in unfolded, so the group
// also stays open through later filtering and new rows.
void unfold(BranchPicker& p, Cx& cx, FoldKind kind) {
  p.unfolded.push_back(kind);
  filter(p, p.query.read(cx.app()).text());
  for (std::size_t i = 0; i < p.visible.size(); ++i)
    if (group_of(p.rows[p.visible[i]]) == kind) {
      p.selected = i;
      break;
    }
  cx.notify();
}

namespace {

// Takes an answer of the carry-over question: 0 bring the files along, 1 stash
// them first, 2 a new worktree instead.
void choose_carry(BranchPicker& p, Cx& cx, std::size_t choice) {
  // The form and the event below both need this row, so an index beyond the rows ends here.
  if (p.carry_row >= p.rows.size()) return;
  const BranchRow& row = p.rows[p.carry_row];
  if (choice == 2)
    open_worktree_form(p, cx, p.carry_row);
  else
    emit(cx, {BranchPickerEvent::Kind::Switch, row.name, choice == 1, row.is_remote()});
}

}  // namespace

// Carries out Enter for whatever is open: the form creates its worktree, the question takes the
// answer under its cursor, a folded entry opens, and a row is chosen. The form's Create button
// comes through here as well.
void confirm(BranchPicker& p, Cx& cx) {
  // Nothing is chosen while the tab's operation runs.
  if (p.busy) return;
  if (p.view == PickerView::WorktreeForm) {
    create_worktree(p, cx);
    return;
  }
  if (p.view == PickerView::CarryQuestion) {
    choose_carry(p, cx, p.carry_cursor);
    return;
  }
  if (const Folded* f = p.selected_folded()) {
    unfold(p, cx, f->kind);
    return;
  }
  // The selection counts folded entries too, so it can lie beyond visible.
  if (p.selected < p.visible.size()) confirm_branch(p, cx, p.visible[p.selected]);
}

// Decides what choosing a row means, and the order of the tests matters. A base needs no further
// check. The checked-out branch and one in another worktree come before the blocked test, because
// neither of them switches this folder. The question about uncommitted files comes last, when a
// switch is otherwise possible. The index is one into rows, not into visible.
void confirm_branch(BranchPicker& p, Cx& cx, std::size_t index) {
  if (index >= p.rows.size()) return;
  const BranchRow& row = p.rows[index];
  if (p.mode == Mode::Base) {
    emit(cx, {BranchPickerEvent::Kind::Base, row.ref});
    return;
  }
  // The checked-out branch: back to the tab's own changes.
  if (row.current) {
    emit(cx, {BranchPickerEvent::Kind::Compare, row.ref});
    return;
  }
  // Git refuses by default to check out a branch that another worktree has, so the existing
  // worktree is opened instead.
  if (row.worktree) {
    BranchPickerEvent e{BranchPickerEvent::Kind::OpenWorktree, row.name};
    e.path = *row.worktree;
    emit(cx, std::move(e));
    return;
  }
  // A merge, rebase, cherry-pick or revert in progress: no switching.
  if (p.switch_blocked) {
    p.error = *p.switch_blocked;
    cx.notify();
    return;
  }
  if (p.uncommitted > 0) {
    // The question names its row; the selection stays where it is.
    p.carry_row = index;
    p.view = PickerView::CarryQuestion;
    p.carry_cursor = 0;
    p.error.reset();
    p.focus_next = p.focus;
    cx.notify();
    return;
  }
  // With no uncommitted files there is nothing to stash, hence false; the last value tells the
  // receiver that the name is a remote branch.
  emit(cx, {BranchPickerEvent::Kind::Switch, row.name, false, row.is_remote()});
}

// Selects the row for a branch name and returns its index in rows. Both groups are unfolded first,
// since a row inside a folded group is not in visible. The current query still applies, so a
// branch it filters out is not found; the result is then empty and the first entry stays selected.
std::optional<std::size_t> select_branch(BranchPicker& p, Cx& cx, std::string_view name) {
  p.unfolded = {FoldKind::Remotes, FoldKind::Tags};
  filter(p, p.query.read(cx.app()).text());
  cx.notify();
  // A full ref name finds its row; a remote branch's name, the local branch.
  const std::string_view short_name = git::short_ref_name(name);
  // One spelling is tried on all rows before the next, so an exact full name wins over a looser
  // match further up. For a remote branch the order is the given ref, its short name and the name
  // without the remote.
  for (std::string_view want : {name, short_name, git::strip_remote_name(short_name)})
    for (std::size_t i = 0; i < p.visible.size(); ++i)
      if (p.rows[p.visible[i]].named(want)) {
        p.selected = i;
        return p.visible[i];
      }
  return std::nullopt;
}

// Compares with the selected row without switching to it. Nothing happens on a folded entry, while
// busy, outside the list or when a base is being chosen.
void confirm_compare(BranchPicker& p, Cx& cx) {
  const BranchRow* row = p.selected_row();
  if (!row || p.busy || p.view != PickerView::List || p.mode == Mode::Base) return;
  emit(cx, {BranchPickerEvent::Kind::Compare, row->ref});
}

void confirm_worktree(BranchPicker& p, Cx& cx) {
  const BranchRow* row = p.selected_row();
  if (!row || p.busy || p.view != PickerView::List || p.mode == Mode::Base || row->kind == BranchRow::Kind::Tag)
    return;
  // The form keeps an index into rows, so the position in the list is translated first.
  open_worktree_form(p, cx, p.visible[p.selected]);
}

// Opens the form for a new worktree, from the list or from the third answer of the question. A
// branch that is checked out here or elsewhere is refused with an error, and the view stays as it
// is.
void open_worktree_form(BranchPicker& p, Cx& cx, std::size_t index) {
  if (index >= p.rows.size()) return;
  const BranchRow& row = p.rows[index];
  if (row.current || row.worktree) {
    p.error = i18n::t("picker-worktree-exists", {{"branch", ui::ref_display_text(row.name)}});
    cx.notify();
    return;
  }
  // The suggestion is kept beside the field's text, so the form can tell whether the user has
  // changed it and can put it back.
  p.suggested = git::suggest_worktree_folder(p.repo, strip_remote(row));
  fw::Entity<text_input::TextInput> field = cx.template new_entity<text_input::TextInput>(
      [](fw::Context<text_input::TextInput>&) { return text_input::TextInput(i18n::t("picker-worktree-folder-placeholder")); });
  field.update(cx.app(), [&](text_input::TextInput& input, fw::Context<text_input::TextInput>& icx) {
    input.set_text(p.suggested.string(), icx);
  });
  // "Use suggested" shows while the typed folder differs.
  p.folder_subscription = cx.template subscribe<text_input::TextInputChanged>(
      field, [](BranchPicker&, const fw::Entity<text_input::TextInput>&, const text_input::TextInputChanged&,
                Cx& cx) { cx.notify(); });
  // Has to be read before field is moved into the picker on the next line.
  p.focus_next = field.read(cx.app()).focus_handle;
  p.folder = std::move(field);
  // Drops a folder dialog's task left from an earlier form.
  p.folder_prompt.reset();
  p.form_row = index;
  p.view = PickerView::WorktreeForm;
  p.error.reset();
  cx.notify();
}

namespace {

std::string folder_text(const BranchPicker& p, fw::App& app) {
  return p.folder ? std::string(p.folder->read(app).text()) : std::string();
}

// The parts of a path between its separators ("/" and "\\").
std::vector<std::string_view> parts_of(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // Runs one step past the end so that the last part is closed as well. Empty parts are dropped:
  // "/a//b/" gives "a" and "b". The parts are views into the argument, which has to outlive them.
  for (std::size_t i = 0; i <= s.size(); ++i)
    if (i == s.size() || s[i] == '/' || s[i] == '\\') {
      if (i > start) out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

}  // namespace

// Turns typed text into a path by text alone, without looking at the disk or following links. With
// the base "/r/app", "../wt" becomes "/r/wt" and "./a//b" becomes "/r/app/a/b". Text that starts
// with a slash ignores the base.
std::filesystem::path resolve_folder(std::string_view text, const std::filesystem::path& base,
                                     const std::optional<std::string>& home) {
  const std::string_view t = utf8::trim(text);
  // "~" alone and "~/x" stand for the home folder when one is known. Something like "~x" is not
  // expanded and counts as a folder below the base.
  if (home) {
    if (t == "~") return *home;
    if (t.starts_with("~/") || t.starts_with("~\\")) return std::filesystem::path(*home) / std::string(t.substr(2));
  }
  // Needs to be a named string, because kept holds views into it until the result is put together.
  const std::string full = t.starts_with('/') ? std::string(t) : base.string() + "/" + std::string(t);
  std::vector<std::string_view> kept;
  for (std::string_view part : parts_of(full)) {
    if (part == ".") continue;
    // A ".." takes away the part before it. In "/r/app/../wt" it removes "app", which leaves "r"
    // and "wt".
    if (part == ".." && !kept.empty() && kept.back() != "..") {
      kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  std::string out = full.starts_with('/') ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '/';
    out += kept[i];
  }
  return out;
}

namespace {

constexpr std::size_t LONG_RUN = 80, KEPT_END = 32;

// In UTF-8 the bytes that continue a character have the bits 10 at the top, so a byte without them
// starts one.
bool starts_char(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

// The byte offsets where each character of `s` starts.
std::vector<std::size_t> char_starts(std::string_view s) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (starts_char(s[i])) starts.push_back(i);
  return starts;
}

// `s` cut in the middle when it is longer than LONG_RUN characters.
std::string middle_cut(std::string_view s) {
  const std::vector<std::size_t> starts = char_starts(s);
  // The limit counts characters, not bytes. At 80 the text stays whole; at 81 it becomes the first
  // 32, an ellipsis and the last 32, 65 characters in all.
  if (starts.size() <= LONG_RUN) return std::string(s);
  std::string out(s.substr(0, starts[KEPT_END]));
  out += "\xE2\x80\xA6";
  // Both cuts fall on offsets where a character starts, so no UTF-8 sequence is split.
  out += s.substr(starts[starts.size() - KEPT_END]);
  return out;
}

}  // namespace

// Shortens long words in a message so they fit the narrow box. The given paths are cut first, as
// whole strings, because a path with spaces would look like several short words to the second
// pass. That pass then cuts what is still longer than the limit between two spaces.
std::string shorten_long_runs(std::string_view text, const std::vector<std::string>& paths) {
  std::string replaced(text);
  for (const std::string& path : paths) {
    if (path.empty()) continue;
    const std::string cut = middle_cut(path);
    // An equal size means the path was short enough. A real cut removes at least 17 characters and
    // adds 3 bytes, so it cannot come out the same length.
    if (cut.size() == path.size()) continue;
    std::string next;
    std::size_t at = 0;
    // Copies the text between matches and puts the cut form in place of each. Going on behind the
    // match keeps replaced text from being searched again.
    for (std::size_t hit; (hit = replaced.find(path, at)) != std::string::npos; at = hit + path.size()) {
      next.append(replaced, at, hit - at);
      next += cut;
    }
    next.append(replaced, at, std::string::npos);
    replaced = std::move(next);
  }
  std::string out;
  out.reserve(replaced.size());
  auto space = [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; };
  // Each round takes one stretch of whitespace or one of other characters. Whitespace is copied
  // unchanged, so line breaks in the message survive.
  for (std::size_t i = 0; i < replaced.size();) {
    std::size_t j = i;
    if (space(replaced[i])) {
      while (j < replaced.size() && space(replaced[j])) ++j;
      out.append(replaced, i, j - i);
    } else {
      while (j < replaced.size() && !space(replaced[j])) ++j;
      out += middle_cut(std::string_view(replaced).substr(i, j - i));
    }
    i = j;
  }
  return out;
}

// Compares the parts and whether both paths start at the root, so "/a/b/" equals "/a/b" while
// "a/b" does not. The strings are named locals because parts_of returns views into them.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  const std::string sa = a.string(), sb = b.string();
  return sa.starts_with('/') == sb.starts_with('/') && parts_of(sa) == parts_of(sb);
}

// Asks for the worktree by event and leaves the form open, so an error that comes back can show
// beside the typed folder.
void create_worktree(BranchPicker& p, Cx& cx) {
  if (p.view != PickerView::WorktreeForm || p.form_row >= p.rows.size()) return;
  const std::string text = folder_text(p, cx.app());
  // Blank text would resolve to the repository's own top folder, so it is refused before that.
  if (utf8::trim(text).empty()) {
    p.error = i18n::t("picker-worktree-no-folder");
    cx.notify();
    return;
  }
  const BranchRow& row = p.rows[p.form_row];
  BranchPickerEvent e{BranchPickerEvent::Kind::AddWorktree, row.name, false, row.is_remote()};
  e.path = resolve_folder(text, p.repo.top, repo_view::home_folder());
  emit(cx, std::move(e));
}

void use_suggested_folder(BranchPicker& p, Cx& cx) {
  if (!p.folder) return;
  p.folder->update(cx.app(), [&](text_input::TextInput& input, fw::Context<text_input::TextInput>& icx) {
    input.set_text(p.suggested.string(), icx);
  });
  cx.notify();
}

// Opens a folder dialog that starts near the typed path and writes the answer into the form's
// field. The dialog runs as a task, so this returns before there is an answer.
void choose_folder(BranchPicker& p, Cx& cx, QWindow* parent) {
  if (p.view != PickerView::WorktreeForm || !p.folder) return;
  namespace fs = std::filesystem;
  const fs::path typed = resolve_folder(folder_text(p, cx.app()), p.repo.top, repo_view::home_folder());
  fs::path candidate;
  std::optional<std::string> name;
  // "/w/new" is split into the folder "/w" and the proposed name "new". A path without a last
  // part, such as "/", uses the suggestion's parent folder and proposes no name.
  if (typed.has_parent_path() && typed.has_filename() && typed.parent_path() != typed) {
    candidate = typed.parent_path();
    name = typed.filename().string();
  } else {
    candidate = p.suggested.has_parent_path() ? p.suggested.parent_path() : p.repo.top;
  }
  // The nearest folder that exists.
  fs::path start = p.repo.top;
  // Climbs until a folder exists: for "/w/x/y" with just "/w" on disk the dialog starts in "/w".
  // The error_code form of is_directory keeps a failing lookup from throwing. If nothing is found,
  // the repository's top folder stays.
  for (fs::path c = candidate; !c.empty(); c = c.parent_path()) {
    std::error_code ec;
    if (fs::is_directory(c, ec)) {
      start = c;
      break;
    }
    // The root is its own parent, so without this test the loop would not end there.
    if (c == c.parent_path()) break;
  }
  fw::Task<Result<std::optional<std::string>>> answer = [&] {
    // A FolderPrompt global with a function set answers in place of the real dialog, for example
    // without a window.
    if (auto* hook = cx.app().template try_global<FolderPrompt>(); hook && hook->prompt)
      return hook->prompt(start.string(), name);
    return fw::prompt_for_new_path(start.string(), name, parent);
  }();
  // The answer can come after the form has closed, so the task holds the field weakly and does not
  // keep it alive.
  fw::WeakEntity<text_input::TextInput> field = p.folder->downgrade();
  p.folder_prompt = cx.spawn([answer = std::move(answer), field](fw::WeakEntity<BranchPicker>,
                                                                  fw::App& app) mutable -> fw::Task<void> {
    Result<std::optional<std::string>> chosen = co_await std::move(answer);
    // A failed dialog and one closed without a choice both leave the typed folder as it was.
    if (!chosen || !*chosen) co_return;
    field.update(app, [&](text_input::TextInput& input, fw::Context<text_input::TextInput>& icx) {
      input.set_text(**chosen, icx);
    });
  });
}

// Sends the row's commit along with its name, so the receiver need not resolve the branch again.
// It needs the view of all branches to be on, as the hint does.
void show_in_graph(BranchPicker& p, Cx& cx) {
  const BranchRow* row = p.selected_row();
  if (!row || p.busy || !p.all_branches || p.view != PickerView::List) return;
  BranchPickerEvent e{BranchPickerEvent::Kind::ShowInGraph, row->name};
  e.commit = row->tip;
  emit(cx, std::move(e));
}

// Steps back one level at a time: from the question or the form to the list, and from the list out
// of the picker. Rows, query and selection are left alone, so the list returns as it was.
void cancel(BranchPicker& p, Cx& cx) {
  // Going back waits for the tab's operation too.
  if (p.busy) return;
  if (p.view != PickerView::List) {
    p.view = PickerView::List;
    p.folder.reset();
    p.folder_subscription = {};
    p.folder_prompt.reset();
    p.error.reset();
    p.focus_next = p.query.read(cx.app()).focus_handle;
    cx.notify();
    return;
  }
  emit(cx, {BranchPickerEvent::Kind::Dismiss, {}});
}

// ---- The window ----

std::vector<ui::Highlight> name_marks(std::string_view name, std::span<const fuzzy::ByteRange> matches,
                                      const theme::Theme& t) {
  std::vector<ui::Highlight> marks;
  // The part up to and including the first slash is muted: in "feature/login" that is "feature/",
  // bytes 0 to 8.
  if (std::size_t slash = name.find('/'); slash != std::string_view::npos)
    marks.push_back({fw::ByteRange{0, slash + 1}, fw::HighlightStyle{.color = hsla(t.text_muted)}});
  for (const fuzzy::ByteRange& r : matches)
    marks.push_back({fw::ByteRange{r.start, r.end},
                     fw::HighlightStyle{.color = hsla(t.accent_color), .font_weight = fw::FontWeight::Semibold}});
  return marks;
}

namespace {

// The frame every list row shares: its height, padding and rounding; the
// keyboard's row in the selection tint, any other in the hover tint while the
// pointer is over it.
fw::Div row_frame(fw::ElementId id, const theme::Theme& t, bool selected) {
  fw::Div d = fw::div()
                  .id(std::move(id))
                  .w_full()
                  .h_px(ROW_HEIGHT)
                  .p_x(10)
                  .flex_row()
                  .items_center()
                  .gap(8)
                  .rounded(5)
                  .cursor_pointer();
  if (selected) return std::move(d).bg(hsla(t.selected_background));
  return std::move(d).hover({.background = hsla(t.hover_background)});
}

// Draws one row. i is a position in visible and also indexes ranges, selected and hovered, while
// visible[i] is the index into rows that the form needs.
fw::AnyElement row_element(const BranchPicker& p, std::size_t i, fw::WeakEntity<BranchPicker> weak) {
  const theme::Theme& t = theme::current();
  const BranchRow& row = p.rows[p.visible[i]];
  const bool selected = i == p.selected;
  // Three marks that can fall on different rows: selected is where the keyboard stands, chosen is
  // the branch in use when the picker opened, and row.current is the checked-out one.
  const bool chosen = p.current_choice && row.named(*p.current_choice);
  std::vector<ui::Highlight> marks = name_marks(row.name, p.ranges[i], t);
  // A 12 px icon slot: a remote branch is marked "◌" (with a local twin too)
  // in the faint colour, a tag gets its icon in the muted colour and a local
  // branch its icon in the accent colour.
  fw::Div icon = fw::div().w_px(12).flex_none().text_color(hsla(row.is_remote() ? t.text_faint : t.accent_color));
  if (row.is_remote())
    icon = std::move(icon).id(fw::ElementId("branch-remote-mark", i)).child("\u25cc");
  else if (row.kind == BranchRow::Kind::Tag)
    icon = std::move(icon).id(fw::ElementId("branch-icon", i)).child(
        fw::svg().path("icons/tag.svg").size_px(12).color(hsla(t.text_muted)));
  else
    icon = std::move(icon).id(fw::ElementId("branch-icon", i)).child(
        fw::svg().path("icons/branch.svg").size_px(12).color(hsla(t.accent_color)));
  fw::Div d = row_frame(fw::ElementId("branch-row", i), t, selected).child(std::move(icon))
                  .child(fw::div()
                             .flex_1()
                             .min_w(fw::Length::px(0))
                             .font_weight(row.current ? fw::FontWeight::Semibold : fw::FontWeight::Normal)
                             .text_color(hsla(chosen ? t.accent_color : t.text_color))
                             .child(ui::ref_label(row.name, std::move(marks), ui::Truncation::Middle)
                                        .id(fw::ElementId("branch-name", i))));
  // A branch and a tag of one name: each of the two rows says which it is.
  if (row.twin)
    d = std::move(d).child(fw::div().id(fw::ElementId("branch-kind", i)).flex_none().child(ui::picker_badge(
        i18n::t(row.kind == BranchRow::Kind::Tag ? "picker-badge-tag" : "picker-badge-branch"), hsla(t.text_muted))));
  if (row.current)
    d = std::move(d).child(ui::picker_badge(i18n::t("picker-badge-current"), hsla(t.added_color)));
  else if (row.worktree)
    d = std::move(d).child(ui::tooltip(fw::div().id(fw::ElementId("branch-worktree", i)).flex_none().child(
                                           ui::picker_badge(i18n::t("picker-badge-worktree"), hsla(t.minor_color))),
                                       i18n::t("picker-checked-out-in", {{"path", row.worktree->string()}})));
  if (row.ahead > 0 || row.behind > 0)
    d = std::move(d).child(fw::div().id(fw::ElementId("branch-counts", i)).flex_none().text_size(11).text_color(
        hsla(t.text_muted)).child(ahead_behind_text(row.ahead, row.behind)));
  if (chosen)
    d = std::move(d).child(fw::div().id(fw::ElementId("branch-chosen", i)).flex_none().text_color(hsla(t.accent_color)).child(
        "\u2713"));
  // Under the pointer a row offers its two actions in place of its age.
  if (p.mode != Mode::Base && !row.current && p.hovered == i) {
    // The index and the ref are copied for the click handlers, because the references to the
    // picker and its row are good only while this row is being built.
    const std::size_t index = p.visible[i];
    const std::string name = row.ref;
    fw::Div chips = fw::div().id(fw::ElementId("branch-actions", i)).flex_none().flex_row().items_center().gap(4).child(
        ui::picker_row_action(t, "branch-compare", i, i18n::t("picker-action-compare"),
                              i18n::t("picker-action-compare-tip"), "Ctrl+Enter")
            .on_click([weak, name](const fw::ClickEvent&, fw::Window& w, fw::App& app) {
              // Not a click on the row, even when it does nothing.
              w.stop_propagation();
              weak.update(app, [&name](BranchPicker& p, Cx& cx) {
                if (p.busy || p.view != PickerView::List) return;
                emit(cx, {BranchPickerEvent::Kind::Compare, name});
              });
            }));
    // A branch that already has a worktree gets no second action, as open_worktree_form would
    // refuse it.
    if (!row.worktree)
      chips = std::move(chips).child(
          ui::picker_row_action(t, "branch-new-worktree", i, i18n::t("picker-action-worktree"),
                                i18n::t("picker-action-worktree-tip"), "Alt+Enter")
              .on_click([weak, index](const fw::ClickEvent&, fw::Window& w, fw::App& app) {
                w.stop_propagation();
                weak.update(app, [index](BranchPicker& p, Cx& cx) {
                  if (p.busy || p.view != PickerView::List) return;
                  open_worktree_form(p, cx, index);
                });
              }));
    d = std::move(d).child(std::move(chips));
  } else if (row.time > 0) {
    d = std::move(d).child(fw::div().flex_none().text_size(11).text_color(hsla(t.text_faint)).child(
        ui::relative_time(now_seconds(), row.time, false)));
  }
  return std::move(d)
      .on_hover([weak, i](bool on, fw::Window&, fw::App& app) {
        weak.update(app, [on, i](BranchPicker& p, Cx& cx) {
          // Leaving clears the mark only if it is still this row's. When the pointer goes from row
          // 3 to row 4 and the enter of 4 arrives first, the late leave of 3 must not clear it.
          if (on) p.hovered = i;
          else if (p.hovered == i) p.hovered.reset();
          else return;
          cx.notify();
        });
      })
      .on_click([weak, i](const fw::ClickEvent&, fw::Window&, fw::App& app) {
        weak.update(app, [i](BranchPicker& p, Cx& cx) {
          // While the tab's operation runs a click chooses nothing, and the
          // selection stays where it was.
          if (p.busy) return;
          // The list may have become shorter since this row was drawn, so the position is checked
          // again.
          if (i < p.visible.size()) confirm_branch(p, cx, p.visible[i]);
        });
      })
      .into_element();
}

// Folded entries continue the numbering of the rows: with 5 visible rows, index 6 is folded[1].
// The selection uses the same numbers, so the keyboard runs from the rows into these entries.
fw::AnyElement folded_element(const BranchPicker& p, std::size_t index, fw::WeakEntity<BranchPicker> weak) {
  const theme::Theme& t = theme::current();
  const Folded& f = p.folded[index - p.visible.size()];
  const bool tags = f.kind == FoldKind::Tags;
  fw::Div icon = fw::div().w_px(12).flex_none().text_color(hsla(t.text_faint));
  if (tags)
    icon = std::move(icon).child(fw::svg().path("icons/tag.svg").size_px(12).color(hsla(t.text_faint)));
  else
    icon = std::move(icon).child("\u25cc");
  fw::Div d = row_frame(fw::ElementId("branch-folded", index), t, index == p.selected)
                  .text_color(hsla(t.text_muted))
                  .child(std::move(icon))
                  .child(fw::div().flex_1().min_w(fw::Length::px(0)).child(
                      i18n::t(tags ? "picker-folded-tags" : "picker-folded-remotes", {{"count", f.count}})))
                  .child(fw::div().flex_none().text_color(hsla(t.text_faint)).child("\u203a"));
  // Copied for the handler, because f refers into the folded list, which the next filter clears.
  const FoldKind kind = f.kind;
  return std::move(d)
      .on_click([weak, kind](const fw::ClickEvent&, fw::Window&, fw::App& app) {
        weak.update(app, [kind](BranchPicker& p, Cx& cx) { unfold(p, cx, kind); });
      })
      .into_element();
}

// Draws the question asked before a switch with uncommitted files. render has checked carry_row.
// Labels, notes and ids are parallel arrays whose order is the answer number choose_carry expects,
// so a reordering has to touch all of them.
fw::AnyElement carry_face(BranchPicker& p, fw::Context<BranchPicker>& cx) {
  const theme::Theme& t = theme::current();
  const BranchRow& row = p.rows[p.carry_row];
  const std::string target = ui::ref_display_text(strip_remote(row));
  // Without a branch checked out, a detached HEAD, the text falls back to "HEAD".
  const std::string current = ui::ref_display_text(p.head_branch.value_or("HEAD"));
  fw::Div d = fw::div()
                  .p(12)
                  .flex_col()
                  .gap(8)
                  .child(fw::div()
                             .font_weight(fw::FontWeight::Semibold)
                             .text_size(13)
                             .child(i18n::t("tip-switch", {{"branch", target}})))
                  .child(fw::div().text_color(hsla(t.text_muted)).child(
                      i18n::t("carry-uncommitted", {{"count", p.uncommitted}})));
  const std::string labels[3] = {i18n::t("carry-bring", {{"branch", target}}),
                                 i18n::t("carry-stash", {{"branch", current}}),
                                 i18n::t("tip-new-worktree", {{"branch", target}})};
  const std::string notes[3] = {i18n::t("carry-bring-note"), i18n::t("carry-stash-note", {{"branch", current}}),
                                i18n::t("carry-worktree-note")};
  static constexpr const char* ids[3] = {"carry-bring", "carry-stash", "carry-worktree"};
  fw::WeakEntity<BranchPicker> weak = cx.weak_entity();
  for (std::size_t k = 0; k < 3; ++k) {
    fw::Div choice = fw::div()
                         .id(fw::ElementId(ids[k]))
                         .p_x(10)
                         .p_y(6)
                         .rounded(6)
                         .border(1)
                         .border_color(hsla(k == p.carry_cursor ? t.accent_color : t.border_color))
                         .flex_col()
                         .gap(2)
                         .cursor_pointer()
                         .hover({.background = hsla(t.hover_background)})
                         .child(fw::div().font_weight(fw::FontWeight::Medium).child(labels[k]))
                         .child(fw::div().text_size(11.5f).text_color(hsla(t.text_muted)).child(notes[k]))
                         .on_click([weak, k](const fw::ClickEvent&, fw::Window&, fw::App& app) {
                           // The answer clicked is taken as it is; the cursor stays.
                           weak.update(app, [k](BranchPicker& p, Cx& cx) {
                             if (p.busy || p.view != PickerView::CarryQuestion) return;
                             choose_carry(p, cx, k);
                           });
                         });
    if (k == p.carry_cursor) std::move(choice).bg(hsla(t.accent_background));
    d = std::move(d).child(std::move(choice));
  }
  return std::move(d).into_element();
}

fw::Div input_frame(const theme::Theme& t, std::string_view id, const fw::Entity<text_input::TextInput>& input) {
  return text_input::pressed_through(fw::div()
                                         .id(fw::ElementId(id))
                                         .m(8)
                                         .p_x(8)
                                         .h_px(28)
                                         .flex_row()
                                         .items_center()
                                         .rounded(6)
                                         .border(1)
                                         .border_color(hsla(t.control_border)),
                                     fw::div().flex_1().min_w(fw::Length::px(0)).child(fw::make_view(input)), input);
}

fw::AnyElement form_face(BranchPicker& p, fw::Context<BranchPicker>& cx) {
  const theme::Theme& t = theme::current();
  const BranchRow& row = p.rows[p.form_row];
  fw::WeakEntity<BranchPicker> weak = cx.weak_entity();
  const std::string note = row.is_remote() ? i18n::t("picker-worktree-tracking",
                                                     {{"branch", ui::ref_display_text(strip_remote(row))}, {"remote", ui::ref_display_text(row.name)}})
                                           : i18n::t("picker-worktree-note");
  fw::Div buttons = fw::div().flex_row().items_center().gap(6).child(
      ui::worktree_choice_button(t, "worktree-choose", i18n::t("picker-worktree-choose"))
          .on_click([weak](const fw::ClickEvent&, fw::Window& w, fw::App& app) {
            weak.update(app, [&](BranchPicker& p, Cx& cx) { choose_folder(p, cx, w.qwindow()); });
          }));
  // The typed text is resolved before it is compared, so a trailing slash or a "./" in it does not
  // bring up the button for the suggestion.
  const std::filesystem::path typed = resolve_folder(folder_text(p, cx.app()), p.repo.top, repo_view::home_folder());
  if (!same_folder(typed, p.suggested))
    buttons = std::move(buttons).child(
        ui::worktree_choice_button(t, "worktree-suggested", i18n::t("picker-worktree-suggested"))
            .on_click([weak](const fw::ClickEvent&, fw::Window&, fw::App& app) {
              weak.update(app, [](BranchPicker& p, Cx& cx) { use_suggested_folder(p, cx); });
            }));
  buttons = std::move(buttons)
                .child(fw::div().flex_1())
                .child(fw::div()
                           .id("worktree-create")
                           .flex_none()
                           .p_x(10)
                           .p_y(3)
                           .rounded(5)
                           .bg(hsla(t.accent_color))
                           .text_color(hsla(t.on_accent))
                           .text_size(12)
                           .font_weight(fw::FontWeight::Medium)
                           .cursor_pointer()
                           .child(i18n::t("picker-worktree-create"))
                           .on_click([weak](const fw::ClickEvent&, fw::Window&, fw::App& app) {
                             // Goes through confirm and not straight to create_worktree, because
                             // the busy check sits there.
                             weak.update(app, [](BranchPicker& p, Cx& cx) { confirm(p, cx); });
                           }));
  return fw::div()
      .id("worktree-form")
      .flex_col()
      .child(fw::div()
                 .pt(12)
                 .p_x(12)
                 .font_weight(fw::FontWeight::Semibold)
                 .text_size(13)
                 .child(i18n::t("picker-worktree-title", {{"branch", ui::ref_display_text(row.name)}})))
      .child(fw::div().pt(4).p_x(12).text_size(11.5f).text_color(hsla(t.text_muted)).child(note))
      .child(fw::div().pt(10).p_x(12).text_size(10.5f).text_color(hsla(t.text_faint)).child(
          i18n::t("picker-worktree-folder")))
      .child(fw::div().mt(-4).flex_col().child(input_frame(t, "worktree-folder", *p.folder)))
      .child(fw::div().p_x(8).pb(10).flex_col().child(std::move(buttons)))
      .into_element();
}

// Says what Enter would do now. The tests follow the order of confirm and confirm_branch, so a
// change to one has to be made in the other, or the hint promises something else.
std::string row_hint(const BranchPicker& p) {
  const BranchRow* row = p.selected_row();
  if (p.view == PickerView::CarryQuestion) return i18n::t("picker-hint-confirm", {{"enter", "Enter"}});
  if (p.view == PickerView::WorktreeForm) return i18n::t("picker-hint-worktree", {{"enter", "Enter"}});
  if (p.selected_folded()) return i18n::t("picker-hint-folded", {{"enter", "Enter"}});
  // With no row and no folded entry selected, as after a query without matches, there is no hint.
  if (!row) return {};
  if (p.mode == Mode::Base)
    return i18n::t(row->kind == BranchRow::Kind::Tag ? "picker-hint-base-tag" : "picker-hint-base-branch",
                   {{"enter", "Enter"}});
  if (row->current) return i18n::t("picker-hint-current", {{"enter", "Enter"}});
  if (row->worktree) return i18n::t("picker-hint-elsewhere", {{"enter", "Enter"}, {"cmd_enter", "Ctrl+Enter"}});
  if (p.switch_blocked) return i18n::t("picker-hint-blocked", {{"cmd_enter", "Ctrl+Enter"}});
  return i18n::t("picker-hint-switch", {{"enter", "Enter"}, {"cmd_enter", "Ctrl+Enter"}, {"alt_enter", "Alt+Enter"}});
}

}  // namespace

// A running operation's text takes the place of the whole hint, since keys choose nothing
// meanwhile. The part about the graph is added under the conditions show_in_graph checks, and a
// separator goes in just when there is something before it.
std::string hint_text(const BranchPicker& p) {
  if (p.busy) return *p.busy;
  std::string hint = row_hint(p);
  if (p.view == PickerView::List && p.all_branches && p.selected_row()) {
    if (!hint.empty()) hint += " \u00b7 ";
    hint += i18n::t("picker-hint-graph", {{"shift_enter", "Shift+Enter"}});
  }
  return hint;
}

fw::AnyElement BranchPicker::render(fw::Window& window, fw::Context<BranchPicker>& cx) {
  // The question has no text field: the keys go to the picker itself.
  if (focus_next) window.focus(*std::exchange(focus_next, std::nullopt));
  if (view == PickerView::CarryQuestion && !focus.is_focused(window)) window.focus(focus);
  // When the question or the form closes, focus left on the picker itself goes back to the query,
  // so that typing filters again.
  if (view == PickerView::List && focus.is_focused(window)) window.focus(query.read(cx.app()).focus_handle);
  const theme::Theme& t = theme::current();
  fw::WeakEntity<BranchPicker> weak = cx.weak_entity();
  // Wraps a function of the picker into an action handler. The handler holds the picker weakly, so
  // it does not keep a closed one alive.
  auto on = [&weak](auto f) {
    return [weak, f](const auto&, fw::Window&, fw::App& app) { weak.update(app, [&](BranchPicker& p, Cx& cx) { f(p, cx); }); };
  };
  fw::Div root = fw::div()
                     .id("branch-picker")
                     .key_context("BranchPicker")
                     .track_focus(focus)
                     .w_px(380)
                     .flex_col()
                     .rounded(8)
                     .bg(hsla(t.elevated_background))
                     .border(1)
                     .border_color(hsla(t.control_border))
                     .shadow(large_shadow())
                     .text_size(12.5f)
                     .text_color(hsla(t.text_color))
                     .on_action<branch_picker::SelectNext>(on([](BranchPicker& p, Cx& cx) { select_next(p, cx); }))
                     .on_action<branch_picker::SelectPrev>(on([](BranchPicker& p, Cx& cx) { select_prev(p, cx); }))
                     .on_action<branch_picker::Confirm>(on([](BranchPicker& p, Cx& cx) { confirm(p, cx); }))
                     .on_action<branch_picker::ConfirmCompare>(on([](BranchPicker& p, Cx& cx) { confirm_compare(p, cx); }))
                     .on_action<branch_picker::ConfirmWorktree>(on([](BranchPicker& p, Cx& cx) { confirm_worktree(p, cx); }))
                     .on_action<branch_picker::ShowInGraph>(on([](BranchPicker& p, Cx& cx) { show_in_graph(p, cx); }))
                     .on_action<branch_picker::Cancel>(on([](BranchPicker& p, Cx& cx) { cancel(p, cx); }));
  // The index tests guard the row lookups in the two faces; if one fails, the list is drawn
  // instead.
  if (view == PickerView::CarryQuestion && carry_row < rows.size()) {
    root = std::move(root).child(carry_face(*this, cx));
  } else if (view == PickerView::WorktreeForm && folder && form_row < rows.size()) {
    root = std::move(root).child(form_face(*this, cx));
  } else {
    root = std::move(root).child(input_frame(t, "branch-picker-query", query));
    if (entry_count() == 0) {
      root = std::move(root).child(fw::div().p_x(14).pb(10).text_color(hsla(t.text_muted)).child(
          i18n::t(rows.empty() ? "picker-no-branches" : "picker-no-match")));
    } else if (!visible.empty()) {
      // Fewer than ten rows shrink the list: 4 rows take 120 px. More than ten scroll within 300
      // px.
      const std::size_t shown = std::min(visible.size(), SHOWN_ROWS);
      fw::UniformListScrollHandle scroll = list_scroll;
      // Scrolls when the selection has moved since the last frame. Without the comparison each
      // redraw would pull the list back after the user scrolled it with the wheel. A folded entry
      // lies outside the list and needs no scrolling.
      if (selected < visible.size() && revealed != selected) scroll.scroll_to_item(selected);
      revealed = selected;
      root = std::move(root).child(
          fw::div().p_x(4).pb(4).child(
              fw::uniform_list(fw::ElementId("branch-picker-rows"), visible.size(),
                               // The rows are built later in the frame, from the picker as it is then.
                               [weak](std::size_t begin, std::size_t end, fw::Window&, fw::App& app) {
                                 std::vector<fw::AnyElement> out;
                                 auto self = weak.upgrade();
                                 if (!self) return out;
                                 const BranchPicker& p = self->read(app);
                                 // The range was set for the row count at render time, so it is
                                 // also held against the picker's present count.
                                 for (std::size_t i = begin; i < end && i < p.visible.size(); ++i)
                                   out.push_back(row_element(p, i, weak));
                                 return out;
                               })
                  .track_scroll(scroll)
                  .w_full()
                  .h_px(ROW_HEIGHT * static_cast<float>(shown))
                  .into_element()));
    }
    if (!folded.empty()) {
      // When all rows are folded away there is no list above, so the section drops its top margin
      // and the border line.
      fw::Div section = fw::div().id("branch-picker-folded").mt(visible.empty() ? 0 : 4).pt(4).p_x(4).pb(4).flex_col();
      if (!visible.empty()) section = std::move(section).border_t(1).border_color(hsla(t.border_color));
      for (std::size_t i = visible.size(); i < entry_count(); ++i)
        section = std::move(section).child(folded_element(*this, i, weak));
      root = std::move(root).child(std::move(section));
    }
  }
  if (error) {
    // In the form, an error may quote the resolved folder. Passing that path along lets it be cut
    // as one piece even when it contains spaces.
    std::vector<std::string> paths;
    if (view == PickerView::WorktreeForm && folder)
      paths.push_back(resolve_folder(folder_text(*this, cx.app()), repo.top, repo_view::home_folder()).string());
    root = std::move(root).child(fw::div()
                                     .id("branch-picker-error")
                                     .m_x(8)
                                     .mb(8)
                                     .p_x(10)
                                     .p_y(7)
                                     .rounded(6)
                                     .bg(hsla(t.danger_color).opacity(0.12f))
                                     .border(1)
                                     .border_color(hsla(t.danger_color).opacity(0.4f))
                                     .text_size(12)
                                     .text_color(hsla(t.text_color))
                                     .child(shorten_long_runs(*error, paths)));
  }
  std::string hint = hint_text(*this);
  if (!hint.empty())
    root = std::move(root).child(fw::div()
                                     .id("branch-picker-hint")
                                     .p_x(12)
                                     .p_y(6)
                                     .border_t(1)
                                     .border_color(hsla(t.border_color))
                                     .text_size(11)
                                     .text_color(hsla(t.text_faint))
                                     .child(std::move(hint)));
  return std::move(root).into_element();
}

}  // namespace branch_picker
