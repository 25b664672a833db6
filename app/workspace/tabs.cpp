// The tab entries (rail rows and strip tabs), their avatars and drags, the
// title bar of the strip layout with its repository list, the caption
// buttons and the tab context menu.

#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "framework/overlay.h"
#include "framework/svg.h"
#include "i18n/i18n.h"
#include "theme/theme.h"
#include "ui/builders.h"
#include "ui/color.h"
#include "ui/label.h"
#include "ui/scrollbar.h"
#include "ui/shared.h"
#include "workspace/key_hints.h"
#include "ui/tooltip.h"
#include "workspace/workspace.h"

namespace workspace {

namespace {

using ui::color;

// Joins the parts of a tooltip, as in name, branch and changed count. It is a plain C string, so
// one operand of each + beside it has to be a std::string, as e.name and changed_text's result
// are.
const char* const SEPARATOR = " \u00b7 ";

fw::StyleRefinement hover_fill_and_text(fw::Hsla fill, fw::Hsla text) {
  fw::StyleRefinement r;
  r.background = fill;
  r.text.color = text;
  return r;
}

// The strip tab gives this to its name through group_hover, so the name brightens when the pointer
// is anywhere on the tab, not just over the text.
fw::StyleRefinement hover_text(fw::Hsla text) {
  fw::StyleRefinement r;
  r.text.color = text;
  return r;
}

// Two layers of one 10% black shade. The menus and the drag ghost share it, so a change here
// alters the look of both.
std::vector<fw::BoxShadow> large_shadow() {
  fw::Hsla shade = fw::Hsla::black().with_alpha(0.1f);
  return {{shade, {0, 10}, 15, -3}, {shade, {0, 4}, 6, -4}};
}

// The key hint of the first nine tabs.
std::optional<std::string_view> shortcut_hint(std::size_t index) { return tab_hint(index); }

// A listener body that updates the Workspace, doing nothing once it is gone.
template <class E, class F>
std::function<void(const E&, fw::Window&, fw::App&)> ws_handler(fw::Context<Workspace>& cx, F f) {
  // The listener holds a weak handle, so being stored in the element tree doesn't keep the
  // Workspace alive.
  fw::WeakEntity<Workspace> weak = cx.weak_entity();
  return [weak, f = std::move(f)](const E& e, fw::Window& w, fw::App& app) mutable {
    // The cx here is the one update hands in and hides the outer cx, which belongs to the render
    // that built the listener and must not be used later. The closure is mutable because f may
    // itself be a mutable lambda, as the context menu's item handler is.
    weak.update(app, [&](Workspace& ws, fw::Context<Workspace>& cx) { f(ws, cx, e, w); });
  };
}

// What every entry shows of its tab.
struct EntryInfo {
  // The tab's display name; the avatar's letter and colour are both worked out from it, so two
  // tabs with the same name look alike there.
  std::string name;
  std::string letter;
  // The colour at full strength. avatar() and the drag ghost thin it out with opacity for the
  // background.
  fw::Hsla avatar;
  // Stays 0 for a tab whose folder is gone, which also keeps its dot, count and tooltip text away.
  std::size_t changed = 0;
  // Display text of the checked-out branch, unset when there is no head branch or the folder is
  // gone. Tooltips and the list menu use this one even where strip_branch is left out.
  std::optional<std::string> branch;
  // The second line of a rail row. For a gone folder it holds the same reason as `gone`, so the
  // rail needs no case of its own for that.
  std::string head_label;
  // The branch as the strip tab shows it: unset where it would merely repeat the repository's base
  // branch.
  std::optional<std::string> strip_branch;
  std::optional<std::string> gone;  // why the tab's folder can't be read
  // The tab entity's id. It stays with the tab when its index changes, so element ids, drags and
  // the context menu use it. Workspace::dragged_tab uses 0 for no drag.
  fw::EntityId id = 0;
};

// Gathers a tab's data afresh for each render; nothing is cached between frames. The index must
// name an existing tab, since it is used without a lookup. The strings are copied out of the view,
// so the result doesn't depend on the view staying unchanged.
EntryInfo entry_info(const Workspace& ws, std::size_t index, const fw::App& app) {
  const repo_view::RepoView& v = ws.tabs[index].read(app);
  EntryInfo e;
  e.name = v.display_name();
  e.letter = avatar_letter(e.name);
  e.avatar = color(avatar_color_index(e.name));
  e.id = ws.tabs[index].id();
  // A tab whose folder is gone knows no branch and no changes of it: it says why.
  if (v.folder_gone) {
    // One reason fills both fields. Returning here leaves changed at 0 and both branch fields
    // unset, so `gone` and `branch` never hold a value together.
    e.gone = e.head_label = *v.folder_gone;
    return e;
  }
  e.changed = v.meta.changed_files;
  if (v.meta.head_branch) e.branch = ui::ref_display_text(*v.meta.head_branch);
  e.head_label = v.head_label();
  if (v.meta.head_branch) {
    const std::string& branch = *v.meta.head_branch;
    e.strip_branch = ui::ref_display_text(branch);
    const std::optional<std::string>& base = v.base();
    // A linked worktree always keeps its branch on the tab, base or not, because the branch is
    // what tells it from the repository's other worktrees.
    if (!v.is_linked_worktree && base) {
      const std::string& b = *base;
      const std::string tail = "/" + branch;
      // Drops the branch when it is the base itself or the base's name after a slash. With base
      // "origin/main" and branch "main" the tail is "/main", which matches, so the tab shows the
      // name alone. Branch "ain" gives "/ain", which doesn't match, so it stays: the slash in the
      // tail prevents matches in the middle of a word.
      if (b == branch || (b.size() > tail.size() && b.ends_with(tail))) e.strip_branch.reset();
    }
  }
  return e;
}

// The look of the title bar's menus: raised, bordered, shadowed, and taking
// the pointer from what lies under them.
fw::Div menu_box(fw::Div&& d) {
  return std::move(d).rounded(8).bg(color(4)).border(1).border_color(color(9)).shadow(large_shadow()).occlude();
}

// Callers leave this text out when the count is 0, so the message is asked for with 1 or more.
std::string changed_text(std::size_t count) { return i18n::t("tab-changed", {{"count", static_cast<unsigned long>(count)}}); }

// The view that follows the pointer is a new DraggedTab entity, drawn by DraggedTab::render. It
// gets its own copy because the payload is lent by reference for this call; the label is a shared
// pointer, so the text itself isn't duplicated.
fw::AnyView ghost_view(const DraggedTab& payload, fw::App& app) {
  DraggedTab copy{payload.label, payload.tab, payload.color};
  return fw::make_view(app.new_entity<DraggedTab>([&](fw::Context<DraggedTab>&) { return copy; }));
}

// Derives background and letter from the one colour: 28% and full strength for the active tab, 14%
// and 75% for the others. Callers pass the dimensions, 28/7/13 in the rail and 16/4/10 in the
// strip.
fw::AnyElement avatar(const EntryInfo& e, bool is_active, float size, float radius, float text) {
  return fw::div()
      .size_px(size)
      .rounded(radius)
      .flex_none()
      .flex_row()
      .items_center()
      .justify_center()
      .relative()
      .bg(e.avatar.opacity(is_active ? 0.28f : 0.14f))
      .text_size(text)
      .font_weight(fw::FontWeight::Semibold)
      .text_color(is_active ? e.avatar : e.avatar.opacity(0.75f))
      .child(e.letter)
      .into_element();
}

// The drag listeners every entry carries.
fw::Div with_drag(fw::Div&& d, const EntryInfo& e, std::size_t index, bool vertical, fw::Context<Workspace>& cx) {
  // The payload carries the tab's id, not its index, because indexes shift as tabs trade places
  // during the drag.
  DraggedTab payload{std::make_shared<const std::string>(e.name), e.id, e.avatar};
  fw::WeakEntity<Workspace> weak = cx.weak_entity();
  return std::move(d)
      .on_drag<DraggedTab>(std::move(payload),
                           [](const DraggedTab& p, fw::Point, fw::Window&, fw::App& app) { return ghost_view(p, app); })
      .on_drag_move<DraggedTab>([weak, index, vertical](const fw::DragMoveEvent<DraggedTab>& ev, fw::Window&, fw::App& app) {
        weak.update(app, [&](Workspace& ws, fw::Context<Workspace>& cx) {
          // Runs while the pointer moves, not at the drop. It pairs the dragged tab's id with this
          // entry's own index and bounds; `vertical` says which axis the entries are laid out on,
          // true from the rail and false from the strip.
          move_dragged_tab(ws, cx, ev.payload.tab, index, ev.bounds, vertical, ev.event.position);
        });
      })
      .on_drop<DraggedTab>([weak](const DraggedTab&, fw::Window&, fw::App& app) {
        weak.update(app, [](Workspace& ws, fw::Context<Workspace>& cx) {
          // The drop has no tab to move: it just ends the drag. Going back to 0 takes away the 40%
          // fade that both layouts give the entry whose id equals dragged_tab, and notify redraws
          // it.
          ws.dragged_tab = 0;
          cx.notify();
        });
      });
}

}  // namespace

// Picks one of seven neighbouring theme colours, 42 to 48, from the name alone, so a repository
// keeps its colour between runs. "a" is byte 97, and 97 % 7 = 6 gives 48; "ab" gives 97 * 31 + 98
// = 3105, and 3105 % 7 = 4 gives 46. An empty name gives 42.
std::size_t avatar_color_index(std::string_view name) {
  std::uint32_t h = 0;
  // Reading bytes as unsigned char gives names outside ASCII the same colour whether plain char is
  // signed or not. Overflow of h wraps, which is well defined for an unsigned type. Changing the
  // 31 or the 7 would recolour existing repositories.
  for (unsigned char b : name) h = h * 31u + b;
  return 42 + h % 7;
}

// Takes the first code point of the name, not its first byte, and upper-cases it. An empty name
// gives an empty string, which leaves the avatar a plain tinted square. The result can be longer
// than one character: "ß" becomes "SS".
std::string avatar_letter(std::string_view name) {
  if (name.empty()) return {};
  std::int32_t i = 0;
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(name.data()), i, static_cast<std::int32_t>(name.size()), c);
  // U8_NEXT sets c below zero when the name starts with ill-formed UTF-8. The avatar then shows
  // U+FFFD, the replacement character, written here as its three UTF-8 bytes.
  if (c < 0) return "\xEF\xBF\xBD";
  icu::UnicodeString s(c);
  // Without an argument this uses ICU's default locale, so under a Turkish one "i" becomes a
  // dotted capital.
  s.toUpper();
  std::string out;
  // toUTF8String appends to its target, which is why out starts empty.
  s.toUTF8String(out);
  return out;
}

// Draws the small tab that follows the pointer, with the active avatar's look at strip size. The
// member `color` hides ui::color in here, so the theme lookup is spelled ui::color and the tab's
// own colour this->color. A null label is drawn as an empty name.
fw::AnyElement DraggedTab::render(fw::Window&, fw::Context<DraggedTab>&) {
  std::string name = label ? *label : std::string();
  return fw::div()
      .h_px(26)
      .pl(6)
      .pr(12)
      .flex_row()
      .items_center()
      .gap(7)
      .rounded(7)
      .bg(ui::color(4))
      .border(1)
      .border_color(ui::color(9))
      .shadow(large_shadow())
      .font_family(".SystemUIFont")
      .child(fw::div()
                 .size_px(16)
                 .rounded(4)
                 .flex_row()
                 .items_center()
                 .justify_center()
                 .bg(this->color.opacity(0.28f))
                 .text_size(10)
                 .font_weight(fw::FontWeight::Semibold)
                 .text_color(this->color)
                 .child(avatar_letter(name)))
      .child(fw::div().text_size(12.5f).font_weight(fw::FontWeight::Semibold).text_color(ui::color(10)).child(name))
      .into_element();
}

// One entry of the rail layout. Click, hover, fade and drag are set up first for both widths; then
// the collapsed form returns early with avatar, dot and tooltip, while the wide form goes on to
// add the texts, the count or key hint, and the close button.
fw::AnyElement render_rail_tab(Workspace& ws, std::size_t index, bool collapsed, fw::Window& window,
                               fw::Context<Workspace>& cx) {
  EntryInfo e = entry_info(ws, index, cx.app());
  const bool is_active = index == ws.active;
  const bool dragging = window.active_drag() != nullptr;
  // The element id comes from the tab entity, not from the index, so state the framework keeps per
  // element stays with the tab when the order changes. The group name lets children react to a
  // hover anywhere on the row.
  auto row = fw::div()
                 .id(fw::ElementId("rail-tab", e.id))
                 .group("rail-tab")
                 .h_px(46)
                 .m_x(8)
                 .rounded(8)
                 .flex_row()
                 .items_center()
                 .flex_none()
                 .relative()
                 .cursor_pointer()
                 .when(ws.dragged_tab != 0 && ws.dragged_tab == e.id, [](fw::Div&& d) -> fw::Div&& { return std::move(d).opacity(0.4f); })
                 .on_click(ws_handler<fw::ClickEvent>(cx, [index](Workspace& ws, fw::Context<Workspace>& cx,
                                                                  const fw::ClickEvent&, fw::Window&) {
                   // Acts on the index this row was drawn with. Code that adds, removes or
                   // reorders tabs therefore has to notify, so that the rows are rebuilt with
                   // current indexes.
                   activate_tab(ws, cx, index);
                 }));
  // The active row gets no hover style, so its fill doesn't change under the pointer.
  row = is_active ? std::move(row).bg(color(6)) : std::move(row).hover(fw::StyleRefinement{.background = color(5)});
  row = with_drag(std::move(row), e, index, true, cx);
  if (collapsed) {
    fw::AnyElement av = avatar(e, is_active, 28, 7, 13);
    // The holder is `relative` so that the dot's offsets count from the avatar; at -3 on two sides
    // the dot sticks out over the top right corner.
    auto holder = fw::div().relative().child(std::move(av));
    if (e.changed > 0)
      holder = std::move(holder).child(fw::div()
                                           .absolute()
                                           .top_px(-3)
                                           .right_px(-3)
                                           .size_px(10)
                                           .rounded(5)
                                           .border(2)
                                           .border_color(color(2))
                                           .bg(color(34)));
    row = std::move(row).justify_center().child(std::move(holder));
    // No tooltip while something is being dragged, as it would pop up over the entries the ghost
    // passes.
    if (!dragging) {
      // Collapsed, the row has no text, so the tooltip carries what the wide row shows: the name,
      // then the head label or the reason the folder can't be read, then the changed count if
      // there is one.
      std::string tip = e.name + SEPARATOR + e.head_label;
      if (e.changed > 0) tip += SEPARATOR + changed_text(e.changed);
      row = ui::tooltip(std::move(row), std::move(tip), shortcut_hint(index));
    }
    return std::move(row).into_element();
  }
  row = std::move(row).p_x(8).gap(10).child(avatar(e, is_active, 28, 7, 13));
  // min_w_0 lets this column become narrower than its text, which is what makes the labels shorten
  // instead of pushing the count out of the row. The head label is cut in the middle, so both the
  // start and the end of a long branch name stay readable.
  row = std::move(row).child(fw::div()
                                 .flex_1()
                                 .min_w_0()
                                 .flex_col()
                                 .gap(1)
                                 .child(fw::div()
                                            .text_size(13)
                                            .font_weight(is_active ? fw::FontWeight::Semibold : fw::FontWeight::Medium)
                                            .text_color(color(is_active ? 10 : 11))
                                            .child(ui::HighlightedLabel(e.name)))
                                 .child(fw::div().text_size(11).text_color(color(12)).child(
                                     ui::HighlightedLabel(e.head_label, {}, ui::Truncation::Middle))));
  // The count or hint fades when the row is hovered, because the close button appears at the same
  // end. Using opacity keeps its width in the layout, so the name doesn't jump.
  fw::StyleRefinement hide{.opacity = 0.0f};
  // The count takes the place of the key hint. The third tab shows "4" with four changed files and
  // "Alt+3" with none; a tenth tab without changes shows neither.
  if (e.changed > 0) {
    row = std::move(row).child(fw::div()
                                   .id("rail-count")
                                   .flex_none()
                                   .p_x(6)
                                   .h_px(17)
                                   .rounded(9)
                                   .flex_row()
                                   .items_center()
                                   .bg(color(34).opacity(0.14f))
                                   .text_size(10.5f)
                                   .font_weight(fw::FontWeight::Medium)
                                   .text_color(color(34))
                                   .group_hover("rail-tab", hide)
                                   .child(std::to_string(e.changed)));
  } else if (auto hint = shortcut_hint(index)) {
    row = std::move(row).child(
        fw::div().flex_none().text_size(10).text_color(color(12)).group_hover("rail-tab", hide).child(*hint));
  }
  // Laid over the row, out of the flow, so it takes no room from the texts. The top offset centres
  // it: (46 - 20) / 2 = 13. It is always there but fully transparent until the row is hovered.
  row = std::move(row).child(fw::div()
                                 .id(fw::ElementId("rail-close", e.id))
                                 .absolute()
                                 .top_px(13)
                                 .right_px(6)
                                 .size_px(20)
                                 .flex_row()
                                 .items_center()
                                 .justify_center()
                                 .rounded(5)
                                 .text_size(13)
                                 .text_color(color(12))
                                 .opacity(0)
                                 .group_hover("rail-tab", fw::StyleRefinement{.opacity = 1.0f})
                                 .hover(hover_fill_and_text(color(5), color(10)))
                                 .child("\u00d7")
                                 .on_click(ws_handler<fw::ClickEvent>(cx, [index](Workspace& ws, fw::Context<Workspace>& cx,
                                                                                  const fw::ClickEvent&, fw::Window& w) {
                                   // The button lies inside the row, whose own click handler would
                                   // otherwise run too and activate whatever tab has this index
                                   // after the close.
                                   w.stop_propagation();
                                   close_tab(ws, cx, index);
                                 })));
  return std::move(row).into_element();
}

// One tab of the title bar strip: avatar, then name and branch, then a fixed slot at the end for
// the number, dot or close button. Its largest width is 240; below 112 it stops shrinking, so with
// many tabs the strip overflows and scrolls.
fw::AnyElement render_tab(Workspace& ws, std::size_t index, fw::Window& window, fw::Context<Workspace>& cx) {
  EntryInfo e = entry_info(ws, index, cx.app());
  const bool is_active = index == ws.active;
  const bool dragging = window.active_drag() != nullptr;
  fw::Hsla shade = fw::Hsla::black().with_alpha(0.1f);
  // Copied out for the right-click handler, which stores the id because the menu can stay open
  // while indexes change.
  fw::EntityId id = e.id;
  auto tab = fw::div()
                 .id(fw::ElementId("tab", e.id))
                 .group("tab")
                 .h_px(26)
                 .min_w(fw::Length::px(112))
                 .max_w(fw::Length::px(240))
                 .pl(6)
                 .pr(4)
                 .flex_row()
                 .items_center()
                 .gap(7)
                 .rounded(7)
                 .cursor_pointer()
                 .when(ws.dragged_tab != 0 && ws.dragged_tab == e.id, [](fw::Div&& d) -> fw::Div&& { return std::move(d).opacity(0.4f); })
                 .on_click(ws_handler<fw::ClickEvent>(cx, [index](Workspace& ws, fw::Context<Workspace>& cx,
                                                                  const fw::ClickEvent&, fw::Window&) {
                   activate_tab(ws, cx, index);
                 }))
                 .on_mouse_up(fw::MouseButton::Middle,
                              ws_handler<fw::MouseUpEvent>(cx, [index](Workspace& ws, fw::Context<Workspace>& cx,
                                                                        const fw::MouseUpEvent&, fw::Window&) {
                                close_tab(ws, cx, index);
                              }))
                 .on_mouse_down(fw::MouseButton::Right,
                                ws_handler<fw::MouseDownEvent>(cx, [id](Workspace& ws, fw::Context<Workspace>& cx,
                                                                        const fw::MouseDownEvent& ev, fw::Window&) {
                                  // Closes the list menu first, so that the two menus aren't open
                                  // together. The pointer position becomes the menu's anchor,
                                  // which both places it and tells it from a menu opened
                                  // elsewhere.
                                  ws.tab_menu_open = false;
                                  ws.tab_context_menu = TabContextMenu{id, ev.position};
                                  cx.notify();
                                }));
  tab = is_active ? std::move(tab).bg(color(4)).shadow({{shade, {0, 1}, 3, 0}, {shade, {0, 1}, 2, -1}})
                  : std::move(tab).hover(fw::StyleRefinement{.background = color(5)});
  tab = with_drag(std::move(tab), e, index, false, cx);
  if (!dragging) {
    std::string title = e.name;
    // Uses the full branch, so the tooltip still names a base branch that the tab itself leaves
    // out. At most one of this line and the next adds text, since a gone folder has no branch.
    if (e.branch) title += SEPARATOR + *e.branch;
    if (e.gone) title += SEPARATOR + *e.gone;
    if (e.changed > 0) title += SEPARATOR + changed_text(e.changed);
    tab = ui::tooltip(std::move(tab), std::move(title), shortcut_hint(index));
  }
  tab = std::move(tab).child(avatar(e, is_active, 16, 4, 10));
  // The group starts from its content's width, so the tab grows to show the
  // name and branch (up to its largest width) before either is cut.
  auto names = fw::div().flex_grow().flex_shrink().min_w_0().flex_row().items_center().gap(6).child(
      fw::div()
          .text_size(12.5f)
          .font_weight(is_active ? fw::FontWeight::Semibold : fw::FontWeight::Medium)
          .text_color(color(is_active ? 10 : 11))
          .group_hover("tab", hover_text(color(10)))
          .flex_shrink_0()
          .max_w(fw::Length::full())
          .child(ui::HighlightedLabel(e.name)));
  // The branch gives way before the name: it shrinks with factor 10 while the name doesn't shrink
  // at all and is merely capped at the group's full width.
  if (e.strip_branch)
    names = std::move(names).child(fw::div()
                                       .id(fw::ElementId("tab-branch", e.id))
                                       .text_size(11)
                                       .text_color(color(12))
                                       .flex_shrink(10)
                                       .min_w_0()
                                       // squeezed to nothing, its ellipsis isn't drawn past it
                                       .overflow_hidden()
                                       .child(ui::HighlightedLabel(*e.strip_branch, {}, ui::Truncation::Middle)));
  tab = std::move(tab).child(std::move(names));
  // The slot has the same 18 by 18 size whatever it holds, so the tab's width and text stay put
  // when a number, dot or close button replaces another.
  auto slot = fw::div().size_px(18).flex_none().relative().flex_row().items_center().justify_center().rounded(4);
  // Numbers count from 1, so index 0 shows "1" and index 8 shows "9". A tab past the ninth keeps
  // its dot and close button. While a number is shown the close button isn't built, though a
  // middle click still closes the tab.
  if (ws.show_tab_numbers && index <= 8) {
    slot = std::move(slot)
               .id(fw::ElementId("tab-number", e.id))
               .bg(color(5))
               .border(1)
               .border_color(color(9))
               .text_size(10.5f)
               .font_weight(fw::FontWeight::Medium)
               .text_color(color(11))
               .child(std::to_string(index + 1));
  } else {
    // The dot is centred in the slot, (18 - 6) / 2 = 6 from the top and left. It fades on hover
    // just as the close button comes in at the same spot.
    if (e.changed > 0)
      slot = std::move(slot).child(fw::div()
                                       .id("tab-dot")
                                       .absolute()
                                       .top_px(6)
                                       .left_px(6)
                                       .size_px(6)
                                       .rounded(3)
                                       .bg(color(34))
                                       .group_hover("tab", fw::StyleRefinement{.opacity = 0.0f}));
    // The close button stays visible without a hover on the active tab, but not if that tab has
    // changes, because the dot is then in its place. An active tab with two changed files shows
    // the dot until the pointer is over it.
    bool always = is_active && e.changed == 0;
    auto close = fw::div()
                     .id(fw::ElementId("close", e.id))
                     .group("tab-close")
                     .size_full()
                     .flex_row()
                     .items_center()
                     .justify_center()
                     .rounded(4)
                     .text_color(color(12))
                     .hover(hover_fill_and_text(color(5), color(10)))
                     .child(fw::svg().path("icons/close.svg").size_px(14))
                     .on_click(ws_handler<fw::ClickEvent>(cx, [index](Workspace& ws, fw::Context<Workspace>& cx,
                                                                      const fw::ClickEvent&, fw::Window& w) {
                       // Keeps the click from going on to the tab, which would activate by index
                       // after this one has been closed.
                       w.stop_propagation();
                       close_tab(ws, cx, index);
                     }));
    if (!always) close = std::move(close).opacity(0).group_hover("tab", fw::StyleRefinement{.opacity = 1.0f});
    slot = std::move(slot).child(ui::tooltip(std::move(close), i18n::t("tab-close"), kCloseTabHint));
  }
  return std::move(tab).child(std::move(slot)).into_element();
}

// The maximized state is read at each build, so the middle button shows the restore icon and label
// once the window is maximized. Its control area is Maximize in both states. No click handlers are
// attached here; each button is told its WindowControlArea instead.
fw::AnyElement window_controls(fw::Window& window) {
  const theme::Theme& t = theme::current();
  bool maximized = window.is_maximized();
  return fw::div()
      .flex_row()
      .flex_none()
      .h_full()
      .child(ui::window_control_button(t, "window-minimize", fw::WindowControlArea::Minimize,
                                       "icons/window-minimize.svg", i18n::t("window-minimize")))
      .child(ui::window_control_button(t, "window-maximize", fw::WindowControlArea::Maximize,
                                       maximized ? "icons/window-restore.svg" : "icons/window-maximize.svg",
                                       i18n::t(maximized ? "window-restore" : "window-maximize")))
      .child(ui::window_control_button(t, "window-close", fw::WindowControlArea::Close, "icons/window-close.svg",
                                       i18n::t("window-close")))
      .into_element();
}

namespace {

// Builds the drop-down list of the open tabs, in their current order. The box is 300 wide; the
// list inside scrolls once it passes 420 in height and shares its scroll handle with the scrollbar
// beside it.
fw::AnyElement tab_list_menu(Workspace& ws, fw::Context<Workspace>& cx) {
  std::vector<fw::AnyElement> rows;
  for (std::size_t i = 0; i < ws.tabs.size(); ++i) {
    EntryInfo e = entry_info(ws, i, cx.app());
    // Rows keep their height: the list scrolls over them.
    auto row = fw::div()
                   .id(fw::ElementId("tab-menu-item", i))
                   .flex_none()
                   .m_x(4)
                   .p_x(10)
                   .p_y(5)
                   .flex_row()
                   .items_center()
                   .gap(8)
                   .rounded(5)
                   .cursor_pointer()
                   .on_click(ws_handler<fw::ClickEvent>(cx, [i](Workspace& ws, fw::Context<Workspace>& cx,
                                                                const fw::ClickEvent&, fw::Window& w) {
                     // This menu is a child of the button that opens it, so a click that travelled
                     // on would reach that button's toggle as well.
                     w.stop_propagation();
                     activate_tab(ws, cx, i);
                   }));
    row = i == ws.active ? std::move(row).bg(color(7)) : std::move(row).hover(fw::StyleRefinement{.background = color(5)});
    auto names = fw::div().flex_1().min_w_0().flex_row().items_center().gap(6).child(
        fw::div().text_size(12.5f).text_color(color(10)).flex_shrink_0().max_w(fw::Length::full()).child(
            ui::HighlightedLabel(e.name)));
    // A tab shows one text beside its name: the reason its folder can't be read, or else its
    // branch. Both operands are members of e, so the reference binds to one of them without a
    // copy.
    if (const std::optional<std::string>& beside = e.gone ? e.gone : e.branch)
      names = std::move(names).child(fw::div().text_size(11).text_color(color(12)).flex_shrink(10).min_w_0().child(
          ui::HighlightedLabel(*beside, {}, ui::Truncation::Middle)));
    row = std::move(row).child(std::move(names));
    if (auto hint = shortcut_hint(i))
      row = std::move(row).child(fw::div().flex_none().text_size(10).text_color(color(12)).child(std::string(*hint)));
    rows.push_back(std::move(row).into_element());
  }
  fw::WeakEntity<Workspace> weak = cx.weak_entity();
  auto menu = menu_box(fw::div().id("tab-menu-box").w_px(300).relative())
                  .on_mouse_down_out([weak](const fw::MouseDownEvent& e, fw::Window&, fw::App& app) {
                    weak.update(app, [&](Workspace& ws, fw::Context<Workspace>& cx) {
                      // The position is recorded when this press is what closed the menu. If the
                      // press was on the menu button, the click that follows compares against it
                      // and leaves the menu closed.
                      if (ws.tab_menu_open) {
                        ws.tab_menu_open = false;
                        ws.tab_menu_dismissed_at = e.position;
                      }
                      cx.notify();
                    });
                  })
                  .on_escape([weak](fw::Window&, fw::App& app) {
                    weak.update(app, [](Workspace& ws, fw::Context<Workspace>& cx) {
                      // Escape records no position: no click follows it, so the next click on the
                      // button should open the menu.
                      ws.tab_menu_open = false;
                      cx.notify();
                    });
                  })
                  .child(fw::div()
                             .id("tab-menu-list")
                             .max_h(fw::Length::px(420))
                             .overflow_y_scroll()
                             .track_scroll(ws.tab_menu_scroll)
                             .pt(4)
                             .pb(4)
                             .flex_col()
                             .children(std::move(rows)))
                  .child(ui::scrollbar(ws.tab_menu_scroll, ws.tab_menu_scrollbar, cx.entity_id()));
  // Placed 26 below the top of the menu button, which is its positioned parent. Anchoring at the
  // top right corner makes the wide box extend to the left, as the button sits at the right end of
  // the row.
  return fw::div()
      .absolute()
      .top_px(26)
      .right_px(0)
      .child(fw::deferred(fw::anchored().anchor(fw::Corner::TopRight).child(std::move(menu))).priority(1))
      .into_element();
}

}  // namespace

// Lays out the whole bar: a drag band, the row of tabs and buttons, another drag band, and the
// caption buttons to the right. It also carries out a pending scroll to the active tab and decides
// from the strip's last layout whether the list button is shown.
fw::AnyElement render_title_bar(Workspace& ws, fw::Window& window, fw::Context<Workspace>& cx) {
  const theme::Theme& t = theme::current();
  if (ws.scroll_to_active_tab) {
    // The bounds come from an earlier layout and have no width before the strip has first been
    // laid out. Scrolling then would have nothing to measure, so the flag stays set and another
    // frame is requested to try again.
    float width = ws.tab_strip_scroll.bounds().size.width;
    if (width > 0) {
      ws.tab_strip_scroll.scroll_to_item(ws.active);
      ws.scroll_to_active_tab = false;
    } else {
      window.request_animation_frame();
    }
  }
  // Above zero when the tabs are wider than the strip, so some are out of sight.
  const bool overflow = ws.tab_strip_scroll.max_offset().width > 0;
  fw::AnyElement title_row;
  // Without tabs there is no strip and there are no buttons: the row becomes one area to drag the
  // window by.
  if (ws.tabs.empty()) {
    title_row = fw::div().id("titlebar").h_px(26).flex_none().window_control_area(fw::WindowControlArea::Drag).into_element();
  } else {
    std::vector<fw::AnyElement> tabs;
    for (std::size_t i = 0; i < ws.tabs.size(); ++i) tabs.push_back(render_tab(ws, i, window, cx));
    auto strip = fw::div()
                     .id("tab-strip")
                     .min_w_0()
                     .h_full()
                     .flex_row()
                     .items_center()
                     .gap(2)
                     .overflow_x_scroll()
                     .track_scroll(ws.tab_strip_scroll)
                     .on_drop<DraggedTab>(ws_handler<DraggedTab>(cx, [](Workspace& ws, fw::Context<Workspace>& cx,
                                                                       const DraggedTab&, fw::Window&) {
                       // A drop in the 2-wide gaps between tabs lands on none of them, so the
                       // strip ends the drag as well. Otherwise the dragged tab would stay faded.
                       ws.dragged_tab = 0;
                       cx.notify();
                     }))
                     .children(std::move(tabs));
    // Stands outside the scrolling strip, so it stays in view however many tabs there are.
    auto add = ui::tooltip(ui::title_icon_button(t, "add-tab")
                               .child(fw::svg().path("icons/plus.svg").size_px(16).flex_none().color(color(11)))
                               .on_click(ws_handler<fw::ClickEvent>(cx, [](Workspace& ws, fw::Context<Workspace>& cx,
                                                                           const fw::ClickEvent&, fw::Window&) {
                                 prompt_open_repo(ws, cx);
                               })),
                           i18n::t("open-repo"), kOpenRepoHint);
    auto menu_button =
        ui::title_icon_button(t, "tab-menu")
            .child(fw::svg().path("icons/chevron-down.svg").size_px(16).flex_none().color(color(ws.tab_menu_open ? 10 : 11)))
            .on_click(ws_handler<fw::ClickEvent>(cx, [](Workspace& ws, fw::Context<Workspace>& cx, const fw::ClickEvent& e,
                                                        fw::Window&) {
              std::optional<fw::Point> r = ws.tab_menu_dismissed_at;
              // Cleared on each click, so a recorded position counts for one click at most and
              // can't block a later one at the same spot.
              ws.tab_menu_dismissed_at.reset();
              // Pressing the button while the menu is open first closes it through
              // on_mouse_down_out, which records, say, (900, 14). The click from that press has
              // the same down position, so the menu counts as just closed and stays shut; a bare
              // toggle would open it again. Both values come from one press, so exact comparison
              // works. A keyboard click has no such press and is left out.
              bool just_closed = r && !e.keyboard && r->x == e.down.position.x && r->y == e.down.position.y;
              ws.tab_menu_open = !ws.tab_menu_open && !just_closed;
              cx.notify();
            }));
    // `relative` makes the button the reference for the menu's absolute offsets.
    if (ws.tab_menu_open) menu_button = std::move(menu_button).bg(color(5)).relative().child(tab_list_menu(ws, cx));
    // The list is offered when the strip overflows; with every tab in view the button isn't shown.
    if (!overflow) menu_button = std::move(menu_button).invisible();
    menu_button = ui::tooltip(std::move(menu_button), i18n::t("tab-menu"));
    auto row = fw::div()
                   .id("titlebar")
                   .h_px(26)
                   .flex_none()
                   .w_full()
                   .flex_row()
                   .items_center()
                   .pl(10)
                   .pr(8)
                   .gap(4)
                   .bg(color(1))
                   .child(std::move(strip))
                   .child(std::move(add))
                   .child(fw::div().flex_1().min_w_0().h_full().window_control_area(fw::WindowControlArea::Drag))
                   .child(std::move(menu_button));
    // Built after the tabs, from the state a right click has set. The call may also clear that
    // state when the menu's tab no longer exists.
    if (ws.tab_context_menu) row = std::move(row).child(render_tab_context_menu(ws, cx));
    title_row = std::move(row).into_element();
  }
  // A lambda because an element is moved into the tree, so the band above and the band below have
  // to be separate ones.
  auto drag_band = [] { return fw::div().h_px(6).flex_none().window_control_area(fw::WindowControlArea::Drag); };
  // The heights add up: 6 + 26 + 6 = 38, so changing one means changing the others. The 48-wide
  // area before the caption buttons leaves room to drag the window even when tabs fill the row.
  // The line along the bottom is absolute and takes no height.
  return fw::div()
      .id("title-bar")
      .h_px(38)
      .flex_none()
      .flex_row()
      .relative()
      .bg(color(1))
      .child(fw::div()
                 .flex_1()
                 .min_w_0()
                 .flex_col()
                 .child(drag_band())
                 .child(fw::div()
                            .h_px(26)
                            .flex_none()
                            .flex_row()
                            .child(fw::div().flex_1().min_w_0().h_full().child(std::move(title_row)))
                            .child(fw::div().w_px(48).h_full().flex_none().window_control_area(fw::WindowControlArea::Drag)))
                 .child(drag_band()))
      .child(window_controls(window))
      .child(fw::div().absolute().bottom_px(0).left_px(0).w_full().h_px(1).bg(color(8)))
      .into_element();
}

namespace {

// The tab menu names the file manager of the system it runs on.
#if defined(__APPLE__)
constexpr const char* kRevealLabel = "tab-reveal-finder";
#elif defined(_WIN32)
constexpr const char* kRevealLabel = "tab-reveal-explorer";
#else
// Holds a message key, not the text: the menu's item helper passes it to i18n::t. Systems other
// than Apple's and Windows get this one.
constexpr const char* kRevealLabel = "tab-reveal-file-manager";
#endif

// Asks the file manager to show the folder; when it can't, the tab on
// screen says so, and why, in its flash line.
void reveal_folder(Workspace& ws, fw::Context<Workspace>& cx, const std::string& path) {
  // reveal_path is called right here; the coroutine merely waits for its outcome. It is detached
  // because nothing keeps the task, and it gets a weak handle since the Workspace may be gone by
  // the time the answer comes.
  cx.spawn([failure = ws.platform.reveal_path(path)](fw::WeakEntity<Workspace> weak,
                                                      fw::App& app) mutable -> fw::Task<void> {
      std::optional<std::string> why = co_await std::move(failure);
      // An empty result means the folder was shown, and nothing is reported.
      if (!why) co_return;
      weak.update(app, [&](Workspace& ws, fw::Context<Workspace>& cx) {
        // Tabs may have been closed or switched during the wait, so the active index is checked
        // and used as it is now. The message can thus appear in another tab than the one the menu
        // was opened on.
        if (ws.active >= ws.tabs.size()) return;
        ws.tabs[ws.active].update(cx.app(), [&](repo_view::RepoView& v, fw::Context<repo_view::RepoView>& tcx) {
          repo_view::set_flash(v, tcx, i18n::t("flash-reveal-failed", {{"reason", *why}}));
        });
      });
    }).detach();
}

}  // namespace

// Turns the stored tab id back into an index for this render and builds the menu at the recorded
// pointer position. Returns an empty element when no menu is open.
fw::AnyElement render_tab_context_menu(Workspace& ws, fw::Context<Workspace>& cx) {
  if (!ws.tab_context_menu) return fw::empty();
  auto found = tab_index(ws, ws.tab_context_menu->tab);
  if (!found) {
    // The menu's tab was closed meanwhile, so the stale state is dropped. No notify is needed, as
    // this render already draws no menu.
    ws.tab_context_menu.reset();
    return fw::empty();
  }
  const std::size_t i = *found;
  const TabContextMenu target = *ws.tab_context_menu;
  const theme::Theme& t = theme::current();
  const repo_view::RepoView& v = ws.tabs[i].read(cx.app());
  // Copied because the click handlers run after this render, when the reference v must no longer
  // be used.
  std::string path = v.repo.top.string();
  bool linked = v.is_linked_worktree;
  // A click on an enabled item: stops there, closes the menu, then acts.
  auto item = [&](const char* id, const char* label, std::optional<std::string_view> hint, bool enabled, auto effect) {
    fw::Div d = ui::tab_menu_item(t, id, i18n::t(label), hint, enabled);
    // A disabled item gets no handler, so clicking it neither acts nor closes the menu.
    if (!enabled) return d;
    return std::move(d).on_click(ws_handler<fw::ClickEvent>(cx, [effect](Workspace& ws, fw::Context<Workspace>& cx,
                                                                         const fw::ClickEvent&, fw::Window& w) mutable {
      w.stop_propagation();
      // `effect` is captured by value, as the item lambda and its references end with this render.
      // The menu is closed before the effect runs, so the effect may change the tabs without
      // leaving a menu for one that is gone.
      ws.tab_context_menu.reset();
      effect(ws, cx);
      cx.notify();
    }));
  };
  auto separator = [] { return fw::div().h_px(1).w_full().m_y(4).bg(color(8)); };
  fw::EntityId tab = target.tab;
  // Looks the index up at click time, as tabs may have moved or closed since the menu was drawn.
  // When the tab is gone the result is empty, and the closing items do nothing beyond closing the
  // menu.
  auto at = [tab](Workspace& ws) { return tab_index(ws, tab); };
  fw::WeakEntity<Workspace> weak = cx.weak_entity();
  auto menu = menu_box(fw::div().id("tab-context-menu").min_w(fw::Length::px(220)).pt(4).pb(4).flex_col())
                  .on_mouse_down_out([weak, anchor = target.anchor](const fw::MouseDownEvent&, fw::Window&, fw::App& app) {
                    weak.update(app, [&](Workspace& ws, fw::Context<Workspace>& cx) {
                      // A right press on another tab sets a new menu and is also a press outside
                      // this one. With this menu at (120, 20) and the new one at (300, 20), the
                      // anchors differ and the new menu is kept. Without the comparison the old
                      // menu's listener could close the one just opened.
                      if (ws.tab_context_menu && ws.tab_context_menu->anchor.x == anchor.x &&
                          ws.tab_context_menu->anchor.y == anchor.y) {
                        ws.tab_context_menu.reset();
                        cx.notify();
                      }
                    });
                  })
                  .on_escape([weak](fw::Window&, fw::App& app) {
                    weak.update(app, [](Workspace& ws, fw::Context<Workspace>& cx) {
                      ws.tab_context_menu.reset();
                      cx.notify();
                    });
                  })
                  .child(item("tab-close", "tab-close", i == ws.active ? std::optional<std::string_view>(kCloseTabHint) : std::nullopt,
                              true, [at](Workspace& ws, fw::Context<Workspace>& cx) {
                                if (auto k = at(ws)) close_tab(ws, cx, *k);
                              }))
                  .child(item("tab-close-others", "tab-close-others", std::nullopt, ws.tabs.size() >= 2,
                              [at](Workspace& ws, fw::Context<Workspace>& cx) {
                                if (auto k = at(ws)) close_other_tabs(ws, cx, *k);
                              }))
                  .child(item("tab-close-right", "tab-close-right", std::nullopt, i + 1 < ws.tabs.size(),
                              [at](Workspace& ws, fw::Context<Workspace>& cx) {
                                // Enabled when a tab follows this one: with three tabs, index 1
                                // gives 2 < 3, while index 2 gives 3 < 3 and is disabled. That is
                                // settled at render; the index to act on is looked up again here.
                                if (auto k = at(ws)) close_tabs_to_right(ws, cx, *k);
                              }))
                  .child(separator())
                  .child(item("tab-reveal", kRevealLabel, std::nullopt, true,
                              [path](Workspace& ws, fw::Context<Workspace>& cx) { reveal_folder(ws, cx, path); }))
                  .child(item("tab-copy-path", "tab-copy-path", std::nullopt, true,
                              [path](Workspace& ws, fw::Context<Workspace>& cx) {
                                ws.platform.write_to_clipboard(path);
                                // The confirmation goes to the tab on screen, where it can be
                                // seen, not to the one that was right-clicked. The path is copied
                                // to the clipboard even if there is no valid active tab.
                                if (ws.active < ws.tabs.size())
                                  ws.tabs[ws.active].update(cx.app(), [](repo_view::RepoView& v,
                                                                         fw::Context<repo_view::RepoView>& tcx) {
                                    repo_view::set_flash(v, tcx, i18n::t("flash-copied-repo-path"));
                                  });
                              }));
  // Removal is offered for linked worktrees; a tab on the repository's main folder has neither
  // this item nor its separator.
  if (linked)
    menu = std::move(menu).child(separator()).child(item("tab-remove-worktree", "tab-remove-worktree", std::nullopt, true,
                                                         [tab](Workspace& ws, fw::Context<Workspace>& cx) {
                                                           // Takes the tab's id directly, so unlike the closing
                                                           // items it needs no index lookup here.
                                                           remove_worktree(ws, cx, tab);
                                                         }));
  return fw::deferred(fw::anchored().position(target.anchor).child(std::move(menu))).priority(1).into_element();
}

}  // namespace workspace
