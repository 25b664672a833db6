#include "diff_view/element/element.h"

#include <QPainter>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "diff_view/cards/commit_card.h"
#include "diff_view/comments/comment_card.h"
#include "diff_view/comments/composer.h"
#include "diff_view/element/paint_line.h"
#include "diff_view/input/pointer.h"
#include "diff_view/input/selection_toolbar.h"
#include "diff_view/staging/card_handlers.h"
#include "diff_view/line_paint/width.h"
#include "diff_view/wheel.h"
#include "ui/color.h"
#include "ui/texts.h"
#include "diff_view/mono_font.h"
#include "framework/band_paint.h"
#include "framework/canvas.h"
#include "framework/fill.h"
#include "framework/paint_workers.h"
#include "preview/previews.h"
#include "state/settings.h"
#include "theme/theme.h"

namespace diff_view::element {

namespace {

using line_paint::CellMetrics;

QColor qcolor(theme::Color c) { return QColor::fromRgbF(c.r, c.g, c.b, c.a); }

// ---- comment cards

comments::CommentCardInput card_input(const DiffView& v, const model::PlacedComment& placed, float width,
                                      unsigned tab_width, const comments::ComposerView* composer,
                                      const fw::WeakEntity<DiffView>& view) {
  comments::CommentCardInput in{placed};
  in.expanded = v.collapsed_cards.contains(placed.comment.id);
  in.shown_parts = &v.shown_text_parts;
  in.width = width;
  in.tab_width = tab_width;
  in.composer = composer;
  in.now = cards::unix_now();
  in.action = [view](const std::string& id, comments::CardAction a, fw::Window& w, fw::App& app) {
    cards::on_comment_action_click(view, id, static_cast<CommentAction>(a))(w, app);
  };
  auto toggle = [view](bool open) {
    return [view, open](const std::string& id, fw::Window&, fw::App& app) {
      view.update(app, [&](DiffView& v, Cx& cx) {
        if (open) v.collapsed_cards.insert(id);
        else v.collapsed_cards.erase(id);
        v.rows_width.reset();
        cx.notify();
      });
    };
  };
  in.expand = toggle(true);
  in.collapse = toggle(false);
  in.reply = comments::reply_handler(view);
  in.show_more = [view](const std::string& key, fw::Window&, fw::App& app) {
    view.update(app, [&](DiffView& v, Cx& cx) {
      std::size_t& parts = v.shown_text_parts[key];
      parts = std::max<std::size_t>(parts, 1) + 1;
      v.rows_width.reset();
      cx.notify();
    });
  };
  return in;
}

// The composer as the cards show it, when one is open, its buttons bound to the view.
std::optional<comments::ComposerView> composer_view(const DiffView& v, const fw::WeakEntity<DiffView>& view) {
  return comments::composer_view(v, view);
}

bool on_line(const model::PlacedComment& c) { return c.file.has_value() && c.line.has_value(); }
bool on_old_side(const model::PlacedComment& c) { return c.comment.side == review::Side::Old; }

// What a card's height depends on besides its comment and its place: the
// width, the fonts, the view's state for the card and the times it shows as
// text. None (0) for a card the open composer is in, which is laid out every time.
std::uint64_t card_key(const DiffView& v, const model::PlacedComment& placed, float width, unsigned tab_width,
                       const comments::ComposerView* composer, std::int64_t now, const CellMetrics& metrics,
                       float scale) {
  const review::Comment& c = placed.comment;
  if (c.id == comments::DRAFT_ID) return 0;
  if (composer && composer->reply_to && *composer->reply_to == c.id) return 0;
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&h](const auto& value) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
    for (std::size_t i = 0; i < sizeof value; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
  };
  mix(width);
  mix(tab_width);
  mix(!v.collapsed_cards.empty() && v.collapsed_cards.contains(c.id));
  mix(metrics.font_size);
  mix(metrics.cell_width);
  mix(scale);
  mix(ui::relative_time_key(now, c.created));
  for (const review::CommentReply& r : c.replies) mix(ui::relative_time_key(now, r.ts));
  if (!v.shown_text_parts.empty()) {
    auto parts = [&](const std::string& key) {
      const auto it = v.shown_text_parts.find(key);
      mix(it == v.shown_text_parts.end() ? std::size_t{0} : it->second);
    };
    parts(comments::text_key(c.id, std::nullopt));
    for (std::size_t i = 0; i < c.replies.size(); ++i) parts(comments::text_key(c.id, i));
  }
  return h == 0 ? 1 : h;
}

// The card is drawn from the same comment at the same place as `before`.
bool same_card(const model::PlacedComment& a, const model::PlacedComment& before) {
  return a.file.has_value() == before.file.has_value() && a.line.has_value() == before.line.has_value() &&
         a.range == before.range && a.relocation == before.relocation && a.comment == before.comment;
}

// A frame lays out the cards near the viewport that need it, then others for
// at most this long (in steps of eight cards); the rest keep the height they
// had (or the cards' mean) until a later frame.
std::atomic<std::int64_t> g_measure_budget_ns{24'000'000};

// The cards of the rows from the viewport's top to a few viewports below it,
// in row order.
std::vector<std::size_t> cards_near_viewport(const DiffView& v) {
  std::vector<std::size_t> out;
  if (!v.rows || v.rows->rows.empty()) return out;
  const DiffRows& t = *v.rows;
  const double bottom = v.scroll_y + 3.0 * std::max(v.viewport.height, 600.0f);
  for (std::size_t r = t.first_visible(v.scroll_y); r < t.size() && t.top(r) < bottom; ++r)
    if (t.rows[r].kind == RowKind::CommentCard) out.push_back(t.rows[r].a);
  return out;
}

// Step 4 of the layout: card heights at this content width, then new rows.
// A card whose comment, place and key are those of the last measure keeps the
// height it was laid out with. True when cards are left for the next frame.
bool measure_cards(const fw::WeakEntity<DiffView>& view, const CellMetrics& metrics, const Grid& g, float left,
                   unsigned tab_width, fw::Window& window, fw::App& app) {
  CommentListPtr list;
  DiffView::MeasuredCards before;
  std::vector<std::size_t> near;
  std::uint32_t digits = 3;
  std::optional<comments::ComposerView> composer;
  std::size_t n = 0;
  std::vector<CardPlace> places;
  DiffView::MeasuredCards measured;
  std::vector<bool> known;
  double known_sum = 0;
  std::size_t known_count = 0;
  const float scale = window.scale_factor();
  const std::int64_t now = cards::unix_now();
  std::unordered_map<std::string_view, std::size_t> before_by_id;
  // By card: the index of the same comment in the last measure's list.
  constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> prior;
  view.update(app, [&](DiffView& v, Cx&) {
    list = v.comments;
    before = std::move(v.measured_cards);
    v.measured_cards = {};
    near = cards_near_viewport(v);
    digits = line_number_digits(v);
    composer = composer_view(v, view);
    // The same list as the last measure: each card is found at its own index.
    const bool same_list = before.list == list;
    if (before.list && !same_list) {
      before_by_id.reserve(before.list->size());
      for (std::size_t i = 0; i < before.list->size(); ++i) before_by_id.emplace((*before.list)[i].comment.id, i);
    }
    n = list->size();
    measured.list = list;
    measured.laid_out = before.laid_out;
    measured.keys.assign(n, 0);
    measured.heights.assign(n, 0);
    known.assign(n, false);
    prior.assign(n, NONE);
    places.reserve(n);
    for (std::size_t j = 0; j < n; ++j) {
      const model::PlacedComment& c = (*list)[j];
      places.push_back(comment_card_place(g, left, on_line(c), on_old_side(c), digits, metrics.cell_width));
      const std::uint64_t key =
          card_key(v, c, places.back().width, tab_width, composer ? &*composer : nullptr, now, metrics, scale);
      measured.keys[j] = key;
      if (same_list) {
        prior[j] = j;
      } else if (const auto it = before_by_id.find(c.comment.id); it != before_by_id.end()) {
        prior[j] = it->second;
      }
      const std::size_t i = prior[j];
      if (key != 0 && i != NONE && before.keys[i] == key && (same_list || same_card(c, (*before.list)[i]))) {
        measured.heights[j] = before.heights[i];
        known[j] = true;
        known_sum += measured.heights[j];
        ++known_count;
      }
    }
  });

  // The cards to lay out: those near the viewport, then the rest in order.
  std::vector<std::size_t> order;
  std::size_t near_count = 0;
  {
    std::vector<bool> queued(n, false);
    for (std::size_t j : near)
      if (j < n && !known[j] && !queued[j]) queued[j] = true, order.push_back(j);
    near_count = order.size();
    for (std::size_t j = 0; j < n; ++j)
      if (!known[j] && !queued[j]) order.push_back(j);
  }
  const auto started = std::chrono::steady_clock::now();
  std::size_t done = 0;
  for (; done < order.size(); ++done) {
    if (done >= near_count + 8 && (done - near_count) % 8 == 0 &&
        std::chrono::steady_clock::now() - started > std::chrono::nanoseconds(g_measure_budget_ns.load()))
      break;
    const std::size_t j = order[done];
    const model::PlacedComment& c = (*list)[j];
    view.update(app, [&](DiffView& v, Cx&) {
      comments::CommentCardInput in =
          card_input(v, c, places[j].width, tab_width, composer ? &*composer : nullptr, view);
      in.now = now;  // the time its key was made with
      measured.heights[j] = comments::comment_card_height(in, window, app);
    });
    ++measured.laid_out;
    known_sum += measured.heights[j];
    ++known_count;
  }
  // The cards left: the height the same comment had, else the mean; laid out
  // in a later frame (their key says nothing was measured).
  const float mean = known_count == 0 ? 0.0f : float(known_sum / double(known_count));
  for (std::size_t k = done; k < order.size(); ++k) {
    const std::size_t j = order[k];
    measured.heights[j] = prior[j] != NONE ? before.heights[prior[j]] : mean;
    measured.keys[j] = 0;
  }
  measured.pending = done < order.size();
  const bool continuing = before.pending;
  before_by_id.clear();
  before = {};
  std::vector<float> heights;
  heights.reserve(n);
  for (float h : measured.heights) heights.push_back(h + 10);

  CommitHeights commit;
  if (const auto strong = view.upgrade())
    commit = measure_commit(strong->read(app), view, g.content_width, tab_width, window, app);
  const bool pending = measured.pending;
  view.update(app, [&](DiffView& v, Cx&) {
    // Heights that arrive over several frames keep the reading position.
    std::optional<ReadingAnchor> anchor;
    if (continuing) anchor = top_anchor(v);
    v.metrics = metrics;
    v.measured_cards = std::move(measured);
    v.card_heights = std::move(heights);
    v.rows_width = g.content_width;
    v.commit_card_height = commit.card;
    v.commit_message_height = commit.message;
    // A new diff's rows were built as it arrived: measuring its cards mostly
    // finds the heights they were built with.
    rows::build_rows_if_changed(v);
    if (anchor) restore_anchor(v, *anchor);
  });
  return pending;
}

// Fills the context from the view after the frame's scrolling.
DiffLayoutContext make_context(fw::App& app, const DiffView& v, const fw::WeakEntity<DiffView>& view, fw::Bounds bounds,
                               const CellMetrics& metrics, const Grid& g, std::uint32_t digits, unsigned tab_width) {
  DiffLayoutContext cx;
  cx.app = &app;
  cx.mono = mono_font();
  cx.view = view;
  cx.model = v.model;
  cx.comments = v.comments;
  cx.collapsed_cards = v.collapsed_cards;
  cx.collapsed_files = v.collapsed_files;
  for (const auto& [key, e] : v.expansions)
    if (e.whole) cx.whole_files.insert(key);
  cx.conflicted = v.conflicted_paths;
  cx.resolved = v.resolved_paths;
  if (v.resolve_menu) cx.resolve_menu_path = v.resolve_menu->path;
  cx.empty_text = v.empty_text;
  cx.rows = v.rows;
  cx.selection = v.selection;
  cx.bounds = bounds;
  cx.metrics = metrics;
  cx.tab_width = tab_width;
  cx.grid = g;
  cx.digits = digits;
  cx.scroll_offset = v.scroll_y;
  cx.viewport_bottom = v.scroll_y + bounds.size.height;
  cx.scroll_x = v.scroll_x;
  cx.message_expanded = v.message_expanded;
  cx.list_unplaced_comments = v.list_unplaced_comments;
  cx.busy = v.staging_busy;
  cx.whitespace = v.show_whitespace;
  return cx;
}

// The widest line among rows [first, end), for the horizontal limit.
double widest_line(const DiffLayoutContext& cx, std::size_t first, std::size_t end) {
  if (!cx.model) return 0;
  const auto width = [&](std::uint32_t file, std::uint32_t line) -> double {
    if (line == NO_SIDE || file >= cx.model->files.size()) return 0;
    const model::FileModel& f = *cx.model->files[file];
    if (line >= f.lines.size()) return 0;
    return line_paint::text_width(model::stored_text(f, line), cx.metrics.cell_width, cx.metrics.wide_cell_width);
  };
  double widest = 0;
  for (std::size_t i = first; i < end; ++i) {
    const DiffRow& r = cx.rows->rows[i];
    if (r.kind == RowKind::UnifiedLine) widest = std::max(widest, width(r.a, r.b));
    else if (r.kind == RowKind::SplitLine) widest = std::max({widest, width(r.a, r.b), width(r.a, r.c)});
  }
  return widest;
}

// The file whose rows hold row `r`: the last file whose first row is at or
// before it.
std::optional<std::size_t> file_holding(const DiffRows& rows, std::size_t r) {
  const auto& firsts = rows.file_first_row;
  const auto it = std::upper_bound(firsts.begin(), firsts.end(), std::uint64_t(r));
  if (it == firsts.begin()) return std::nullopt;
  return std::size_t(it - firsts.begin()) - 1;
}

struct StickyHeader {
  std::size_t file = 0;
  std::optional<double> boundary_top;
};

std::optional<StickyHeader> sticky_header(const DiffRows& rows, std::size_t first_visible, double scroll) {
  const auto f = file_holding(rows, first_visible);
  if (!f) return std::nullopt;
  const std::size_t header = std::size_t(rows.file_first_row[*f]);
  if (!(rows.top(header) < scroll)) return std::nullopt;
  StickyHeader s{*f, std::nullopt};
  std::size_t boundary = rows.size();
  if (*f + 1 < rows.file_first_row.size()) boundary = std::size_t(rows.file_first_row[*f + 1]);
  const auto g = std::upper_bound(rows.group_rows.begin(), rows.group_rows.end(), std::uint64_t(header));
  if (g != rows.group_rows.end()) boundary = std::min(boundary, std::size_t(*g));
  if (boundary < rows.size()) s.boundary_top = rows.top(boundary);
  return s;
}

LayoutCounts& counts() {
  static LayoutCounts c;
  return c;
}

// The grid's metrics at a font size, measured once per size.
struct GridCache {
  std::unordered_map<float, CellMetrics> sizes;
};

}  // namespace

void set_card_measure_budget(std::chrono::nanoseconds budget) { g_measure_budget_ns.store(budget.count()); }

LayoutCounts last_layout_counts() { return counts(); }

CellMetrics measure_grid(float font_size) {
  static GridCache cache;
  if (auto it = cache.sizes.find(font_size); it != cache.sizes.end()) return it->second;
  fw::TextSystem& ts = fw::TextSystem::instance();
  const fw::Font mono = mono_font();
  CellMetrics m;
  m.font_size = font_size;
  m.row_height = float(row_height_for(font_size));
  const float em = ts.metrics(mono, font_size).em_advance;
  m.cell_width = em > 0 ? em : 7.8f;
  m.wide_cell_width = std::max(m.cell_width, ts.advance(mono, font_size, U'\u65E5'));
  cache.sizes.emplace(font_size, m);
  return m;
}

namespace {
// A frame that brings this many new lines or more is a busy one.
constexpr std::size_t BUSY_FRAME_LINES = 8;
// Whether the last frame was busy (UI thread).
bool busy_frames = false;
}  // namespace

DiffPrepaint prepaint(fw::Bounds bounds, const fw::WeakEntity<DiffView>& view, fw::Window& window, fw::App& app) {
  DiffPrepaint out;
  out.started_at = bench::Clock::now();
  // The line layout comes first: time enough for sleeping paint threads to
  // wake before this frame's row images are handed out.
  if (busy_frames) fw::PaintWorkers::instance().wake_ahead();
  const state::Settings* settings = app.try_global<state::Settings>();
  const unsigned tab_width = settings ? unsigned(settings->tab_width) : 4;
  if (!view.is_alive()) return out;

  // Scripted scrolling of the benchmark.
  if (const auto speed = bench::scroll_speed()) {
    view.update(app, [&](DiffView& v, Cx&) {
      v.scroll_target.reset();
      v.scroll_y = bench::scripted_offset(v.scroll_y, v.rows->total_height(), v.viewport.height, *speed);
    });
    window.request_animation_frame();
  }

  float font_size = 13;
  bool split = false;
  std::uint32_t digits = 3;
  bool measure = false;
  view.update(app, [&](DiffView& v, Cx&) {
    font_size = v.font_size;
    split = v.layout == state::DiffLayout::Split;
    digits = line_number_digits(v);
  });
  const CellMetrics metrics = measure_grid(font_size);
  const Grid g = grid(bounds, split, digits, metrics.cell_width);
  view.update(app, [&](DiffView& v, Cx&) {
    measure = !v.metrics || !v.rows_width || *v.rows_width != g.content_width || v.metrics->font_size != font_size ||
              v.metrics->cell_width != metrics.cell_width || v.measured_cards.pending;
  });
  if (measure && measure_cards(view, metrics, g, bounds.left(), tab_width, window, app))
    window.request_animation_frame();

  bool animate = false;
  view.update(app, [&](DiffView& v, Cx& cx) {
    v.viewport = bounds.size;
    const double h = bounds.size.height;
    const double limit = scroll_limit(v);

    // Bringing the composer into view.
    if (v.composer_into_view) {
      v.composer_into_view = false;
      if (v.composer) {
        std::string id = "+draft";
        if (const auto* reply = std::get_if<ComposerDraft::Reply>(&v.composer->draft.target)) id = reply->id;
        std::optional<std::size_t> index;
        for (std::size_t i = 0; i < v.comments->size(); ++i)
          if ((*v.comments)[i].comment.id == id) index = i;
        std::optional<std::size_t> row;
        if (index)
          for (std::size_t i = 0; i < v.rows->size(); ++i)
            if (v.rows->rows[i].kind == RowKind::CommentCard && v.rows->rows[i].a == *index) row = i;
        if (row) {
          const double top = v.rows->top(*row);
          const double height = *index < v.card_heights.size() ? v.card_heights[*index] : 0;
          if (top + height + 12 > v.scroll_y + h) {
            v.pending_reveal.reset();
            v.scroll_target = std::clamp(std::min(top + height + 12 - h, top), 0.0, limit);
          } else if (top < v.scroll_y) {
            scroll_to(v, top);
          }
        }
      }
    }

    // Smooth scrolling.
    animate = smooth_scroll_step(v, fw::Clock::now());

    // Drag auto-scroll while a selection is dragged past an edge.
    if (v.pointer_press && !v.pointer_press->pending_copy && v.layout_geometry.kind != LayoutGeometry::Kind::None) {
      const LayoutGeometry& lg = v.layout_geometry;
      const PointerPress& p = *v.pointer_press;
      double right = lg.bounds.left() + lg.bounds.size.width - SCROLLBAR_STRIP;
      double left = lg.bounds.left() + lg.text_offset;
      if (lg.kind == LayoutGeometry::Kind::Split) {
        const double divider = lg.bounds.left() + lg.split_width;
        if (p.side == SelectionSide::Old) right = divider;
        else if (p.side == SelectionSide::New) left = divider + lg.text_offset;
      }
      double dy = 0, dx = 0;
      if (p.pointer_y < lg.bounds.top()) dy = p.pointer_y - lg.bounds.top();
      else if (p.pointer_y > lg.bounds.bottom()) dy = p.pointer_y - lg.bounds.bottom();
      if (p.pointer_x > right) dx = p.pointer_x - right;
      else if (p.pointer_x < left && v.scroll_x > 0) dx = p.pointer_x - left;
      if (dy != 0 || dx != 0) {
        v.scroll_target.reset();
        const double y0 = v.scroll_y;
        const float x0 = v.scroll_x;
        if (dy != 0) v.scroll_y = std::clamp(v.scroll_y + auto_scroll_step(dy), 0.0, limit);
        if (dx != 0) v.scroll_x = float(std::max(0.0, double(v.scroll_x) + auto_scroll_step(dx)));
        animate = animate || v.scroll_y != y0 || v.scroll_x != x0;
        input::drag_to(v, p.pointer_x, p.pointer_y);
      }
    }

    v.scroll_y = clamp_scroll(v, v.scroll_y);

    // The current file and whether the commit message shows.
    const std::optional<std::uint64_t> current = file_at_top(v);
    if (current != v.current_file) {
      v.current_file = current;
      cx.emit(DiffViewEvent{DiffViewEvent::CurrentFileChanged{current}});
    }
    const bool message = v.commit && v.scroll_y < v.commit_message_height;
    if (message != v.message_visible) {
      v.message_visible = message;
      cx.emit(DiffViewEvent{DiffViewEvent::CommitMessageVisible{message}});
    }
  });
  if (animate) window.request_animation_frame();

  // The visible rows and the frame's snapshot.
  std::optional<DiffLayoutContext> context;
  std::shared_ptr<LineLayoutCache> line_cache;
  view.update(app, [&](DiffView& v, Cx&) {
    context = make_context(app, v, view, bounds, metrics, g, digits, tab_width);
    if (!v.line_layouts) v.line_layouts = std::make_shared<LineLayoutCache>();
    line_cache = v.line_layouts;
    out.retired_lines =
        line_cache->begin_frame(v.model, theme::ACTIVE_PALETTE.load(), context->mono, line_paint::no_newline_text());
  });
  DiffLayoutContext& cx = *context;
  cx.line_cache = line_cache.get();
  const DiffRows& rows = *cx.rows;
  const std::size_t first = rows.rows.empty() ? 0 : rows.row_at(cx.scroll_offset);
  const std::size_t end = rows.rows.empty() ? 0 : rows_end(rows.tops, first, cx.viewport_bottom);
  cx.first_visible_row = first;
  out.rows_visible = end - first;

  // The horizontal limit from the widest visible line.
  cx.horizontal_limit = horizontal_limit(widest_line(cx, first, end), metrics.cell_width, g.text_column_width);
  cx.scroll_x = float(std::clamp(double(cx.scroll_x), 0.0, cx.horizontal_limit));

  view.update(app, [&](DiffView& v, Cx&) {
    v.scroll_x = cx.scroll_x;
    v.text_width = g.text_column_width;
    if (gutter_glyphs_stale(v.glyph_cache.get(), metrics.font_size))
      v.glyph_cache = build_gutter_glyphs(fw::TextSystem::instance(), cx.mono, metrics.font_size);
    out.glyphs = v.glyph_cache;
  });

  out.element_hitbox = window.insert_hitbox(bounds);
  out.split = split;
  out.divider_x = g.divider_x;
  out.metrics = metrics;

  // The rows.
  preview::begin_layout(app);
  window.push_element_id(fw::ElementId("diff-element"));
  window.push_content_mask(bounds);
  window.push_hitbox_parent(out.element_hitbox.id);
  std::optional<comments::ComposerView> composer;
  view.update(app, [&](DiffView& v, Cx&) { composer = composer_view(v, view); });
  out.lines.reserve(2 * (end - first));
  for (std::size_t i = first; i < end; ++i) {
    const DiffRow& r = rows.rows[i];
    const float y = float(double(bounds.top()) + (rows.top(i) - cx.scroll_offset));
    const float height = float(rows.height(i));
    window.auto_child_index = i;
    switch (r.kind) {
      case RowKind::UnifiedLine:
        if (cx.model) out.lines.push_back(layout_unified(cx, r.a, r.b, y));
        continue;
      case RowKind::SplitLine:
        if (cx.model) {
          out.lines.push_back(layout_side(cx, r.a, false, r.b, y));
          out.lines.push_back(layout_side(cx, r.a, true, r.c, y));
        }
        continue;
      case RowKind::CommentCard: {
        if (r.a >= cx.comments->size()) continue;
        const model::PlacedComment& c = (*cx.comments)[r.a];
        const CardPlace place = comment_card_place(g, bounds.left(), on_line(c), on_old_side(c), digits,
                                                   metrics.cell_width);
        fw::AnyElement card;
        view.update(app, [&](DiffView& v, Cx&) {
          card = comments::comment_card(card_input(v, c, place.width, tab_width, composer ? &*composer : nullptr, view));
        });
        card.layout_as_root(window, app, place.width, std::nullopt);
        card.prepaint_at(window, app, {place.x, y + 4});
        out.row_elements.push_back(std::move(card));
        continue;
      }
      case RowKind::CommitCard: {
        std::optional<fw::AnyElement> card;
        if (const auto strong = view.upgrade()) card = commit_card_row(strong->read(app), view, g.content_width, tab_width);
        if (card) {
          card->layout_as_root(window, app, g.content_width, std::nullopt);
          card->prepaint_at(window, app, {bounds.left(), y});
          out.row_elements.push_back(std::move(*card));
        }
        continue;
      }
      case RowKind::HunkHeader:
      case RowKind::TrailingGap:
        out.hunk_bands.push_back({{bounds.left(), y}, {g.content_width, height}});
        break;
      default: break;
    }
    if (auto e = row_element(cx, i, height)) {
      e->layout_as_root(window, app, g.content_width, height);
      e->prepaint_at(window, app, {bounds.left(), y});
      out.row_elements.push_back(std::move(*e));
    }
  }

  // The header of the file at the top sticks there.
  std::optional<float> sticky_bottom;
  if (cx.model && !rows.rows.empty()) {
    if (const auto s = sticky_header(rows, first, cx.scroll_offset)) {
      const float offset = sticky_header_offset(s->boundary_top, cx.scroll_offset);
      fw::AnyElement header = file_header_row(cx, s->file);
      window.auto_child_index = rows.size() + s->file;
      header.layout_as_root(window, app, g.content_width, FILE_HEADER_HEIGHT);
      header.prepaint_at(window, app, {bounds.left(), bounds.top() + offset});
      out.sticky_header = std::move(header);
      sticky_bottom = bounds.top() + (s->boundary_top ? float(std::min<double>(FILE_HEADER_HEIGHT,
                                                                               *s->boundary_top - cx.scroll_offset))
                                                      : FILE_HEADER_HEIGHT);
    }
  }
  // The selection toolbar; a press on it leaves the selection alone.
  std::optional<ToolbarPlan> toolbar;
  bool busy = false;
  view.update(app, [&](DiffView& v, Cx&) {
    toolbar = plan_toolbar(v, ToolbarInput{bounds, g.content_width, first, cx.viewport_bottom});
    busy = v.staging_busy;
  });
  std::vector<Rect> covered;
  if (toolbar) covered = place_toolbar(*toolbar, busy, view, out.toolbar, window, app);
  view.update(app, [&](DiffView& v, Cx&) { v.toolbar_layout = std::move(covered); });
  window.pop_hitbox_parent();
  window.pop_content_mask();
  window.pop_element_id();
  preview::finish_layout(app, window);

  // Scrollbars.
  if (has_vertical_scrollbar(bounds.size.height, rows.total_height())) {
    const auto runs = cached_overview_runs(rows, bounds.size.height);
    out.scrollbar = vertical_scrollbar(bounds, cx.scroll_offset, rows.total_height(), *runs, theme::current());
  }
  HorizontalThumbInput hin;
  hin.split = split;
  hin.divider_x = g.divider_x;
  hin.text_x = g.text_x;
  hin.left = bounds.left();
  hin.content_width = g.content_width;
  hin.text_column_width = g.text_column_width;
  hin.offset = cx.scroll_x;
  hin.limit = cx.horizontal_limit;
  hin.bounds = bounds;
  out.horizontal_thumb = horizontal_thumb(hin);

  // Geometry for pointer handling.
  view.update(app, [&](DiffView& v, Cx&) {
    LayoutGeometry& lg = v.layout_geometry;
    lg.kind = split ? LayoutGeometry::Kind::Split : LayoutGeometry::Kind::Unified;
    lg.split_width = g.divider_x - bounds.left();
    lg.bounds = bounds;
    lg.text_offset = g.text_x - bounds.left();
    lg.hit_top = sticky_bottom.value_or(bounds.top());
  });

  counts() = {out.rows_visible, out.lines.size(), out.row_elements.size()};
  if (out.scrollbar) {
    // Inside the element's hitbox, so the element counts as hovered over it too.
    window.push_hitbox_parent(out.element_hitbox.id);
    out.scrollbar_hitbox = window.insert_hitbox(
        {{bounds.right() - SCROLLBAR_STRIP, bounds.top()}, {SCROLLBAR_STRIP, bounds.size.height}});
    window.pop_hitbox_parent();
  }
  out.prepaint_ended_at = bench::Clock::now();
  return out;
}

namespace {

// The backgrounds, line rows and divider, in bands side by side when the
// painter allows it. Each band draws, in the same order, every rectangle and
// line that reaches into it, so the pixels are those of one painter drawing
// everything.
void paint_rows(QPainter& p, const QRectF& area, const DiffPrepaint& frame, const theme::Theme& t) {
  const float h = frame.metrics.row_height;
  // The text first gets its row images (side by side), so that painting the
  // rows only copies them.
  std::vector<const fw::ShapedLine*> shaped;
  shaped.reserve(frame.lines.size() + frame.glyphs->glyphs.size());
  for (const line_paint::PaintedLine& l : frame.lines) {
    if (l.text) shaped.push_back(&*l.text);
    if (l.no_newline_marker) shaped.push_back(&*l.no_newline_marker);
  }
  for (const fw::ShapedLine& g : frame.glyphs->glyphs) shaped.push_back(&g);
  // A frame that brought many new lines is likely followed by another
  // (scrolling): the next one wakes the paint threads as it starts.
  busy_frames = fw::TextSystem::instance().prepare_paint(p, shaped) >= BUSY_FRAME_LINES;
  // How far any text's ink leaves its row, up and down.
  float above = 0, below = 0;
  for (const fw::ShapedLine* l : shaped) {
    const auto [top, bottom] = l->paint_extent(h);
    above = std::max(above, -top);
    below = std::max(below, bottom - h);
  }

  // The base background only where the line rows do not fill opaque themselves.
  const std::vector<QRectF> gaps = background_gaps(area, frame.lines, h);
  const QColor base = qcolor(t.background), band = qcolor(t.gap_background), divider = qcolor(t.border_color);
  const LineColors colors = line_colors(t);
  const auto paint = [&](QPainter& q, float top, float bottom) {
    const auto reaches = [&](double y0, double y1) { return y1 > top && y0 < bottom; };
    for (const QRectF& r : gaps)
      if (reaches(r.top(), r.bottom())) q.fillRect(r, base);
    for (const fw::Bounds& b : frame.hunk_bands)
      if (reaches(b.top(), b.bottom())) q.fillRect(QRectF(b.left(), b.top(), b.size.width, b.size.height), band);
    for (const line_paint::PaintedLine& l : frame.lines)
      if (reaches(l.row_top - above, l.row_top + h + below)) paint_line(q, l, *frame.glyphs, frame.metrics, colors);
    if (frame.split) q.fillRect(QRectF(frame.divider_x, area.top(), 1, area.height()), divider);
  };
  if (!fw::paint_in_bands(p, area, paint))
    paint(p, -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity());
}

}  // namespace

void paint(fw::Bounds bounds, DiffPrepaint& frame, const fw::WeakEntity<DiffView>& view, fw::Window& window,
           fw::App& app) {
  const bench::Clock::time_point paint_start = bench::Clock::now();
  const theme::Theme& t = theme::current();
  QPainter& p = window.painter();
  if (!view.is_alive() || !frame.glyphs) {
    // The element is opaque: it fills its bounds even with nothing to show.
    p.fillRect(QRectF(bounds.left(), bounds.top(), bounds.size.width, bounds.size.height), qcolor(t.background));
    return;
  }

  bool dragging = false;
  float v_opacity = 0, h_opacity = 0;
  bool hot = false;
  view.update(app, [&](DiffView& v, Cx&) {
    dragging = v.thumb_drag.has_value();
    hot = dragging || (frame.scrollbar_hitbox && frame.scrollbar_hitbox->is_hovered(window));
    v_opacity = v.v_scrollbar.opacity(float(v.scroll_y), hot, window, app);
    h_opacity = v.h_scrollbar.opacity(v.scroll_x, false, window, app);
  });

  p.save();
  const QRectF area(bounds.left(), bounds.top(), bounds.size.width, bounds.size.height);
  p.setClipRect(area, Qt::IntersectClip);
  paint_rows(p, area, frame, t);
  // The pointer listeners go in before the cards and controls drawn over the
  // lines: a control's own press listener then runs first and can keep the
  // press from the diff beneath it.
  register_pointer(window, view, frame);
  for (fw::AnyElement& e : frame.row_elements) e.paint(window, app);
  if (frame.sticky_header) frame.sticky_header->paint(window, app);
  for (fw::AnyElement& e : frame.toolbar) e.paint(window, app);
  if (frame.horizontal_thumb && h_opacity > 0) {
    const fw::Bounds& b = *frame.horizontal_thumb;
    window.paint_quad(fw::Quad{b, fw::Corners::all(2), ui::hsla(t.text_color.alpha_times(0.2f * h_opacity)), {}, {}});
  }
  if (frame.scrollbar) {
    const VerticalScrollbar& s = *frame.scrollbar;
    const fw::Bounds& tr = s.track;
    fw::fill_rect(p, QRectF(tr.left(), tr.top(), tr.size.width, tr.size.height),
                     qcolor(t.card_background.alpha_times(0.6f)));
    p.fillRect(QRectF(tr.left(), tr.top(), 1, tr.size.height), qcolor(t.border_color));
    for (const Marker& m : s.markers)
      fw::fill_rect(p, QRectF(m.rect.left(), m.rect.top(), m.rect.size.width, m.rect.size.height), qcolor(m.color));
    if (v_opacity > 0) {
      const fw::Bounds thumb{{s.thumb.left() + 4, s.thumb.top()}, {4, s.thumb.size.height}};
      const float alpha = (hot ? 0.35f : 0.2f) * v_opacity;
      window.paint_quad(fw::Quad{thumb, fw::Corners::all(2), ui::hsla(t.text_color.alpha_times(alpha)), {}, {}});
    }
  }
  p.restore();

  // Listeners of this frame.
  const double row_height = frame.metrics.row_height;
  register_wheel(window, view, frame.element_hitbox.id, row_height);

  // The cursor.
  bool over_text = false;
  view.update(app, [&](DiffView& v, Cx&) {
    over_text = pointer_over_text(v, window);
    v.pointer_over_text = over_text;
  });
  if (dragging) {
    window.set_cursor_style(fw::CursorStyle::Arrow, frame.element_hitbox);
  } else {
    if (over_text) window.set_cursor_style(fw::CursorStyle::IBeam, frame.element_hitbox);
    if (frame.scrollbar_hitbox) window.set_cursor_style(fw::CursorStyle::Arrow, *frame.scrollbar_hitbox);
  }

  if (bench::scroll_speed()) {
    bench::PreviewCounts counts;
    if (const preview::Previews* pv = app.try_global<preview::Previews>())
      counts = {pv->decoded, pv->evicted, pv->bytes_held};
    bench::record_frame({frame.started_at, frame.prepaint_ended_at, paint_start, {}},
                        frame.lines.size() / (frame.split ? 2 : 1), counts);
  }
}

fw::AnyElement diff_element(fw::WeakEntity<DiffView> view) {
  return fw::canvas(
             [view](fw::Bounds b, fw::Window& w, fw::App& app) { return prepaint(b, view, w, app); },
             [view](fw::Bounds b, DiffPrepaint& frame, fw::Window& w, fw::App& app) { paint(b, frame, view, w, app); })
      .size_full()
      .opaque()
      .into_element();
}

}  // namespace diff_view::element
