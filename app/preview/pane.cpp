/*
 * Turns a picture's cached state into elements. preview_pane takes the state once, from the shared
 * cache or, without a repository, as a local failure, and uses that one value for the box's id,
 * its content and the caption, so the three agree within a pass. A cache miss queues a load and
 * shows as loading, and a later pass finds the result.
 */
#include "preview/pane.h"

#include <fmt/format.h>

#include "framework/div.h"
#include "framework/image.h"
#include "framework/text_element.h"
#include "i18n/i18n.h"
#include "ui/color.h"

namespace preview {

std::string caption_text(const std::optional<std::string>& label, const std::optional<std::string>& size_text,
                         const PreviewState& state) {
  std::vector<std::string> parts;
  if (label) parts.push_back(*label);
  if (size_text) parts.push_back(*size_text);
  if (const auto* r = state.ready()) parts.push_back(fmt::format("{}\u00d7{}", r->width, r->height));
  std::string out;
  // Joining only the parts that exist leaves no stray separator: "Before", no size and a ready 640
  // by 480 picture give "Before · 640×480".
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? " \u00b7 " : "") + parts[i];
  return out;
}

fw::AnyElement preview_pane(const PreviewPaneContext& cx, const std::optional<PreviewSide>& side,
                            const std::optional<std::string>& label, const std::optional<std::string>& size_text,
                            int pane) {
  // A missing side still takes up its width, which keeps the other side in its own column.
  if (!side) return fw::div().w_px(cx.pane_width).flex_none();
  const theme::Theme& th = cx.palette ? *cx.palette : theme::current();
  PreviewState state;
  if (!cx.repo) {
    state.v = PreviewState::Failed{std::make_shared<const std::string>(i18n::t("preview-none"))};
  } else {
    // The lambda runs only on a miss, and before show returns, so capturing by reference is
    // enough.
    state = Previews::global(*cx.app).show(side->key, [&] {
      return PreviewRequest{side->known_size, side->key, side->source, cx.repo, cx.svg};
    });
  }
  const fw::Hsla faint = ui::hsla(th.text_faint);
  fw::Div box = fw::div()
                    .w_full()
                    .h_px(PICTURE_BOX_HEIGHT)
                    .flex()
                    .items_center()
                    .justify_center()
                    .overflow_hidden()
                    .border(1)
                    .border_color(ui::hsla(th.border_color))
                    .rounded(4)
                    .bg(ui::hsla(th.card_background))
                    .text_size(12);
  // File 3 gets 6 for its old side and 7 for its new one, so no two boxes of a diff share an
  // index.
  const std::uint64_t box_index = cx.file_index * 2 + std::uint64_t(pane == 1);
  const char* shows = state.ready() ? "preview-picture" : state.is_loading() ? "preview-loading" : "preview-reason";
  std::move(box).id(fw::ElementId(shows, box_index));
  if (const auto* r = state.ready()) {
    std::move(box).child(fw::img(r->image).object_fit(fw::ObjectFit::ScaleDown).size_full());
  } else if (state.is_loading()) {
    std::move(box).child(fw::div().text_color(faint).child(fw::text(i18n::t("loading"))));
  } else {
    // Neither ready nor loading leaves Failed, so failed() is not null here.
    std::move(box).child(fw::div().p_x(12).text_color(faint).child(fw::text(*state.failed()->text)));
  }
  return fw::div()
      .w_px(cx.pane_width)
      .flex_none()
      .flex()
      .flex_col()
      .pt(12)
      .p_x(16)
      .pb(0)
      .gap(8)
      .child(std::move(box))
      .child(fw::div().text_size(11.5f).text_color(ui::hsla(th.text_muted)).child(fw::text(caption_text(label, size_text, state))));
}

}  // namespace preview
