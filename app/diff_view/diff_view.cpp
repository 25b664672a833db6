/*
 * Keeps the diff pane's state consistent when its model, comments, commit or settings change. The
 * installing functions share one pattern: read the reading position from the old rows, swap the
 * content, drop the cached rows_width, rebuild the rows, then restore the position against the new
 * ones. Comments pass through merge_draft on the way in, so an open new-comment draft keeps its
 * placeholder card. Requests to the tab leave as DiffViewEvent values, while settings come back in
 * through the observer that new_diff_view sets up.
 */
#include "diff_view/diff_view.h"

#include <algorithm>
#include <cmath>

#include "diff_view/actions.h"
#include "diff_view/element/element.h"
#include "diff_view/input/pointer.h"
#include "diff_view/gutter_glyphs.h"
#include "framework/div.h"
#include "framework/text_element.h"
#include "i18n/i18n.h"
#include "model/file_lists.h"

namespace diff_view {

namespace {

// One empty set serves all views, so the path set pointers are never null and cost nothing until
// the tab hands over real ones.
PathSetPtr empty_paths() {
  static const PathSetPtr empty = std::make_shared<const PathSet>();
  return empty;
}

CommentListPtr share(CommentList list) { return std::make_shared<const CommentList>(std::move(list)); }

// Both ends of the selection in order.
std::pair<SelectionPoint, SelectionPoint> ordered(const LineSelection& s) {
  return s.anchor <= s.head ? std::pair{s.anchor, s.head} : std::pair{s.head, s.anchor};
}

// Carries the selection into a new model when the files it spans are the
// same shared records there, one after another; otherwise clears it.
void carry_selection(DiffView& v, const DiffModelPtr& old_model) {
  // Without a selection there may still be a press in progress. Its points hold file indices of
  // the old model, so it cannot stay.
  if (!v.selection) {
    v.pointer_press.reset();
    return;
  }
  bool kept = false;
  std::int64_t shift = 0;
  if (old_model && v.model && !v.model->files.empty()) {
    auto [first, last] = ordered(*v.selection);
    const auto& old_files = old_model->files;
    const auto& new_files = v.model->files;
    if (first.file < old_files.size() && last.file < old_files.size()) {
      const std::size_t s = first.file, e = last.file;
      for (std::size_t j = 0; j < new_files.size() && !kept; ++j) {
        // Compares pointers, not contents: a file counts as unchanged only when the new model
        // reuses the very same record.
        if (new_files[j] != old_files[s]) continue;
        if (j + (e - s) >= new_files.size()) break;
        bool same = true;
        for (std::size_t k = 1; k <= e - s && same; ++k) same = new_files[j + k] == old_files[s + k];
        if (same) {
          kept = true;
          // With a selection over files 2 and 3 and one new file listed before them, file 2 is
          // found at j = 3, so the shift is 1 and the points move to files 3 and 4. Files removed
          // ahead of the selection give a negative shift.
          shift = static_cast<std::int64_t>(j) - static_cast<std::int64_t>(s);
        }
        break;  // the first record equal to file s decides
      }
    }
  }
  if (!kept) {
    clear_selection(v);
    return;
  }
  // The sum is formed in 64 signed bits before the cast, so a negative shift works on the unsigned
  // index. The press moves along with the selection, so a drag in progress continues from the
  // right file.
  auto move = [shift](SelectionPoint& p) { p.file = static_cast<std::uint32_t>(p.file + shift); };
  move(v.selection->anchor);
  move(v.selection->head);
  if (v.pointer_press) {
    move(v.pointer_press->origin_start);
    move(v.pointer_press->origin_end);
  }
}

}  // namespace

// Fills each pointer that the class declares as never null, so other code can read them before any
// content arrives.
DiffView::DiffView()
    : comments(share({})),
      conflicted_paths(empty_paths()),
      resolved_paths(empty_paths()),
      rows(std::make_shared<const DiffRows>()),
      focus_handle(fw::FocusHandle::create()) {}

DiffView::DiffView(const state::Settings& settings) : DiffView() {
  layout = settings.layout;
  font_size = settings.font_size;
  show_whitespace = settings.show_whitespace;
}

fw::AnyElement DiffView::render(fw::Window& window, fw::Context<DiffView>& cx) {
  return element::render_root(*this, window, cx);
}

fw::Entity<DiffView> new_diff_view(fw::App& app) {
  const state::Settings* s = app.try_global<state::Settings>();
  DiffView v = s ? DiffView(*s) : DiffView();
  v.empty_text = model::SharedText(i18n::t("loading"));
  fw::Entity<DiffView> e = app.insert_entity(std::move(v));
  e.update(app, [](DiffView& v, Cx& cx) {
    // The subscription is stored in the view it updates, so it lasts as long as the view does. The
    // first settings were copied in above, since the observer covers later changes.
    v.settings_subscription = cx.template observe_global<state::Settings>([](DiffView& v, Cx& cx) {
      if (const state::Settings* s = cx.app().template try_global<state::Settings>()) apply_settings(v, cx, *s);
    });
  });
  return e;
}

// ---- derived quantities

double row_height(const DiffView& v) {
  if (v.metrics) return v.metrics->row_height;
  return row_height_for(v.font_size);
}

// Half a viewport is left free past the end, so the last row can come up to the middle. A total of
// 5000 in a viewport of 600 gives 4700, and a total of 200 gives 0. A file_top_reach of 4900
// raises the first limit to 4900.
double scroll_limit(const DiffView& v) {
  const double total = v.rows->total_height();
  const double limit = std::max(0.0, total - double(v.viewport.height) / 2.0);
  if (!v.file_top_reach) return limit;
  return std::max(limit, std::min(*v.file_top_reach, total));
}

double clamp_scroll(const DiffView& v, double y) {
  if (!(y > 0)) return 0;  // NaN too
  return std::min(y, scroll_limit(v));
}

double current_position(const DiffView& v) { return v.scroll_target ? *v.scroll_target : v.scroll_y; }

std::optional<std::size_t> file_index(const DiffView& v, std::string_view path) {
  if (!v.model) return std::nullopt;
  const auto& files = v.model->files;
  for (std::size_t i = 0; i < files.size(); ++i)
    if (files[i] && files[i]->path.view() == path) return i;
  return std::nullopt;
}

std::optional<std::size_t> file_index_by_key(const DiffView& v, std::string_view key) {
  if (!v.model) return std::nullopt;
  const auto& files = v.model->files;
  for (std::size_t i = 0; i < files.size(); ++i)
    if (files[i] && copy_key(*files[i]).view() == key) return i;
  return std::nullopt;
}

std::uint32_t line_number_digits(const model::DiffModel& m) {
  // Every line counts: a file whose last lines were removed can hold a
  // longer number earlier than its last line.
  return std::max<std::uint32_t>(3, line_paint::digit_count(m.files));
}

std::uint32_t line_number_digits(DiffView& v) {
  if (!v.model) return 3;
  // Neither pointer ordering before the other means both share one control block, which tells
  // whether it is the same model without locking the weak pointer.
  const bool same = !v.digits_model.owner_before(v.model) && !v.model.owner_before(v.digits_model) &&
                    !v.digits_model.expired();
  if (!same) {
    v.digits = line_number_digits(*v.model);
    v.digits_model = v.model;
  }
  return v.digits;
}

// Only a changed text file with at least one hunk qualifies. An added, deleted or untracked file
// has its full text in the diff already, and a binary, oversized or LFS file has no lines to
// reveal.
bool can_show_whole(const model::FileModel& f) {
  using diff::FileStatus;
  if (f.status != FileStatus::modified && f.status != FileStatus::renamed && f.status != FileStatus::copied)
    return false;
  if (f.untracked || f.binary || f.too_large || f.lfs || !f.special.is_plain()) return false;
  return !f.hunks.empty();
}

bool whole_loaded(const model::FileModel& f) { return f.whole; }

void clear_selection(DiffView& v) {
  v.selection.reset();
  v.pointer_press.reset();
}

// ---- installing content

namespace comments {

std::optional<std::size_t> draft_file(const model::DiffModel& model, const ComposerDraft::New& draft) {
  const auto& files = model.files;
  std::optional<std::size_t> staged;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!files[i] || files[i]->path.view() != draft.path) continue;
    if (files[i]->source.tag != model::DiffSource::Tag::Staged) return i;
    if (!staged) staged = i;
  }
  // A file staged whole has only its staged copy left: the draft on its
  // lines stays in view there rather than vanish with the text typed in it.
  return staged;
}

CommentList merge_draft(const DiffView& v, CommentList list) {
  // Removing old placeholders first makes the merge repeatable: a list that already went through
  // it does not end up with two draft cards.
  std::erase_if(list, [](const model::PlacedComment& c) { return c.comment.id == "+draft"; });
  if (!v.composer || !v.model) return list;
  const auto* draft = std::get_if<ComposerDraft::New>(&v.composer->draft.target);
  // A reply gets no placeholder record, since it belongs to a comment that is already in the list.
  if (!draft) return list;
  const auto& files = v.model->files;
  const std::optional<std::size_t> file = draft_file(*v.model, *draft);
  if (!file) return list;
  model::PlacedComment p;
  p.file = *file;
  p.line = model::line_for_number(*files[*file], draft->old_side ? model::Side::Old : model::Side::New,
                                  draft->end_line);
  p.comment.id = "+draft";
  p.comment.file = draft->path;
  p.comment.side = draft->old_side ? review::Side::Old : review::Side::New;
  p.comment.line = draft->line;
  p.comment.end_line = draft->end_line;
  p.comment.status = review::Status::Open;
  p.range = {draft->line, draft->end_line};
  // Any value but 2 lets request_whole_files ask for the file's text when the draft's line was not
  // found among the loaded ones.
  p.relocation = 0;
  list.push_back(std::move(p));
  return list;
}

}  // namespace comments

void set_model(DiffView& v, Cx& cx, DiffModelPtr model, CommentList list, bool keep_position) {
  // Taken out whether or not it is used, so a position saved by unload serves at most one model.
  std::optional<ReadingAnchor> saved = std::exchange(v.saved_anchor, std::nullopt);
  std::optional<ReadingAnchor> anchor;
  if (keep_position) {
    // Must run before the model and rows are replaced, because it describes the old ones. After an
    // unload there are no rows to read, and the saved position steps in.
    anchor = top_anchor(v);
    if (!anchor) anchor = std::move(saved);
  } else {
    // Revealed ranges are line numbers of the old content. They are dropped before build_rows,
    // which would otherwise apply them to the new files.
    v.expansions.clear();
    v.pending_gap.reset();
  }
  DiffModelPtr old_model = std::exchange(v.model, std::move(model));
  carry_selection(v, old_model);
  // Runs before merge_draft, which places the draft card by the line numbers that this call may
  // move.
  comments::follow_draft(v, old_model);
  v.comments = share(comments::merge_draft(v, std::move(list)));
  v.rows_width.reset();
  rows::build_rows(v);
  if (keep_position) {
    if (anchor) restore_anchor(v, *anchor);
  } else {
    v.scroll_y = 0;
    v.scroll_x = 0;
    v.scroll_target.reset();
    v.pending_reveal.reset();
  }
  if (v.pending_gap) {
    // The gap waits until its file arrives whole; until then it stays pending for a later model.
    // It is handled after restore_anchor, so the position of the gap the person expanded wins over
    // the general reading position.
    if (auto i = file_index_by_key(v, v.pending_gap->key.view()); i && whole_loaded(*v.model->files[*i])) {
      // Moved to a local first, since the reset below would destroy the key and range still needed
      // for the call after it.
      PendingGap g = std::move(*v.pending_gap);
      v.pending_gap.reset();
      keep_gap_in_view(v, g.key.view(), g.start, g.end, g.dy);
    }
  }
  request_whole_files(v, cx);
  cx.emit(DiffViewEvent{DiffViewEvent::RowsChanged{}});
  cx.notify();
}

void set_comments(DiffView& v, Cx& cx, CommentList list) {
  // Cards added or removed above the viewport shift the rows below them, so the position is kept
  // by anchor rather than by offset.
  std::optional<ReadingAnchor> anchor = top_anchor(v);
  v.comments = share(comments::merge_draft(v, std::move(list)));
  v.rows_width.reset();
  rows::build_rows(v);
  if (anchor) restore_anchor(v, *anchor);
  request_whole_files(v, cx);
  cx.emit(DiffViewEvent{DiffViewEvent::RowsChanged{}});
  cx.notify();
}

// A file is wanted for either of two reasons: the person revealed context in it, or a comment
// belongs to it but has no line among those loaded. Files that are already whole or cannot be
// shown whole are passed over.
void request_whole_files(DiffView& v, Cx& cx) {
  if (!v.model) return;
  const auto& files = v.model->files;
  std::vector<std::string> paths;
  auto wanted = [](const model::FileModel& f) { return !whole_loaded(f) && can_show_whole(f); };
  for (const auto& f : files) {
    if (!f || !wanted(*f)) continue;
    auto it = v.expansions.find(copy_key(*f).str());
    if (it != v.expansions.end() && (it->second.whole || !it->second.ranges.empty())) paths.push_back(f->path.str());
  }
  for (const auto& c : *v.comments) {
    if (!c.file || *c.file >= files.size() || !files[*c.file]) continue;
    // Placed without its anchor: its text is gone, the whole file would not help.
    if (c.relocation == 2 || c.line) continue;
    if (wanted(*files[*c.file])) paths.push_back(files[*c.file]->path.str());
  }
  std::sort(paths.begin(), paths.end());
  // Several comments, or the staged and unstaged copies of one file, can ask for the same path.
  // The event names only the path, so one is enough.
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  for (auto& p : paths) cx.emit(DiffViewEvent{DiffViewEvent::NeedWholeFile{model::SharedText(std::move(p))}});
}

void set_commit(DiffView& v, std::shared_ptr<const repo_view::CommitCard> commit, std::optional<std::string> id) {
  // Handing over the same commit again keeps its signature result, opened message and tags. These
  // describe one commit, so a new id clears them.
  if (id != v.commit_id) {
    v.signature = SignatureState::unchecked();
    v.message_expanded = false;
    v.commit_tags.reset();
  }
  v.commit = std::move(commit);
  // Without a card the id is dropped too, so set_signature cannot match a commit that is not
  // shown.
  v.commit_id = v.commit ? std::move(id) : std::nullopt;
  v.rows_width.reset();
}

void set_signature(DiffView& v, Cx& cx, std::string_view commit_id, std::optional<git::CommitSignature> result) {
  // An answer may arrive after another commit was selected; it is dropped unless its id is still
  // the one shown.
  if (!v.commit || !v.commit_id || *v.commit_id != commit_id) return;
  v.signature = SignatureState::of(std::move(result));
  v.rows_width.reset();
  cx.notify();
}

// Each setting is compared with the view's own copy, so a change to some other setting causes no
// rebuild.
void apply_settings(DiffView& v, Cx& cx, const state::Settings& s) {
  if (s.layout != v.layout) {
    std::optional<ReadingAnchor> anchor = top_anchor(v);
    v.layout = s.layout;
    // The selection is not carried from one layout to the other; a press in progress ends with it.
    clear_selection(v);
    v.rows_width.reset();
    rows::build_rows(v);
    if (anchor) restore_anchor(v, *anchor);
    cx.notify();
  }
  if (s.font_size != v.font_size) {
    std::optional<ReadingAnchor> anchor = top_anchor(v);
    v.font_size = s.font_size;
    // Measured metrics take precedence in row_height, so they are corrected here for build_rows
    // below to use the new height. A change from 13 to 26 takes it from 20 to 40.
    if (v.metrics) {
      v.metrics->font_size = s.font_size;
      v.metrics->row_height = static_cast<float>(row_height_for(s.font_size));
    }
    v.glyph_cache.reset();
    v.rows_width.reset();
    rows::build_rows(v);
    if (anchor) restore_anchor(v, *anchor);
    cx.notify();
  }
  // Whitespace marks alter only how lines are painted, so the rows and the scroll position stay as
  // they are.
  if (s.show_whitespace != v.show_whitespace) {
    v.show_whitespace = s.show_whitespace;
    cx.notify();
  }
}

// Typing can add or remove lines in the input and so change its card's height, hence the cached
// width is dropped as it is after a change of comments.
void on_composer_input(DiffView& v, Cx& cx) {
  v.rows_width.reset();
  cx.notify();
}

bool unload(DiffView& v, Cx& cx, model::SharedText loading_text) {
  if (v.composer || v.staging_busy) return false;
  // Read while the rows still exist. A later set_model with keep_position picks it up, and the
  // folds and revealed ranges stay in the view for that model too.
  v.saved_anchor = top_anchor(v);
  v.model.reset();
  v.rows = std::make_shared<const DiffRows>();
  v.comments = share({});
  v.measured_cards = {};  // it holds the comments it measured
  clear_selection(v);
  v.empty_text = std::move(loading_text);
  cx.emit(DiffViewEvent{DiffViewEvent::RowsChanged{}});
  cx.notify();
  return true;
}

// The view itself is only read. The stored settings come back through the observer and
// apply_settings, which does the actual switch. With no Settings global yet, the change starts
// from the defaults.
void toggle_layout(const DiffView& v, fw::App& app) {
  const state::Settings* current = app.try_global<state::Settings>();
  state::Settings next = current ? *current : state::Settings{};
  next.layout = v.layout == state::DiffLayout::Unified ? state::DiffLayout::Split : state::DiffLayout::Unified;
  next = state::normalize(std::move(next));
  // Normalizing may undo the change; storing equal settings would only wake the observers for
  // nothing.
  if (current && next == *current) return;
  app.set_global(std::move(next));
}

}  // namespace diff_view
