// The Files pane: the header with the filter and the line totals, the virtual
// list of file rows, and the commit box (or its folded line) under them.

#include "base/utf8.h"
#include "diff_view/diff_view.h"
#include "framework/list.h"
#include "framework/svg.h"
#include "i18n/i18n.h"
#include "keymap/actions.h"
#include "repo_view/render.h"
#include "repo_view/sidebar/commit.h"
#include "repo_view/sidebar/file_filter.h"
#include "repo_view/sidebar/file_rows.h"
#include "repo_view/sidebar/sidebar.h"
#include "text_input/frame.h"
#include "theme/theme.h"
#include "ui/builders.h"
#include "ui/color.h"
#include "ui/label.h"
#include "ui/scrollbar.h"
#include "ui/shared.h"
#include "ui/texts.h"
#include "ui/tooltip.h"

namespace sidebar {

using ui::hsla;

namespace {

// Builds the Files pane as one column: a header, the area of file rows with its scrollbar and,
// when shows_commit_area allows it, the commit box or its folded line. render_files_pane reads the
// model and comments from the diff view and packs them, with the rows that match the filter text,
// into a shared FileListState. The list's callback keeps that state and builds rows just for the
// range the list asks for. With no diff view the model is null, and the header then leaves out the
// line totals.
std::optional<std::string> menu_revision(const RepoView& v) {
  if (!v.loaded_target) return std::nullopt;
  // A SinceSend target yields no revision, even when its new side is a commit.
  if (v.loaded_target->target.kind() == target::Target::Kind::SinceSend) return std::nullopt;
  const auto& side = v.loaded_target->new_side;
  if (!side.is_commit()) return std::nullopt;
  // The head commit also yields nothing, so an id comes back only for a commit other than head.
  if (v.meta.head_id && *v.meta.head_id == side.id) return std::nullopt;
  return side.id;
}

// Each closure captures its own copy of the handle, so the source does not depend on the lifetime
// of the argument passed in.
ui::ScrollSource list_source(const fw::UniformListScrollHandle& h) {
  return ui::ScrollSource{[h] { return h.bounds().size.height; }, [h] { return h.max_offset(); },
                          [h] { return h.offset(); }, [h](float y) { h.set_offset(y); }};
}

fw::AnyElement header(RepoView& v, const std::shared_ptr<const model::DiffModel>& m) {
  const theme::Theme& t = theme::current();
  fw::Div row = fw::div().flex_none().flex_row().items_center().gap(8).pt(10).pl(10).pr(10).pb(6);
  const auto* history = v.scope.get<repo_view::Scope::History>();
  // Both conditions are needed: just after a switch to the History scope the diff view may still
  // hold another model, and then the ordinary header is drawn. The path is cut at its start so
  // that the file name at its end stays in view.
  if (history && m && is_history_model(*m))
    return std::move(row)
        .child(fw::div().flex_1().min_w_0().text_size(11.5f).text_color(hsla(t.text_muted)).child(
            ui::HighlightedLabel(ui::visible_control_chars(history->path), {}, ui::Truncation::Start)))
        .into_element();
  row = std::move(row).child(text_input::pressed_through(fw::div()
                                                             .id("files-filter-box")
                                                             .flex_1()
                                                             .min_w_0()
                                                             .p_x(8)
                                                             .p_y(4)
                                                             .rounded(6)
                                                             .bg(hsla(t.background))
                                                             .border(1)
                                                             .border_color(hsla(t.border_color))
                                                             .text_size(12)
                                                             .line_height(fw::LineHeight::px(18))
                                                             .text_color(hsla(t.text_color)),
                                                         fw::make_view(v.files_filter), v.files_filter));
  // The scope may already have left History while the model is still a history one; the filter is
  // shown then, but no totals.
  if (m && !is_history_model(*m)) {
    LineTotals totals = model_line_totals(m);
    // A zero side is left out: 12 additions and no deletions show just "+12".
    if (totals.additions > 0)
      row = std::move(row).child(fw::div()
                                     .id("files-added")
                                     .flex_none()
                                     .font_family("JetBrains Mono")
                                     .text_size(11)
                                     .text_color(hsla(t.added_color))
                                     .child("+" + ui::format_thousands(totals.additions)));
    if (totals.deletions > 0)
      row = std::move(row).child(fw::div()
                                     .id("files-removed")
                                     .flex_none()
                                     .font_family("JetBrains Mono")
                                     .text_size(11)
                                     .text_color(hsla(t.removed_color))
                                     .child("\u2212" + ui::format_thousands(totals.deletions)));
  }
  return std::move(row).into_element();
}

}  // namespace

fw::AnyElement render_files_pane(RepoView& v, fw::Window& window, TabCx& cx) {
  const theme::Theme& t = theme::current();
  std::shared_ptr<const model::DiffModel> m;
  std::span<const model::PlacedComment> comments;
  // Without a diff view the model stays null and the comment span empty, and the pane is still
  // built.
  if (v.diff_view) {
    const diff_view::DiffView& d = v.diff_view.read(cx.app());
    m = d.model;
    // This span only borrows the diff view's comments. It is used up below by open_comment_counts
    // and must not be stored in the state, which outlives this call.
    if (d.comments) comments = *d.comments;
  }
  // Shared because the list's callback runs after this function has returned. The state refers to
  // the tab weakly, so a callback held by the element tree does not keep the tab alive.
  auto state = std::make_shared<FileListState>();
  state->model = m;
  state->current_file = v.active_file;
  state->conflicted = v.meta.conflicted;
  state->menu_revision = menu_revision(v);
  state->repo_view = cx.weak_entity();
  const std::string query = v.files_filter ? std::string(v.files_filter.read(cx.app()).text()) : std::string();
  if (m) state->open_comments = open_comment_counts(m->files.size(), comments);
  state->rows = model_file_rows(m, query);
  // The count comes from the same rows object the callback reads, so the ranges the list asks for
  // fit those rows.
  const std::size_t count = state->rows->size();
  fw::Div area = fw::div().id("files-area").flex_1().min_h(fw::Length::px(0)).flex_col().relative();
  area = std::move(area).child(fw::uniform_list("files", count,
                                                [state](std::size_t first, std::size_t end, fw::Window&, fw::App& app) {
                                                  return build_visible_rows(*state, first, end, app);
                                                })
                                   .track_scroll(v.files_list_scroll)
                                   .flex_1()
                                   .min_h(fw::Length::px(0))
                                   .p_x(8)
                                   .into_element());
  // The note needs a filter with more than blanks in it: a model with no files and an empty filter
  // shows an empty list and no note.
  if (m && count == 0 && !utf8::trim(query).empty())
    area = std::move(area).child(fw::div()
                                     .id("files-no-match")
                                     .text_size(12)
                                     .text_color(hsla(t.text_faint))
                                     .p_x(18)
                                     .p_y(6)
                                     .child(i18n::t("file-tree-no-match")));
  // The scrollbar belongs to the sidebar's own view when there is one, else to this tab.
  const fw::EntityId owner = v.sidebar ? v.sidebar.id() : cx.entity_id();
  area = std::move(area).child(ui::scrollbar_for(list_source(v.files_list_scroll), v.files_list_scrollbar, owner));
  fw::Div pane = fw::div()
                     .id("files-pane")
                     .flex_1()
                     .min_h(fw::Length::px(0))
                     .flex_col()
                     .child(header(v, m))
                     .child(std::move(area));
  // The commit area is a sibling below the flexible row area, so opening the box takes height from
  // the list.
  if (shows_commit_area(v))
    pane = std::move(pane).child(v.commit_box.open ? render_commit_box(v, window, cx)
                                                   : render_folded_line(v, window.scale_factor(), cx));
  return std::move(pane).into_element();
}

}  // namespace sidebar
