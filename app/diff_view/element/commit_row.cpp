// The commit card that heads the diff of one commit: built from the tab's
// card record with the view's fold state and signature check.

#include "diff_view/cards/commit_card.h"
#include "diff_view/element/element.h"
#include "framework/platform_services.h"
#include "i18n/i18n.h"
#include "repo_view/repo_view.h"

namespace diff_view::element {

namespace {

// The card's input with the lists it refers to.
struct CommitInput {
  std::vector<cards::CommitParent> parents;
  std::vector<ui::Ref> refs;
  std::vector<git::TagDetails> tags;
  // Optional because it can be built only once the lists above are complete.
  std::optional<cards::CommitCardInput> input;
};

// Needs a commit in the view and an empty `out`, since the lists are appended to. It fills in
// place so that the input keeps referring to the lists beside it.
void fill(CommitInput& out, const DiffView& v, const fw::WeakEntity<DiffView>& view, unsigned tab_width) {
  const repo_view::CommitCard& c = *v.commit;
  for (const auto& p : c.parents) out.parents.push_back({p.id, p.subject});
  for (const auto& r : c.refs)
    out.refs.push_back({r.name ? *r.name : std::string(), r.upstream ? std::optional<std::string>(*r.upstream)
                                                                    : std::nullopt,
                        r.kind});
  if (v.commit_tags)
    for (const auto& t : *v.commit_tags) out.tags.push_back(t.details);
  // Comes after the last push_back: growing a list later could move the elements the input refers
  // to.
  out.input.emplace(cards::CommitCardInput{c.details, out.parents, out.refs, out.tags});
  cards::CommitCardInput& in = *out.input;
  in.expanded = v.message_expanded;
  // Points into the view, so it is valid only while the stored result stays put; null until a
  // check has finished with a result.
  in.signature = v.signature.checked && v.signature.result ? &*v.signature.result : nullptr;
  in.tab_width = tab_width;
  in.now = cards::unix_now();
  // A copy for the handler, which runs on a later click when the view may show another commit.
  const std::string id = c.details.id;
  in.copy_id = [view, id](fw::Window&, fw::App& app) {
    fw::write_to_clipboard(id);
    view.update(app, [&](DiffView&, Cx& cx) {
      cx.emit(DiffViewEvent{DiffViewEvent::Flash{model::SharedText(i18n::t("status-copied", {{"what", id}}))}});
    });
  };
  in.toggle_message = [view](fw::Window&, fw::App& app) {
    view.update(app, [&](DiffView& v, Cx& cx) {
      v.message_expanded = !v.message_expanded;
      // Makes the next prepaint measure again and rebuild the rows; otherwise the card would be
      // drawn in a row of its old height.
      v.rows_width.reset();
      cx.notify();
    });
  };
  in.open_parent = [view](const std::string& parent, fw::Window&, fw::App& app) {
    view.update(app, [&](DiffView&, Cx& cx) { cx.emit(DiffViewEvent{DiffViewEvent::SelectCommit{parent}}); });
  };
}

}  // namespace

std::optional<fw::AnyElement> commit_card_row(const DiffView& v, const fw::WeakEntity<DiffView>& view, float width,
                                              unsigned tab_width) {
  if (!v.commit) return std::nullopt;
  CommitInput in;
  fill(in, v, view, tab_width);
  return cards::commit_card(*in.input, width);
}

// Uses the same input as the drawn card, so the row height fits it. Without a commit the heights
// keep their defaults.
CommitHeights measure_commit(const DiffView& v, const fw::WeakEntity<DiffView>& view, float width, unsigned tab_width,
                             fw::Window& window, fw::App& app) {
  if (!v.commit) return {};
  CommitInput in;
  fill(in, v, view, tab_width);
  CommitHeights h;
  h.card = cards::commit_card_height(*in.input, width, window, app);
  // Prepaint compares this with the scroll offset to tell whether the message still shows. The
  // clamp keeps the text width from going negative: a width of 30 gives 0, not -10.
  h.message = cards::commit_message_height(v.commit->details, in.refs, std::max(0.0f, width - 40), window, app) + 16;
  return h;
}

}  // namespace diff_view::element
