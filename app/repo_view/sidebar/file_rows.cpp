/*
 * Turns a snapshot of the file list into the elements of the range being shown, where a row is a
 * group heading, one revision in a file's history, or a changed file. build_visible_rows picks the
 * builder for each index; paths, counts and comment badges come from the snapshot, while the
 * folded state is read from the live diff view. File and history rows share one clickable frame. A
 * left click returns through a weak handle to the repo view and on to reveal_file_row, which
 * checks the index again, since the diff view may hold another model by then.
 */
#include "repo_view/sidebar/file_rows.h"

#include <chrono>
#include <unordered_set>

#include "diff_view/cards/chips.h"
#include "diff_view/diff_view.h"
#include "i18n/i18n.h"
#include "model/file_lists.h"
#include "repo_view/render.h"
#include "theme/theme.h"
#include "ui/color.h"
#include "ui/label.h"
#include "ui/shared.h"
#include "ui/texts.h"

namespace sidebar {

using ui::hsla;
// Headings, file rows, history rows and the empty fillers all use this height, so a row that
// changes kind or falls outside the snapshot doesn't move its neighbours. A builder with a height
// of its own would break that.
constexpr float ROW_HEIGHT = 26;

// A conflict outranks the status, and the null check lets callers without a conflict set pass
// nullptr. The set is searched by path, so if a path is listed under two groups both rows show
// "!". The untracked flag matters for added files alone, and a status without a case of its own
// reads as "M".
std::string status_letter(const model::FileModel& f, const std::set<std::string>* conflicted) {
  if (conflicted && conflicted->contains(f.path.str())) return "!";
  switch (f.status) {
    case diff::FileStatus::added: return f.untracked ? "U" : "A";
    case diff::FileStatus::deleted: return "D";
    case diff::FileStatus::modified: return "M";
    case diff::FileStatus::renamed: return "R";
    case diff::FileStatus::copied: return "C";
    default: return "M";
  }
}

// Cuts at the last slash and drops it: "src/ui/a.cpp" gives "a.cpp" and "src/ui". A path without a
// slash gives an empty folder, which file_row takes as a sign to leave out the folder label.
std::pair<std::string, std::string> split_path(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {std::string(path), {}};
  return {std::string(path.substr(slash + 1)), std::string(path.substr(0, slash))};
}

namespace {

// A count of zero is left out instead of shown as "+0", so a file with neither additions nor
// deletions and no note gives an empty element. The minus is the typographic sign U+2212, not a
// hyphen; code that looks for it in a label has to compare with the same character.
fw::AnyElement line_counts(const theme::Theme& t, const model::FileModel& f, std::optional<std::string> note) {
  fw::Div d = fw::div().flex_none().flex_row().gap(4).font_family("JetBrains Mono").text_size(10.5f);
  if (f.additions > 0)
    d = std::move(d).child(
        fw::div().text_color(hsla(t.added_color).opacity(0.8f)).child("+" + std::to_string(f.additions)));
  if (f.deletions > 0)
    d = std::move(d).child(
        fw::div().text_color(hsla(t.removed_color).opacity(0.8f)).child("\u2212" + std::to_string(f.deletions)));
  if (note) d = std::move(d).child(fw::div().text_color(hsla(t.text_faint)).child(std::move(*note)));
  return std::move(d).into_element();
}

// Returns the open Div, not a finished element, so that the callers can still add children and
// handlers. The current row has the hover colour as its fixed background, which means hovering
// over it changes nothing.
fw::Div row_frame(const theme::Theme& t, fw::ElementId id, bool current) {
  fw::StyleRefinement hover{.background = hsla(t.hover_background)};
  return fw::div()
      .id(std::move(id))
      .w_full()
      .h_px(ROW_HEIGHT)
      .flex_none()
      .pl(8)
      .pr(8)
      .flex_row()
      .items_center()
      .gap(8)
      .rounded(5)
      .cursor_pointer()
      .when(current, [&](fw::Div&& d) -> fw::Div&& { return std::move(d).bg(hsla(t.hover_background)); })
      .hover(hover);
}

// The handler runs long after the row was built, so it holds copies of the handle and the index
// and no reference to the snapshot. The handle is weak so that a row doesn't keep the repo view
// alive.
fw::Div::ClickFn reveal_click(const fw::WeakEntity<repo_view::RepoView>& weak, std::uint64_t file) {
  return [weak, file](const fw::ClickEvent&, fw::Window& window, fw::App& app) {
    weak.update(app, [&](repo_view::RepoView& v, fw::Context<repo_view::RepoView>& cx) {
      reveal_file_row(v, cx, window, file);
    });
  };
}

// The id uses the position in the row list, not the group, because one group can head several
// runs: staged, unstaged, staged gives two Staged headings. The text sits at the bottom of the
// row, close to the files it introduces, and there is no click handler.
fw::AnyElement heading_row(const theme::Theme& t, std::size_t index, model::DiffSource group) {
  return fw::div()
      .id(fw::ElementId("group", index))
      .w_full()
      .h_px(ROW_HEIGHT)
      .flex_none()
      .pl(8)
      .pr(8)
      .pb(4)
      .flex_row()
      .items_end()
      .text_size(10.5f)
      .font_weight(fw::FontWeight::Bold)
      .text_color(hsla(t.text_faint))
      .child(model::group_heading(group, [](std::string_view id) { return i18n::t(id); }))
      .into_element();
}

// The index is a position in the model's file list, not in the rows, and must be in range;
// build_visible_rows checks that before calling.
fw::AnyElement file_row(const theme::Theme& t, const FileListState& s, std::uint64_t index, bool folded) {
  const model::FileModel& f = *s.model->files[index];
  // With no current file the optional is empty and equals no index, so no row is marked.
  const bool current = s.current_file == index;
  // Control characters are made visible before the split, for display alone; the conflict lookup
  // and the context menu use the path as stored.
  auto [name, folder] = split_path(ui::visible_control_chars(f.path.str()));
  const std::string letter = status_letter(f, s.conflicted.get());
  // Folded is tested first, so a folded file stays muted even when it is the current one.
  fw::Hsla name_color = folded ? hsla(t.text_muted) : current ? hsla(t.text_color) : hsla(t.text_color).opacity(0.92f);
  fw::Div block = fw::div()
                      .flex_1()
                      .min_w_0()
                      .flex_row()
                      .items_center()
                      .gap(6)
                      .text_size(12.5f)
                      .child(fw::div().flex_shrink_0().max_w(fw::Length::relative(1)).text_color(name_color).child(
                          ui::HighlightedLabel(std::move(name), {}, ui::Truncation::Middle)));
  // When space is short the folder gives way, since the name has a shrink factor of 0 and the
  // folder one of 20. The name is capped at the full width of the block and then shortened in the
  // middle, while the folder loses its start, keeping the part nearest the file.
  if (!folder.empty())
    block = std::move(block).child(fw::div()
                                       .flex_shrink(20)
                                       .min_w_0()
                                       .text_size(11)
                                       .text_color(hsla(t.text_faint))
                                       .child(ui::HighlightedLabel(std::move(folder), {}, ui::Truncation::Start)));
  fw::Div row = row_frame(t, fw::ElementId(index), current)
                    .child(fw::div()
                               .w_px(12)
                               .flex_none()
                               .text_size(11)
                               .font_weight(fw::FontWeight::Bold)
                               .text_color(hsla(theme::status_letter_color(letter)))
                               .child(letter))
                    .child(std::move(block));
  // The row has room for one chip: the first whose label starts with a plus or minus sign or
  // contains an arrow. The break stops a second one from being added, and chips with other labels
  // are passed over.
  for (const auto& chip : diff_view::cards::file_chips(f)) {
    const std::string& l = chip.label;
    if (l.starts_with("+") || l.starts_with("\u2212") || l.find("\u2192") != std::string::npos) {
      row = std::move(row).child(fw::div().flex_none().text_size(10.5f).text_color(hsla(t.text_faint)).child(l));
      break;
    }
  }
  // The counts are a separate list that may be shorter than the file list, so the size is tested
  // before the element is read. A missing count and a count of zero both mean no badge.
  if (index < s.open_comments.size() && s.open_comments[index] > 0)
    row = std::move(row).child(fw::div()
                                   .id(fw::ElementId("file-comment-count-" + std::to_string(index)))
                                   .flex_none()
                                   .pl(5)
                                   .pr(5)
                                   .rounded(7)
                                   .bg(hsla(t.accent_background))
                                   .text_size(10.5f)
                                   .text_color(hsla(t.accent_color))
                                   .child(std::to_string(s.open_comments[index])));
  row = std::move(row).child(line_counts(t, f, diff_view::cards::size_note(f)));
  // Copies for the mouse handlers, which outlive this call; capturing f or s by reference would
  // leave them dangling.
  fw::WeakEntity<repo_view::RepoView> weak = s.repo_view;
  std::string path = f.path.str();
  std::optional<std::string> rev = s.menu_revision;
  return std::move(row)
      .on_click(reveal_click(weak, index))
      .on_mouse_down(fw::MouseButton::Right,
                     [weak, path, rev](const fw::MouseDownEvent& e, fw::Window&, fw::App& app) {
                       weak.update(app, [&](repo_view::RepoView& v, fw::Context<repo_view::RepoView>& cx) {
                         // The click just records the path, the revision and the pointer position
                         // in the repo view; notify then asks for the render that can show the
                         // menu.
                         v.file_menu = repo_view::FileMenu{path, rev, e.position};
                         cx.notify();
                       });
                     })
      .into_element();
}

fw::AnyElement history_row(const theme::Theme& t, const FileListState& s, std::uint64_t index) {
  const model::FileModel& f = *s.model->files[index];
  const bool current = s.current_file == index;
  // May be null, hence the test before use below. The commit pointer taken from this list points
  // into data reached through the model and is used within this call only.
  const auto* commits = s.model->commit_records();
  std::string label;
  bool strong = true;
  const history::CommitRecord* commit = nullptr;
  // The payload is an index into the commit list and is checked before use. With 3 records a
  // payload of 5 fails here, and the row falls through to the path as its label, in medium weight
  // and without a time.
  if (f.source.tag == model::DiffSource::Tag::Commit && commits && f.source.payload < commits->size()) {
    commit = &(*commits)[f.source.payload];
    label = commit->subject.empty() ? i18n::t("commit-no-message") : ui::visible_control_chars(commit->subject);
    strong = false;
  } else if (f.source.tag == model::DiffSource::Tag::Working) {
    label = i18n::t("uncommitted-changes");
  } else {
    label = ui::visible_control_chars(f.path.str());
  }
  fw::Div block = fw::div()
                      .flex_1()
                      .min_w_0()
                      .flex_row()
                      .items_center()
                      .gap(6)
                      .text_size(12.5f)
                      .child(fw::div()
                                 .flex_shrink_0()
                                 .max_w(fw::Length::relative(1))
                                 .font_weight(strong ? fw::FontWeight::Medium : fw::FontWeight::Normal)
                                 .text_color(current ? hsla(t.text_color) : hsla(t.text_color).opacity(0.92f))
                                 .child(ui::HighlightedLabel(std::move(label))));
  // A rename in the history also names the earlier path, so that a reader can follow the file
  // across it.
  if (f.old_path && f.status == diff::FileStatus::renamed)
    block = std::move(block).child(
        fw::div().min_w_0().text_size(11).text_color(hsla(t.info_color)).child(ui::HighlightedLabel(
            i18n::t("history-renamed-from", {{"path", ui::visible_control_chars(f.old_path->str())}}))));
  fw::Div row = row_frame(t, fw::ElementId("revision", index), current).child(std::move(block));
  if (commit) {
    // Seconds since the Unix epoch, held at 0 if the system clock is set before 1970.
    const auto now = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    row = std::move(row).child(fw::div()
                                   .flex_none()
                                   .text_size(10.5f)
                                   .text_color(hsla(t.text_faint))
                                   .child(ui::relative_time(now, commit->author_time, false)));
  }
  row = std::move(row).child(line_counts(t, f, std::nullopt));
  return std::move(row).on_click(reveal_click(s.repo_view, index)).into_element();
}

}  // namespace

// For a snapshot with a model and rows the result holds exactly end minus first elements, in
// order, so an element's place still tells its row. If either is null the result is empty.
std::vector<fw::AnyElement> build_visible_rows(const FileListState& s, std::size_t first, std::size_t end,
                                               fw::App& app) {
  std::vector<fw::AnyElement> out;
  if (!s.model || !s.rows) return out;
  const std::vector<FileRow>& rows = *s.rows;
  const theme::Theme& t = theme::current();
  // A reversed range becomes an empty one: first 5 and end 3 give end 5, and the loops don't run.
  end = std::max(first, end);
  // Folded files, looked up once per range and only while the diff folds any.
  std::unordered_set<std::uint64_t> folded;
  // If the repo view is gone or has no diff view, the set stays empty and the files are drawn as
  // not folded.
  if (auto tab = s.repo_view.upgrade()) {
    const repo_view::RepoView& v = tab->read(app);
    if (v.diff_view) {
      // The diff view records folded files by key, while rows carry indices. Translating here, for
      // the requested range alone, lets the loop below test a plain number.
      const auto& collapsed = v.diff_view.read(app).collapsed_files;
      if (!collapsed.empty())
        for (std::size_t i = first; i < end && i < rows.size(); ++i)
          if (rows[i].kind == FileRow::Kind::File && rows[i].file < s.model->files.size() &&
              collapsed.contains(s.model->files[rows[i].file]->key.str()))
            folded.insert(rows[i].file);
    }
  }
  const bool history = is_history_model(*s.model);
  for (std::size_t i = first; i < end; ++i) {
    // A heading has no file to check, so being within the rows is enough for it; a file row must
    // also name a file the model has.
    const bool in_range = i < rows.size() && (rows[i].kind == FileRow::Kind::Heading ||
                                                rows[i].file < s.model->files.size());
    // A filler keeps the count and the height right. With 10 rows, a request for 8 to 12 gives two
    // real rows and two empty ones.
    if (!in_range) {
      out.push_back(fw::div().w_full().h_px(ROW_HEIGHT).flex_none().into_element());
      continue;
    }
    const FileRow& r = rows[i];
    // Headings are tested first because their file field is a mere 0. They receive the row
    // position i, the others the file index: in the rows heading, file 0, file 1, position 1
    // stands for file 0.
    if (r.kind == FileRow::Kind::Heading)
      out.push_back(heading_row(t, i, r.group));
    else if (history)
      out.push_back(history_row(t, s, r.file));
    else
      out.push_back(file_row(t, s, r.file, folded.contains(r.file)));
  }
  return out;
}

void reveal_file_row(repo_view::RepoView& v, fw::Context<repo_view::RepoView>& cx, fw::Window& window,
                     std::uint64_t file) {
  if (!v.diff_view) return;
  cx.update(v.diff_view, [&](diff_view::DiffView& d, fw::Context<diff_view::DiffView>& dcx) {
    // The index comes from the snapshot the row was built from, so it is checked against the model
    // the diff view holds now; past its end, nothing scrolls.
    if (d.model && file < d.model->files.size()) {
      diff_view::reveal_target(d, diff_view::RevealTarget::file_key(d.model->files[file]->key.view()));
      dcx.notify();
    }
    // Outside the check on purpose of the click: the diff view gets the focus even when it has no
    // model or the index is out of range.
    window.focus(d.focus_handle);
  });
}

}  // namespace sidebar
