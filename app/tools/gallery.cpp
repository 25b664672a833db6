// vantrel-gallery: renders the UI toolkit's pieces in each palette offscreen
// to PNG files, at scale 1 and 2: gallery-dark@1x.png ... gallery-high-contrast@2x.png.
//
// Usage: vantrel-gallery [out-dir]

#include <QByteArray>
#include <QImage>
#include <cstdio>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "framework/app.h"
#include "framework/div.h"
#include "framework/platform_services.h"
#include "framework/screenshot.h"
#include "framework/svg.h"
#include "framework/window.h"
#include "text_input/text_input.h"
#include "theme/theme.h"
#include "ui/builders.h"
#include "ui/color.h"
#include "ui/label.h"
#include "ui/scrollbar.h"
#include "ui/shared.h"
#include "ui/texts.h"
#include "ui/tooltip.h"

using namespace fw;

namespace {

// Lays out the toolkit's widgets in one view and saves that view as a picture per palette and
// scale. Gallery holds what has to outlive a single render(): scroll handles, scrollbar states,
// and the tooltips and text inputs that main() creates in the view's context before the first
// frame. render() takes its colours from the current palette, so main() sets the palette before
// each picture is drawn. Where a widget would react to a pointer it gets a fixed state instead,
// such as a thumb marked as dragged or a chosen tab, and a handler that does nothing.
struct Gallery {
  // One handle per scroll area. scroll_area() gives the same handle to the scrolled rows and to
  // their scrollbar, which is how the thumb can follow the rows; one handle for both areas would
  // tie their positions together.
  ScrollHandle scroll, hot_scroll;
  // Created with the view, so render() can dereference both states without a null check. render()
  // passes copies of the pointers on, and the view's own references keep the states alive from one
  // frame to the next.
  std::shared_ptr<ui::ScrollbarState> bar = std::make_shared<ui::ScrollbarState>();
  std::shared_ptr<ui::ScrollbarState> hot_bar = std::make_shared<ui::ScrollbarState>();
  // Empty until main() fills them, since making an entity takes a context that field initialisers
  // don't have. render() uses the tooltips and the three inputs unchecked, so a Gallery has to be
  // complete before it is drawn.
  Entity<ui::Tooltip> tip, tip_hint;
  Entity<text_input::TextInput> single, empty, multi;
  // Indexes of the selected tabs. Each tab is built with its own index, 0 to 2, next to this
  // value, so pane 0 means Files and filter 1 means Done.
  std::size_t pane = 0, filter = 1;

  // Takes the title and a finished element by value and moves both into the new column, so the
  // caller gives up the body it passes.
  AnyElement section(const theme::Theme& t, std::string title, AnyElement body) {
    return div()
        .flex_col()
        .gap(6)
        .child(div().text_size(11).text_color(ui::hsla(t.text_faint)).child(std::move(title)))
        .child(std::move(body))
        .into_element();
  }

  // The box is 100 high and holds 40 rows of 20, 800 in all, so about 700 overflow and there is
  // something to scroll. The scrollbar is a child of the outer box, next to the scrolled div
  // rather than inside it, so it stays put while the rows move.
  AnyElement scroll_area(const theme::Theme& t, const ScrollHandle& handle, std::shared_ptr<ui::ScrollbarState> state,
                         EntityId owner) {
    std::vector<AnyElement> rows;
    // flex_shrink_0 holds each row at 20. In a flex column, children that overflow may be squeezed
    // to fit, and 40 rows squeezed into the box would leave nothing to scroll.
    for (int i = 0; i < 40; ++i)
      rows.push_back(div().h_px(20).flex_shrink_0().p_x(8).child("row " + std::to_string(i)).into_element());
    return div()
        .relative()
        .w_px(140)
        .h_px(100)
        .border(1)
        .border_color(ui::hsla(t.border_color))
        .child(div().id(ElementId("rows", owner)).size_full().flex_col().overflow_y_scroll().track_scroll(handle).children(
            std::move(rows)))
        .child(ui::scrollbar(handle, std::move(state), owner))
        .into_element();
  }

  // Runs again for each frame, so its writes to the scrollbar states have to bear repeating:
  // shown_at is set when it is still empty and then kept, while dragging is simply set to true
  // again.
  AnyElement render(Window&, Context<Gallery>& cx) {
    const theme::Theme& t = theme::current();
    // Names this view as the owner of both scroll areas; scroll_area() builds the id of the rows
    // from it and hands it to the scrollbar.
    const EntityId me = cx.entity_id();
    // Show both thumbs: one resting, one as while hovered or dragged.
    if (!bar->fade.shown_at) bar->fade.shown_at = Clock::now();
    // No pointer drags anything in an offscreen run, so the flag is set by hand. The other state's
    // flag is left alone, which gives the resting thumb.
    hot_bar->dragging = true;
    // The tab and choice builders are given a handler that takes this view, an index, the window
    // and the context. With an empty body, pane and filter keep their initial values.
    auto noop = [](Gallery&, std::size_t, Window&, Context<Gallery>&) {};
    // The fixed width of 150 is what makes truncation matter: the same 32-character path is tried
    // with End, Middle and Start, while the four letters of "fits" leave room to spare.
    auto label_box = [&](std::string text, std::vector<ui::Highlight> h, ui::Truncation tr) {
      return div()
          .w_px(150)
          .p_x(4)
          .border(1)
          .border_color(ui::hsla(t.border_color))
          .child(ui::HighlightedLabel(std::move(text), std::move(h), tr))
          .into_element();
    };
    // Offsets count from 0, so {4, 7} begins at the a of "app", after the four characters of
    // "src/". The second label's {4, 30} runs across the middle of the path into its extension, so
    // the highlight meets the cut that Truncation::Middle makes.
    HighlightStyle accent{.color = ui::hsla(t.accent_color), .font_weight = FontWeight::Bold};

    // Several sample values sit at an edge. format_date() gets 1'709'647'402, which is 2024-03-05
    // 14:03:22 UTC, and format_git_date() the same wall time at +0200, an instant two hours
    // earlier. relative_time() gets a fixed present with ages of 300 seconds, or five minutes, and
    // three days. format_thousands() gets the largest unsigned 64-bit value. The control character
    // text is split before "desrever" because a hex escape takes in all the hex digits that
    // follow, so the d and e would otherwise become part of the escape.
    return div()
        .size_full()
        .flex_col()
        .gap(14)
        .p(16)
        .bg(ui::hsla(t.background))
        .text_color(ui::hsla(t.text_color))
        .text_size(13)
        .child(div().flex_row().gap(24).items_start()
                   .child(section(t, "tooltips", div().flex_row().gap(12).items_start()
                                                     .child(make_view(tip).into_element())
                                                     .child(make_view(tip_hint).into_element())
                                                     .into_element()))
                   .child(section(t, "scrollbars", div().flex_row().gap(12)
                                                       .child(scroll_area(t, scroll, bar, me))
                                                       .child(scroll_area(t, hot_scroll, hot_bar, me))
                                                       .into_element()))
                   .child(section(t, "labels", div().flex_col().gap(4)
                                                   .child(label_box("src/app/ui/highlighted_label.cpp", {{{4, 7}, accent}}, ui::Truncation::End))
                                                   .child(label_box("src/app/ui/highlighted_label.cpp", {{{4, 30}, accent}}, ui::Truncation::Middle))
                                                   .child(label_box("src/app/ui/highlighted_label.cpp", {}, ui::Truncation::Start))
                                                   .child(label_box("fits", {{{0, 2}, accent}}, ui::Truncation::End))
                                                   .into_element())))
        .child(section(t, "menu items, buttons",
                       div().flex_row().gap(16).items_start()
                           .child(div().w_px(220).flex_col().p_y(4).rounded(8).border(1)
                                      .border_color(ui::hsla(t.control_border)).bg(ui::hsla(t.elevated_background))
                                      .child(ui::sync_menu_item(t, "sync-fetch", "Fetch", "Ctrl+Shift+T", true))
                                      .child(ui::sync_menu_item(t, "sync-pull", "Pull", "Ctrl+Shift+P", false))
                                      .child(ui::tab_menu_item(t, "tab-close", "Close", "\xE2\x8C\x98W", true))
                                      .child(ui::tab_menu_item(t, "tab-reveal", "Show in file manager", std::nullopt, true))
                                      .child(ui::file_menu_item(t, "file-menu-history", "File History"))
                                      .child(ui::conflict_choice_button(t, "resolve-ours", "Keep ours", 0, false, cx, noop))
                                      .child(ui::conflict_choice_button(t, "resolve-redo", "Restore the conflict markers", 2, true, cx, noop)))
                           .child(div().flex_col().gap(8)
                                      .child(div().flex_row().gap(6).items_center()
                                                 .child(ui::stash_button(t, "stash-restore", 0, "Restore", false))
                                                 .child(ui::stash_button(t, "stash-discard", 0, "Discard", true))
                                                 .child(ui::picker_row_action(t, "branch-compare", 0, "Compare", "Compare with the base", "Ctrl+Enter"))
                                                 .child(ui::worktree_choice_button(t, "worktree-choose", "Choose\xE2\x80\xA6")))
                                      .child(div().flex_row().gap(6).items_center()
                                                 .child(ui::picker_badge("current", ui::hsla(t.added_color)))
                                                 .child(ui::picker_badge("worktree", ui::hsla(t.minor_color)))
                                                 .child(ui::button_base(t, "undo-commit", 0).text_color(ui::hsla(t.text_color)).child("Undo last commit")))
                                      .child(div().flex_row().gap(8).items_center()
                                                 .child(ui::commit_failure_button(t, "commit-no-hooks", "Commit without hooks", true))
                                                 .child(ui::commit_failure_button(t, "commit-failure-close", "Close", false)))
                                      .child(div().flex_row().gap(12).items_center()
                                                 .child(ui::checkbox(t, "amend", "Amend", true, true, "tip"))
                                                 .child(ui::checkbox(t, "no-verify", "Skip hooks", false, true, "tip"))
                                                 .child(ui::checkbox(t, "disabled", "Disabled", true, false, "tip"))))
                           .child(div().flex_col().gap(8)
                                      .child(div().flex_row().h_px(30).border_b(1).border_color(ui::hsla(t.border_color))
                                                 .child(ui::pane_tab(t, "pane-files", "Files", true, 1234, 0, pane, cx, noop))
                                                 .child(ui::pane_tab(t, "pane-comments", "Comments", true, 0, 1, pane, cx, noop))
                                                 .child(ui::pane_tab(t, "pane-history", "History", false, 7, 2, pane, cx, noop)))
                                      .child(div().flex_row().gap(2).p(2).rounded(6).bg(ui::hsla(t.panel_background)).self_start()
                                                 .child(ui::comment_filter_tab(t, "comments-open", "Open 3", 0, filter, cx, noop))
                                                 .child(ui::comment_filter_tab(t, "comments-done", "Done 1", 1, filter, cx, noop))
                                                 .child(ui::comment_filter_tab(t, "comments-all", "All", 2, filter, cx, noop))
                                                 .child(ui::branch_scope_toggle(t, "one-branch", "Branch", false)))
                                      .child(div().flex_row().items_center().gap(2).text_size(13)
                                                 .child(ui::scope_word(t, "main"))
                                                 .child(ui::scope_word(t, "vs"))
                                                 .child(ui::scope_word(t, "\xC2\xB7"))
                                                 .child(ui::scope_word(t, "\xE2\x80\xBA"))))
                           .into_element()))
        .child(section(t, "rail, title bar, caption buttons",
                       div().flex_row().gap(8).items_center().h_px(32).bg(ui::hsla(t.panel_background))
                           .child(ui::rail_button(t, "rail-open").w_px(30).justify_center().text_color(ui::hsla(t.text_muted)).child("+"))
                           .child(ui::rail_button(t, "rail-settings").w_px(30).justify_center()
                                      .child(svg().path("icons/settings.svg").size_px(14)))
                           .child(ui::title_icon_button(t, "add-tab").child(svg().path("icons/plus.svg").size_px(12)))
                           .child(div().flex_1())
                           .child(ui::window_control_button(t, "window-minimize", WindowControlArea::Minimize, "icons/window-minimize.svg", "Minimize"))
                           .child(ui::window_control_button(t, "window-maximize", WindowControlArea::Maximize, "icons/window-maximize.svg", "Maximize"))
                           .child(ui::window_control_button(t, "window-close", WindowControlArea::Close, "icons/window-close.svg", "Close window"))
                           .into_element()))
        .child(div().flex_row().gap(24).items_start()
                   .child(section(t, "refs, chips, code, status letters",
                                  div().flex_col().gap(6)
                                      .child(div().flex_row().gap(4).items_center()
                                                 .child(ui::ref_badge({"main", std::nullopt, 0}, ui::hsla(t.accent_color), false))
                                                 .child(ui::ref_badge({"origin/main", std::string("abc1234"), 1}, ui::hsla(t.accent_color), false))
                                                 .child(ui::ref_badge({"v1.2.0", std::nullopt, 2}, ui::hsla(t.accent_color), false))
                                                 .child(ui::ref_badge({"feature/a-very-long-branch-name-for-review", std::nullopt, 3}, ui::hsla(t.minor_color), true))
                                                 .child(ui::chip("3 files")))
                                      .child(div().child(ui::inline_code_text("Call `ui::chip` here, not `fmt`.", ui::hsla(t.text_color))))
                                      .child(div().flex_row().gap(8).font_family(std::string(assets::MONO_FAMILY))
                                                 .child(div().text_color(ui::hsla(theme::status_letter_color("A"))).child("A"))
                                                 .child(div().text_color(ui::hsla(theme::status_letter_color("D"))).child("D"))
                                                 .child(div().text_color(ui::hsla(theme::status_letter_color("R"))).child("R"))
                                                 .child(div().text_color(ui::hsla(theme::status_letter_color("!"))).child("!"))
                                                 .child(div().text_color(ui::hsla(theme::status_letter_color("M"))).child("M")))
                                      .child(div().child(ui::visible_control_chars("tab\there\r\nnul\x01 \xE2\x80\xAE" "desrever")))
                                      .into_element()))
                   .child(section(t, "text inputs",
                                  div().w_px(260).flex_col().gap(6)
                                      .child(ui::input_frame(t, single))
                                      .child(ui::input_frame(t, empty))
                                      .child(ui::input_frame(t, multi))
                                      .into_element())))
        .child(section(t, "texts",
                                  div().flex_col().gap(3)
                                      .child(ui::relative_time(1'700'000'000, 1'700'000'000 - 300, true))
                                      .child(ui::relative_time(1'700'000'000, 1'700'000'000 - 3 * 86'400, false))
                                      .child(ui::format_date(1'709'647'402, true))
                                      .child(ui::format_git_date("2024-03-05 14:03:22 +0200"))
                                      .child(ui::file_count_label(3))
                                      .child(ui::format_thousands(18'446'744'073'709'551'615ull))
                                      .into_element()))
        .into_element();
  }
};

// The numbers are those main() passes to theme::set_current(). Anything but 0 and 1 is called
// high-contrast, so a fourth palette without a name of its own would overwrite that palette's
// pictures.
const char* palette_name(std::uint8_t i) { return i == 0 ? "dark" : i == 1 ? "light" : "high-contrast"; }

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : ".";
  // Has to come before App, because Qt chooses its platform plugin when the application object is
  // constructed. A platform already set in the environment is kept, so the tool can still be run
  // on another one.
  if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  App app(argc, argv);
  // Needed before the first picture, since render() names its icons by asset path, such as
  // icons/plus.svg.
  app.set_asset_source(std::make_shared<assets::Assets>());
  // The fonts the app adds at launch, and the UI font the system gives, as
  // the app has them: the pictures show what the app shows.
  if (auto fonts = add_fonts(assets::fonts()); !fonts)
    std::fprintf(stderr, "vantrel-gallery: %s\n", fonts.error().to_string().c_str());

  // Counts failed saves alone. If the fonts cannot be added, the message is printed and the
  // pictures are still drawn, with no effect on the exit code.
  int failures = 0;
  for (std::uint8_t palette = 0; palette < 3; ++palette) {
    // The palette is global and render() reads it through theme::current(), so it has to be set
    // before render_view() is called.
    theme::set_current(palette);
    for (float scale : {1.0f, 2.0f}) {
      QImage image = render_view(app, {.size = {1000, 800}, .scale = scale, .frames = 2}, [](Window&, App& a) {
        // Each picture gets its own Gallery, so scroll positions, the thumb's shown_at time and
        // the inputs start afresh instead of carrying over from the previous scale or palette.
        return make_view(a.new_entity<Gallery>([](Context<Gallery>& cx) {
          Gallery g;
          g.tip = cx.new_entity<ui::Tooltip>([](Context<ui::Tooltip>&) {
            return ui::Tooltip{std::make_shared<const std::string>("Open repository"), std::nullopt};
          });
          g.tip_hint = cx.new_entity<ui::Tooltip>([](Context<ui::Tooltip>&) {
            // The bytes E2 8C 98 are U+2318 in UTF-8. W is not a hex digit, so the last escape
            // ends there and the literal needs no split.
            return ui::Tooltip{std::make_shared<const std::string>("Close"), "\xE2\x8C\x98W"};
          });
          g.single = cx.new_entity<text_input::TextInput>([](Context<text_input::TextInput>&) {
            text_input::TextInput in("Summary");
            // C3 A9 is one accented letter in UTF-8, so this text has one byte more than it has
            // characters.
            in.buffer = "Fix the caf\xC3\xA9 menu";
            return in;
          });
          // No buffer is set, so this input is left with its placeholder to show, unlike the one
          // above.
          g.empty = cx.new_entity<text_input::TextInput>(
              [](Context<text_input::TextInput>&) { return text_input::TextInput("Folder for the new worktree"); });
          g.multi = cx.new_entity<text_input::TextInput>([](Context<text_input::TextInput>&) {
            auto in = text_input::TextInput::multi_line("Description", 3, 12);
            // At 75 characters this is too long for one row of the 260-wide column render() puts
            // it in, so the picture shows wrapped text.
            in.buffer = "A multi-line input wraps its rows at the frame's width and grows with them.";
            return in;
          });
          return g;
        }));
      });
      std::string path = dir + "/gallery-" + palette_name(palette) + "@" + std::to_string(int(scale)) + "x.png";
      // A failed save is reported and counted, and the loop goes on to the next picture. Paths go
      // to standard output and errors to standard error, so a script can read the list of written
      // files.
      if (auto r = save_png(image, path); !r) {
        std::fprintf(stderr, "vantrel-gallery: %s\n", r.error().to_string().c_str());
        ++failures;
      } else {
        std::printf("%s\n", path.c_str());
      }
    }
  }
  // The loop leaves the global palette at its last value, 2, so it is put back to Dark before
  // leaving.
  theme::set_current(theme::Dark);
  // One failed picture out of the six is enough for exit code 1, even though the others were
  // written.
  return failures == 0 ? 0 : 1;
}
