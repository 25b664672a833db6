#include "branch_picker/branch_picker.h"

#include <algorithm>
#include <chrono>
#include <unordered_map>

#include "framework/list.h"
#include "framework/svg.h"
#include "i18n/i18n.h"
#include "keymap/actions.h"
#include "theme/theme.h"
#include "ui/color.h"
#include "ui/label.h"
#include "ui/texts.h"

namespace branch_picker {

using ui::hsla;

namespace {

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

std::string strip_remote(const BranchRow& r) {
  return r.is_remote() ? std::string(git::strip_remote_name(r.name)) : r.name;
}

}  // namespace

std::vector<BranchRow> make_rows(const PickerInput& in) {
  std::unordered_map<std::string, std::size_t> recency;
  for (std::size_t i = 0; i < in.recent.size(); ++i) recency.emplace(in.recent[i], i);
  std::vector<BranchRow> local, remote, tags;
  for (const git::RefRecord& r : in.branches) {
    BranchRow row;
    row.name = r.name;
    row.kind = r.remote ? BranchRow::Kind::Remote : BranchRow::Kind::Local;
    row.current = !r.remote && (r.current || (in.head_branch && *in.head_branch == r.name));
    if (!row.current) row.worktree = r.worktree;
    row.time = r.commit_time;
    row.ahead = r.ahead;
    row.behind = r.behind;
    if (r.remote && r.name.ends_with("/HEAD")) continue;
    (r.remote ? remote : local).push_back(std::move(row));
  }
  for (const git::TagRecord& t : in.tags) {
    BranchRow row;
    row.name = t.name;
    row.kind = BranchRow::Kind::Tag;
    row.time = t.time;
    tags.push_back(std::move(row));
  }
  auto newest = [](const BranchRow& a, const BranchRow& b) {
    if (a.time != b.time) return a.time > b.time;
    return a.name < b.name;
  };
  std::stable_sort(local.begin(), local.end(), [&](const BranchRow& a, const BranchRow& b) {
    if (a.current != b.current) return a.current;
    auto ra = recency.find(a.name), rb = recency.find(b.name);
    const std::size_t ka = ra == recency.end() ? SIZE_MAX : ra->second, kb = rb == recency.end() ? SIZE_MAX : rb->second;
    if (ka != kb) return ka < kb;
    return newest(a, b);
  });
  std::stable_sort(remote.begin(), remote.end(), newest);
  std::stable_sort(tags.begin(), tags.end(), newest);
  std::vector<BranchRow> out = std::move(local);
  for (auto* group : {&remote, &tags})
    for (BranchRow& r : *group) out.push_back(std::move(r));
  return out;
}

void filter(BranchPicker& p, std::string_view query) {
  p.visible.clear();
  p.ranges.clear();
  fuzzy::Pattern pattern = fuzzy::Pattern::parse(query);
  if (pattern.empty()) {
    for (std::size_t i = 0; i < p.rows.size(); ++i) p.visible.push_back(i);
    p.ranges.resize(p.visible.size());
  } else {
    fuzzy::Ranking ranking;
    p.matcher.rank(pattern, p.rows.size(), [&](std::size_t i) { return std::string_view(p.rows[i].name); }, true,
                   ranking);
    for (const fuzzy::Ranking::Row& r : ranking.rows) {
      p.visible.push_back(r.index);
      auto span = ranking.ranges_of(r);
      p.ranges.emplace_back(span.begin(), span.end());
    }
  }
  p.selected = 0;
}

fw::Entity<BranchPicker> new_picker(fw::App& app, PickerInput input) {
  return app.new_entity<BranchPicker>([&](Cx& cx) {
    BranchPicker p;
    p.mode = input.mode;
    p.head_branch = input.head_branch;
    p.uncommitted = input.uncommitted;
    p.rows = make_rows(input);
    p.query = cx.template new_entity<text_input::TextInput>([mode = input.mode](fw::Context<text_input::TextInput>&) {
      return text_input::TextInput(i18n::t(mode == Mode::Base ? "picker-base" : "picker-switch"));
    });
    p.query_subscription = cx.template subscribe<text_input::TextInputChanged>(
        p.query, [](BranchPicker& self, const fw::Entity<text_input::TextInput>& q, const text_input::TextInputChanged&,
                    Cx& cx) {
          self.error.reset();
          self.view = PickerView::List;
          filter(self, q.read(cx.app()).text());
          cx.notify();
        });
    filter(p, "");
    // The base picker starts on the current base.
    if (input.mode == Mode::Base && input.base)
      for (std::size_t i = 0; i < p.visible.size(); ++i)
        if (p.rows[p.visible[i]].name == *input.base) p.selected = i;
    return p;
  });
}

void set_rows(BranchPicker& p, Cx& cx, std::vector<BranchRow> rows) {
  std::optional<std::string> keep;
  if (const BranchRow* r = p.selected_row()) keep = r->name;
  p.rows = std::move(rows);
  filter(p, p.query.read(cx.app()).text());
  if (keep)
    for (std::size_t i = 0; i < p.visible.size(); ++i)
      if (p.rows[p.visible[i]].name == *keep) p.selected = i;
  cx.notify();
}

void select_next(BranchPicker& p, Cx& cx) {
  if (p.view == PickerView::CarryQuestion) {
    p.carry_cursor = (p.carry_cursor + 1) % 2;
  } else if (!p.visible.empty()) {
    p.selected = (p.selected + 1) % p.visible.size();
  }
  cx.notify();
}

void select_prev(BranchPicker& p, Cx& cx) {
  if (p.view == PickerView::CarryQuestion) {
    p.carry_cursor = (p.carry_cursor + 1) % 2;
  } else if (!p.visible.empty()) {
    p.selected = (p.selected + p.visible.size() - 1) % p.visible.size();
  }
  cx.notify();
}

void confirm(BranchPicker& p, Cx& cx) {
  const BranchRow* row = p.selected_row();
  if (!row) return;
  if (p.mode == Mode::Base) {
    emit(cx, {BranchPickerEvent::Kind::Base, row->name});
    return;
  }
  if (p.busy) return;
  if (p.view == PickerView::CarryQuestion) {
    emit(cx, {BranchPickerEvent::Kind::Switch, row->name, p.carry_cursor == 1, row->is_remote()});
    return;
  }
  if (row->current) {
    emit(cx, {BranchPickerEvent::Kind::Dismiss, row->name});
    return;
  }
  if (row->worktree) {
    BranchPickerEvent e{BranchPickerEvent::Kind::OpenWorktree, row->name};
    e.path = *row->worktree;
    emit(cx, std::move(e));
    return;
  }
  if (row->kind == BranchRow::Kind::Tag) {
    emit(cx, {BranchPickerEvent::Kind::Compare, row->name});
    return;
  }
  if (p.uncommitted > 0) {
    p.view = PickerView::CarryQuestion;
    p.carry_cursor = 0;
    cx.notify();
    return;
  }
  emit(cx, {BranchPickerEvent::Kind::Switch, row->name, false, row->is_remote()});
}

void confirm_compare(BranchPicker& p, Cx& cx) {
  const BranchRow* row = p.selected_row();
  if (!row || row->current) return;
  emit(cx, {BranchPickerEvent::Kind::Compare, row->name});
}

void confirm_worktree(BranchPicker& p, Cx& cx) {
  const BranchRow* row = p.selected_row();
  if (!row || p.busy || p.mode == Mode::Base || row->kind == BranchRow::Kind::Tag) return;
  if (row->current || row->worktree) {
    p.error = i18n::t("picker-worktree-exists", {{"branch", row->name}});
    cx.notify();
    return;
  }
  emit(cx, {BranchPickerEvent::Kind::AddWorktree, row->name, false, row->is_remote()});
}

void show_in_graph(BranchPicker& p, Cx& cx) {
  const BranchRow* row = p.selected_row();
  if (!row) return;
  emit(cx, {BranchPickerEvent::Kind::ShowInGraph, row->name});
}

void cancel(BranchPicker& p, Cx& cx) {
  if (p.view == PickerView::CarryQuestion) {
    p.view = PickerView::List;
    cx.notify();
    return;
  }
  emit(cx, {BranchPickerEvent::Kind::Dismiss, {}});
}

// ---- The window ----

namespace {

// What the list's rows are drawn from: taken at the picker's render, as the
// list builds its rows later in the frame.
struct RowsSnapshot {
  std::vector<BranchRow> rows;
  std::vector<std::size_t> visible;
  std::vector<std::vector<fuzzy::ByteRange>> ranges;
  std::size_t selected = 0;
};

fw::AnyElement row_element(const RowsSnapshot& p, std::size_t i, fw::WeakEntity<BranchPicker> weak) {
  const theme::Theme& t = theme::current();
  const BranchRow& row = p.rows[p.visible[i]];
  const bool selected = i == p.selected;
  std::vector<ui::Highlight> marks;
  for (const fuzzy::ByteRange& r : p.ranges[i])
    marks.push_back({fw::ByteRange{r.start, r.end}, fw::HighlightStyle{.color = hsla(t.accent_color)}});
  const char* icon = row.kind == BranchRow::Kind::Tag ? "icons/tag.svg" : "icons/branch.svg";
  fw::Div d = fw::div()
                  .id(fw::ElementId("branch-row", i))
                  .w_full()
                  .h_px(ROW_HEIGHT)
                  .p_x(10)
                  .flex_row()
                  .items_center()
                  .gap(8)
                  .rounded(5)
                  .cursor_pointer()
                  .hover({.background = hsla(t.hover_background)})
                  .child(fw::svg().path(icon).size_px(13).flex_none().color(
                      hsla(row.current ? t.accent_color : t.text_faint)))
                  .child(fw::div()
                             .flex_1()
                             .min_w(fw::Length::px(0))
                             .font_weight(row.current ? fw::FontWeight::Semibold : fw::FontWeight::Normal)
                             .text_color(hsla(row.is_remote() ? t.text_muted : t.text_color))
                             .child(ui::HighlightedLabel(row.name, std::move(marks), ui::Truncation::Middle)));
  if (selected) std::move(d).bg(hsla(t.active_background));
  if (row.current)
    d = std::move(d).child(fw::div().flex_none().text_size(11).text_color(hsla(t.accent_color)).child(
        i18n::t("picker-badge-current")));
  else if (row.worktree)
    d = std::move(d).child(fw::div().flex_none().text_size(11).text_color(hsla(t.text_faint)).child(
        i18n::t("picker-badge-worktree")));
  if (row.time > 0)
    d = std::move(d).child(fw::div().flex_none().text_size(11).text_color(hsla(t.text_faint)).child(
        ui::relative_time(now_seconds(), row.time, false)));
  return std::move(d)
      .on_click([weak, i](const fw::ClickEvent&, fw::Window&, fw::App& app) {
        weak.update(app, [i](BranchPicker& p, Cx& cx) {
          p.selected = i;
          confirm(p, cx);
        });
      })
      .into_element();
}

fw::AnyElement carry_face(BranchPicker& p, fw::Context<BranchPicker>& cx) {
  const theme::Theme& t = theme::current();
  const BranchRow& row = *p.selected_row();
  const std::string target = strip_remote(row);
  const std::string current = p.head_branch.value_or("HEAD");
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
  const std::string labels[2] = {i18n::t("carry-bring", {{"branch", target}}),
                                 i18n::t("carry-stash", {{"branch", current}})};
  const std::string notes[2] = {i18n::t("carry-bring-note"), i18n::t("carry-stash-note", {{"branch", current}})};
  fw::WeakEntity<BranchPicker> weak = cx.weak_entity();
  for (std::size_t k = 0; k < 2; ++k) {
    fw::Div choice = fw::div()
                         .id(fw::ElementId(k == 0 ? "carry-bring" : "carry-stash"))
                         .p_x(10)
                         .p_y(6)
                         .rounded(6)
                         .border(1)
                         .border_color(hsla(k == p.carry_cursor ? t.accent_color : t.border_color))
                         .flex_col()
                         .gap(2)
                         .cursor_pointer()
                         .child(fw::div().font_weight(fw::FontWeight::Medium).child(labels[k]))
                         .child(fw::div().text_size(11.5f).text_color(hsla(t.text_muted)).child(notes[k]))
                         .on_click([weak, k](const fw::ClickEvent&, fw::Window&, fw::App& app) {
                           weak.update(app, [k](BranchPicker& p, Cx& cx) {
                             p.carry_cursor = k;
                             confirm(p, cx);
                           });
                         });
    if (k == p.carry_cursor) std::move(choice).bg(hsla(t.accent_background));
    d = std::move(d).child(std::move(choice));
  }
  return std::move(d).into_element();
}

std::string hint_text(const BranchPicker& p) {
  if (p.busy) return *p.busy;
  const BranchRow* row = p.selected_row();
  if (p.view == PickerView::CarryQuestion) return i18n::t("picker-hint-confirm", {{"enter", "Enter"}});
  if (!row) return {};
  if (p.mode == Mode::Base)
    return i18n::t(row->kind == BranchRow::Kind::Tag ? "picker-hint-base-tag" : "picker-hint-base-branch",
                   {{"enter", "Enter"}});
  if (row->current) return i18n::t("picker-hint-current", {{"enter", "Enter"}});
  if (row->worktree) return i18n::t("picker-hint-elsewhere", {{"enter", "Enter"}, {"cmd_enter", "Ctrl+Enter"}});
  return i18n::t("picker-hint-switch", {{"enter", "Enter"}, {"cmd_enter", "Ctrl+Enter"}, {"alt_enter", "Alt+Enter"}});
}

}  // namespace

fw::AnyElement BranchPicker::render(fw::Window& window, fw::Context<BranchPicker>& cx) {
  // The question has no text field: the keys go to the picker itself.
  if (view == PickerView::CarryQuestion && !focus.is_focused(window)) window.focus(focus);
  if (view == PickerView::List && focus.is_focused(window)) window.focus(query.read(cx.app()).focus_handle);
  const theme::Theme& t = theme::current();
  fw::WeakEntity<BranchPicker> weak = cx.weak_entity();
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
  if (view == PickerView::CarryQuestion && selected_row()) {
    root = std::move(root).child(carry_face(*this, cx));
  } else {
    root = std::move(root).child(fw::div()
                                     .id("branch-picker-query")
                                     .m(8)
                                     .p_x(8)
                                     .h_px(28)
                                     .flex_row()
                                     .items_center()
                                     .rounded(6)
                                     .border(1)
                                     .border_color(hsla(t.control_border))
                                     .child(fw::div().flex_1().min_w(fw::Length::px(0)).child(fw::make_view(query))));
    if (visible.empty()) {
      root = std::move(root).child(fw::div().p_x(14).pb(10).text_color(hsla(t.text_muted)).child(
          i18n::t(rows.empty() ? "picker-no-branches" : "picker-no-match")));
    } else {
      const std::size_t shown = std::min(visible.size(), SHOWN_ROWS);
      auto snap = std::make_shared<RowsSnapshot>(RowsSnapshot{rows, visible, ranges, selected});
      fw::UniformListScrollHandle scroll = list_scroll;
      scroll.scroll_to_item(selected);
      root = std::move(root).child(
          fw::div().p_x(4).pb(4).child(
              fw::uniform_list(fw::ElementId("branch-picker-rows"), visible.size(),
                               [snap, weak](std::size_t begin, std::size_t end, fw::Window&, fw::App&) {
                                 std::vector<fw::AnyElement> out;
                                 for (std::size_t i = begin; i < end && i < snap->visible.size(); ++i)
                                   out.push_back(row_element(*snap, i, weak));
                                 return out;
                               })
                  .track_scroll(scroll)
                  .w_full()
                  .h_px(ROW_HEIGHT * static_cast<float>(shown))
                  .into_element()));
    }
  }
  if (error)
    root = std::move(root).child(fw::div()
                                     .id("branch-picker-error")
                                     .m_x(8)
                                     .mb(8)
                                     .p(8)
                                     .rounded(6)
                                     .bg(hsla(t.danger_color).opacity(0.12f))
                                     .text_color(hsla(t.danger_color))
                                     .child(*error));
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
