#include "command_palette/command_palette.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>

#include "framework/div.h"
#include "framework/text_element.h"
#include "fuzzy/words.h"
#include "i18n/i18n.h"
#include "keymap/actions.h"
#include "text_input/frame.h"
#include "theme/theme.h"
#include "ui/color.h"
#include "ui/label.h"

namespace command_palette {

using ui::hsla;
using Palette = CommandPalette;
using PaletteCx = fw::Context<CommandPalette>;

PaletteEntry entry(std::string label, std::optional<std::string> detail, workspace::PaletteEvent action) {
  PaletteEntry e;
  e.label = std::move(label);
  e.detail = std::move(detail);
  e.action = std::move(action);
  return e;
}

namespace {

std::string search_text(const PaletteEntry& e) {
  if (!e.detail) return e.label;
  return e.label + " " + *e.detail;
}

// A change scope's entry, the one already shown included.
bool is_scope(const PaletteEntry& e) { return e.shown || e.action.kind == workspace::PaletteEvent::Scope; }

// How closely a text answers the query, from the loosest: it holds the
// query's letters in order (the score then tells), its words begin with the
// query's words, it holds them as whole words, or it is the query itself in
// any letter case.
struct Closeness {
  int level = -1;  // -1: no match at all
  std::uint32_t score = 0;
  // Beyond holding the letters, two texts at one level answer alike.
  bool no_closer_than(const Closeness& o) const {
    if (level != o.level) return level < o.level;
    return level > 0 || score <= o.score;
  }
};

Closeness closeness(fuzzy::Matcher& matcher, const fuzzy::Pattern& pattern, std::string_view text) {
  std::optional<std::uint32_t> score = matcher.score(pattern, text);
  if (!score) return {};
  if (fuzzy::exactness(pattern, text) != fuzzy::Exactness::None) return {3, *score};
  if (fuzzy::holds_words(pattern, text)) return {2, *score};
  if (fuzzy::begins_words(pattern, text)) return {1, *score};
  return {0, *score};
}

// A change scope's entry answers the query by its label ("Show Uncommitted")
// or by the scope's own name ("Uncommitted"), whichever is closer.
Closeness scope_closeness(fuzzy::Matcher& matcher, const fuzzy::Pattern& pattern, const PaletteEntry& e) {
  const Closeness by_label = closeness(matcher, pattern, e.label);
  const Closeness by_name =
      closeness(matcher, pattern, repo_view::label(static_cast<repo_view::ChangeScope>(e.action.choice)));
  return by_label.no_closer_than(by_name) ? by_name : by_label;
}

void scroll_to_top(Palette& p) {
  p.scroll.set_offset(0);
  p.scroll.state().pending.reset();
}

}  // namespace

fw::Entity<CommandPalette> create(fw::App& app, std::vector<PaletteEntry> entries) {
  return app.new_entity<CommandPalette>([&](PaletteCx& cx) {
    CommandPalette p;
    p.query = cx.template new_entity<text_input::TextInput>(
        [](fw::Context<text_input::TextInput>&) { return text_input::TextInput(i18n::t("palette-placeholder")); });
    p.query_subscription = cx.template subscribe<text_input::TextInputChanged>(
        p.query, [](Palette& self, const fw::Entity<text_input::TextInput>&, const text_input::TextInputChanged&,
                    PaletteCx& cx) { filter(self, cx); });
    p.entries = std::move(entries);
    p.search_texts.reserve(p.entries.size());
    for (const PaletteEntry& e : p.entries) p.search_texts.push_back(search_text(e));
    filter(p, cx);
    return p;
  });
}

void filter(CommandPalette& p, PaletteCx& cx) {
  std::string query(p.query.read(cx.app()).text());
  fuzzy::Pattern pattern = fuzzy::Pattern::parse(query);
  p.matches.clear();
  if (pattern.empty()) {
    p.matches.reserve(p.entries.size());
    for (std::size_t i = 0; i < p.entries.size(); ++i) p.matches.push_back({i, {}});
  } else {
    p.matcher.rank(
        pattern, p.search_texts.size(), [&](std::size_t i) { return std::string_view(p.search_texts[i]); }, true,
        p.ranking);
    // When the query names a change scope, the scope's entry comes first,
    // before a branch or a file named like it. Otherwise a label that is the
    // query itself comes first (one typed character for
    // character before one equal only as compared), then one that holds the
    // query as whole words, then the better score; among equals an entry that
    // only shows something comes before a command that changes the
    // repository, and when the query names a change scope such a command
    // comes after every entry that holds its words, so that Enter on a query
    // naming a view never runs it; then the list order.
    struct Ranked {
      bool scope_named;
      fuzzy::Exactness exact;
      bool whole;
      std::uint32_t score;
      bool changes;
      std::size_t index;
      std::span<const fuzzy::ByteRange> ranges;
    };
    std::vector<Ranked> ranked;
    ranked.reserve(p.ranking.rows.size() + 1);
    bool names_scope = false;
    std::vector<bool> listed(p.entries.size(), false);
    for (const fuzzy::Ranking::Row& row : p.ranking.rows) {
      const PaletteEntry& e = p.entries[row.index];
      const bool whole = fuzzy::holds_words(pattern, e.label);
      if (whole && is_scope(e)) names_scope = true;
      listed[row.index] = true;
      ranked.push_back({whole && is_scope(e), fuzzy::exactness(pattern, e.label), whole, row.score,
                        e.changes_repository, row.index, p.ranking.ranges_of(row)});
    }
    // A scope named in other letter case ("All Changes" for "All changes")
    // is still the scope the person means: it is listed as naming the query,
    // so that a command holding the same words never comes first for it.
    const fuzzy::Pattern uncased = pattern.without_case();
    for (std::size_t i = 0; i < p.entries.size(); ++i) {
      const PaletteEntry& e = p.entries[i];
      if (!is_scope(e) || !fuzzy::holds_words(uncased, e.label)) continue;
      names_scope = true;
      if (!listed[i]) ranked.push_back({true, fuzzy::Exactness::None, true, 0, e.changes_repository, i, {}});
    }
    for (Ranked& r : ranked)
      if (is_scope(p.entries[r.index]) && fuzzy::holds_words(uncased, p.entries[r.index].label)) r.scope_named = true;
    std::sort(ranked.begin(), ranked.end(), [names_scope](const Ranked& a, const Ranked& b) {
      if (names_scope && a.scope_named != b.scope_named) return a.scope_named;
      if (a.exact != b.exact) return a.exact > b.exact;
      if (a.whole != b.whole) return a.whole;
      if (names_scope && a.changes != b.changes) return !a.changes;
      if (a.score != b.score) return a.score > b.score;
      if (a.changes != b.changes) return !a.changes;
      return a.index < b.index;
    });
    // A change scope's entry comes before every branch that answers the
    // query no more closely than the scope does, begun or whole ("uncom" and
    // "uncommitted" both show Uncommitted before a branch "uncommitted"):
    // Enter on a query naming a view never checks out a branch named like it.
    // The scope takes the place of the first such branch; the rest keep their
    // order.
    for (std::size_t i = 0; i < ranked.size(); ++i) {
      const PaletteEntry& e = p.entries[ranked[i].index];
      if (!is_scope(e)) continue;
      const Closeness scope = scope_closeness(p.matcher, pattern, e);
      for (std::size_t j = 0; j < i; ++j) {
        const PaletteEntry& b = p.entries[ranked[j].index];
        if (b.action.kind != workspace::PaletteEvent::Branch) continue;
        if (!closeness(p.matcher, pattern, b.label).no_closer_than(scope)) continue;
        std::rotate(ranked.begin() + std::ptrdiff_t(j), ranked.begin() + std::ptrdiff_t(i),
                    ranked.begin() + std::ptrdiff_t(i) + 1);
        break;
      }
    }
    p.matches.reserve(ranked.size());
    for (const Ranked& r : ranked) {
      // Only the label is emphasised: the separator and the detail never are.
      p.matches.push_back({r.index, fuzzy::clip(r.ranges, p.entries[r.index].label.size())});
    }
  }
  p.selected = 0;
  scroll_to_top(p);
  cx.notify();
}

namespace {

bool same_entry(const PaletteEntry& a, const PaletteEntry& b) {
  return a.label == b.label && a.detail == b.detail && a.action.kind == b.action.kind &&
         a.action.choice == b.action.choice && a.action.text == b.action.text && a.action.action == b.action.action;
}

}  // namespace

void set_entries(CommandPalette& p, PaletteCx& cx, std::vector<PaletteEntry> entries) {
  if (std::any_of(p.entries.begin(), p.entries.end(), [](const PaletteEntry& e) { return e.confirmed; })) return;
  std::optional<PaletteEntry> chosen;
  if (p.selected != 0 && p.selected < p.matches.size()) chosen = p.entries[p.matches[p.selected].entry];
  p.entries = std::move(entries);
  p.search_texts.clear();
  p.search_texts.reserve(p.entries.size());
  for (const PaletteEntry& e : p.entries) p.search_texts.push_back(search_text(e));
  filter(p, cx);
  if (!chosen) return;
  for (std::size_t row = 0; row < p.matches.size(); ++row)
    if (same_entry(p.entries[p.matches[row].entry], *chosen)) {
      p.selected = row;
      p.scroll.scroll_to_item(row);
      break;
    }
}

void select_next(CommandPalette& p, PaletteCx& cx) {
  if (p.matches.empty()) return;
  p.selected = (p.selected + 1) % p.matches.size();
  if (p.selected == 0)
    scroll_to_top(p);
  else
    p.scroll.scroll_to_item(p.selected);
  cx.notify();
}

void select_prev(CommandPalette& p, PaletteCx& cx) {
  if (p.matches.empty()) return;
  p.selected = (p.selected + p.matches.size() - 1) % p.matches.size();
  if (p.selected == 0)
    scroll_to_top(p);
  else
    p.scroll.scroll_to_item(p.selected);
  cx.notify();
}

void confirm(CommandPalette& p, PaletteCx& cx, std::size_t row) {
  if (row >= p.matches.size()) return;
  PaletteEntry& e = p.entries[p.matches[row].entry];
  // The entry stays where it is until the palette closes: a second confirm
  // queued behind this one finds the same, spent entry, never its neighbour.
  if (e.confirmed) return;
  e.confirmed = true;
  cx.emit(e.action);
}

void confirm_selected(CommandPalette& p, PaletteCx& cx) { confirm(p, cx, p.selected); }

void cancel(CommandPalette&, PaletteCx& cx) { cx.emit(workspace::PaletteEvent{}); }

namespace {

template <class A, class F>
fw::Div handle(fw::Div&& d, fw::WeakEntity<CommandPalette> weak, F f) {
  return std::move(d).on_action<A>([weak, f](const A&, fw::Window&, fw::App& app) {
    weak.update(app, [&](CommandPalette& p, PaletteCx& cx) { f(p, cx); });
  });
}

const char* kind_word(std::uint8_t kind) {
  switch (kind) {
    case workspace::PaletteEvent::Branch: return "palette-kind-branch";
    case workspace::PaletteEvent::File: return "palette-kind-file";
    case workspace::PaletteEvent::Commit: return "palette-kind-commit";
    default: return nullptr;
  }
}

fw::AnyElement render_row(const CommandPalette& p, std::size_t row, fw::WeakEntity<CommandPalette> weak) {
  const theme::Theme& t = theme::current();
  const PaletteMatch& m = p.matches[row];
  const PaletteEntry& e = p.entries[m.entry];
  fw::Div d = fw::div()
                  .id(fw::ElementId("palette-row", row))
                  .w_full()
                  .h_px(ROW_HEIGHT)
                  .flex_none()
                  .p_x(10)
                  .flex()
                  .flex_row()
                  .items_center()
                  .gap(10)
                  .rounded(6)
                  .cursor_pointer();
  // The keyboard's row in the selection tint: the active row colour is too
  // close to the hover colour to tell it from the row under the pointer.
  if (row == p.selected) {
    d = std::move(d).bg(hsla(t.selected_background));
  } else {
    fw::StyleRefinement hover;
    hover.background = hsla(t.hover_background);
    d = std::move(d).hover(std::move(hover));
  }
  d = std::move(d).on_mouse_down(fw::MouseButton::Left, [weak, row](const fw::MouseDownEvent&, fw::Window& w, fw::App& app) {
    w.stop_propagation();
    weak.update(app, [&](CommandPalette& p, PaletteCx& cx) { confirm(p, cx, row); });
  });
  std::vector<ui::Highlight> marks;
  for (const fuzzy::ByteRange& r : m.highlights)
    marks.push_back({fw::ByteRange{r.start, r.end}, fw::HighlightStyle{.color = hsla(t.accent_color),
                                                                       .font_weight = fw::FontWeight::Semibold}});
  // A label too long for its width is cut with "…" and keeps the marks of
  // the part it shows.
  d = std::move(d).child(fw::div()
                             .flex_shrink_0()
                             .max_w(fw::Length::px(LABEL_MAX_WIDTH))
                             .overflow_hidden()
                             .child(ui::HighlightedLabel(e.label, std::move(marks), ui::Truncation::End)
                                        .id(fw::ElementId("palette-label", row))));
  fw::Div detail = fw::div().flex_1().min_w_0().overflow_hidden().text_ellipsis().text_size(11.5f).text_color(
      hsla(t.text_faint));
  if (e.detail) {
    if (e.action.kind == workspace::PaletteEvent::Commit) detail = std::move(detail).font_family("JetBrains Mono");
    detail = std::move(detail).child(*e.detail);
  }
  d = std::move(d).child(std::move(detail));
  if (e.shown)
    d = std::move(d).child(
        fw::div()
            .id(fw::ElementId("palette-shown", row))
            .flex_shrink_0()
            .text_size(11)
            .text_color(hsla(t.text_faint))
            .child(i18n::t("palette-shown")));
  if (const char* word = kind_word(e.action.kind))
    d = std::move(d).child(fw::div().flex_shrink_0().text_size(11).text_color(hsla(t.text_faint)).child(i18n::t(word)));
  if (e.key_text)
    d = std::move(d).child(fw::div()
                               .flex_shrink_0()
                               .p_x(5)
                               .rounded(4)
                               .bg(hsla(t.background))
                               .border(1)
                               .border_color(hsla(t.border_color))
                               .text_size(11)
                               .text_color(hsla(t.text_muted))
                               .whitespace_nowrap()
                               .child(*e.key_text));
  return std::move(d).into_element();
}

}  // namespace

fw::AnyElement CommandPalette::render(fw::Window&, PaletteCx& cx) {
  const theme::Theme& t = theme::current();
  fw::WeakEntity<CommandPalette> weak = cx.weak_entity();
  fw::Div root = fw::div()
                     .id("command-palette")
                     .key_context("CommandPalette")
                     .w_px(PALETTE_WIDTH)
                     .flex()
                     .flex_col()
                     .rounded(10)
                     .border(1)
                     .border_color(hsla(t.control_border))
                     .bg(hsla(t.elevated_background))
                     .text_size(13)
                     .text_color(hsla(t.text_color));
  root = handle<branch_picker::SelectNext>(std::move(root), weak, select_next);
  root = handle<branch_picker::SelectPrev>(std::move(root), weak, select_prev);
  root = handle<branch_picker::Confirm>(std::move(root), weak, confirm_selected);
  root = handle<branch_picker::Cancel>(std::move(root), weak, cancel);
  root = std::move(root).child(text_input::pressed_through(fw::div()
                                                               .id("palette-query")
                                                               .m(8)
                                                               .p_y(7)
                                                               .p_x(10)
                                                               .rounded(6)
                                                               .border(1)
                                                               .border_color(hsla(t.control_border))
                                                               .bg(hsla(t.background))
                                                               .text_size(14)
                                                               .line_height(fw::LineHeight::px(20)),
                                                           fw::make_view(query), query));
  if (matches.empty()) {
    root = std::move(root).child(
        fw::div().p_x(14).pb(12).text_color(hsla(t.text_muted)).child(i18n::t("palette-no-match")));
    return std::move(root).into_element();
  }
  std::size_t shown = std::min(matches.size(), VISIBLE_ROWS);
  auto rows = fw::uniform_list("palette-rows", matches.size(),
                               [weak](std::size_t begin, std::size_t end, fw::Window&, fw::App& app) {
                                 std::vector<fw::AnyElement> out;
                                 auto self = weak.upgrade();
                                 if (!self) return out;
                                 const CommandPalette& p = self->read(app);
                                 for (std::size_t i = begin; i < end && i < p.matches.size(); ++i)
                                   out.push_back(render_row(p, i, weak));
                                 return out;
                               })
                  .track_scroll(scroll)
                  .w_full()
                  .h_px(ROW_HEIGHT * static_cast<float>(shown));
  root = std::move(root).child(fw::div().pl(4).pr(4).pb(4).child(std::move(rows).into_element()));
  return std::move(root).into_element();
}

}  // namespace command_palette
