#pragma once
// The comment composer's life on the diff view: opening it for a new comment
// or a reply (or only focusing it again), submitting its text once, closing
// it, and keeping the new comment's placeholder card in the comment list.
// Also the listeners the cards bind: Reply, and the composer's two buttons.
// Everything runs on the UI thread.

#include <optional>

#include "diff_view/comments/comment_card.h"
#include "diff_view/comments/composer_view.h"
#include "diff_view/diff_view.h"

namespace diff_view::comments {

// Opens the composer for a Reply or New draft, or only moves the focus to it
// when it is open for the same target already (the typed text stays).
void open_composer(DiffView& v, ComposerDraft draft, fw::Window& window, Cx& cx);

// Emits SubmitComment with the trimmed text and the draft, once: nothing for
// blank text, none open, or a submission in flight.
void submit_composer(DiffView& v, Cx& cx);

// Closes the composer and drops its text; nothing when none is open.
void cancel_composer(DiffView& v, Cx& cx);

// The tab's follow-up of a SubmitComment for `target`: when the composer
// still has that target, success closes it as cancel does and failure makes
// it submittable again (the text stays). Otherwise nothing.
void submit_finished(DiffView& v, Cx& cx, const ComposerDraft& target, bool success);

// The comment list rebuilt around the current draft, then the rows. Neither
// notifies nor emits.
void refresh_draft(DiffView& v);

// The open composer as the cards show it, with its buttons bound to `view`.
std::optional<ComposerView> composer_view(const DiffView& v, const fw::WeakEntity<DiffView>& view);

// The Reply link's listener: the composer on a reply to that comment.
IdHandler reply_handler(const fw::WeakEntity<DiffView>& view);

// The placeholder texts of the composer's input.
std::string placeholder_for(const ComposerDraft& draft);

}  // namespace diff_view::comments
