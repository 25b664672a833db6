#pragma once
// The diff pane of one repository tab: the loaded diff model and the placed
// comments, the row table built from them, the layout and font in effect,
// folded files and revealed context, the scroll position with a pending
// smooth-scroll target, the commit heading the diff, the line selection, the
// comment composer, and the caches the diff element fills while it lays out
// and paints.
//
// The view talks to its tab only through DiffViewEvent. Everything here runs
// on the UI thread. What it shares with the element and the tab (model,
// comments, rows, path sets, tag list, commit card) is immutable and shared;
// every change replaces it whole.
//
// Scrolling is target based: the scroll operations set `scroll_target`
// (clamped to [0, scroll limit]) and the element eases `scroll_y` toward it;
// restoring a reading position, a wheel turn and a scrollbar drag set
// `scroll_y` directly and drop the target. Positions are doubles, so a long
// diff neither loses pixels nor keeps a smooth scroll from settling.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "diff_view/input/selection_types.h"
#include "diff_view/line_paint/line_layout.h"
#include "diff_view/rows/rows.h"
#include "diff_view/staging/staging_types.h"
#include "framework/app.h"
#include "framework/element.h"
#include "framework/focus.h"
#include "framework/layout.h"
#include "framework/timer.h"
#include "git/commits.h"
#include "model/file_model.h"
#include "model/placement.h"
#include "model/review_load.h"
#include "state/settings.h"
#include "stage/requests.h"
#include "ui/scrollbar.h"

namespace fw {
class Window;
}
namespace text_input {
class TextInput;
}
namespace repo_view {
struct CommitCard;
struct TagEntry;
}  // namespace repo_view

namespace diff_view {

struct GutterGlyphCache;
namespace element {
class LineLayoutCache;
}

using DiffModelPtr = std::shared_ptr<const model::DiffModel>;
using CommentList = std::vector<model::PlacedComment>;
using CommentListPtr = std::shared_ptr<const CommentList>;
using PathSet = std::set<std::string, std::less<>>;
using PathSetPtr = std::shared_ptr<const PathSet>;

// The position the reader was at: a file, a line number on one side, and the
// row's offset from the top of the viewport. The file is the copy of the path
// the reader was in (its key: the staged or the unstaged copy, one version of
// a file's history); when that copy is gone the path's first entry stands in.
struct ReadingAnchor {
  static constexpr std::uint8_t OLD = 0, NEW = 1, HEADER = 2;
  model::SharedText path;
  std::uint32_t line = 0;  // line number on `side`; 0 for a file header
  std::uint8_t side = HEADER;
  double dy = 0;  // the anchored row's top minus scroll_y
  model::SharedText key;  // the file's key; empty: the path's first entry
  friend bool operator==(const ReadingAnchor&, const ReadingAnchor&) = default;
};

// A comment or a file being scrolled to.
struct RevealTarget {
  struct File {
    model::SharedText path;
    // `path` holds the file's key, which names one entry of a model that
    // lists a path more than once (staged and unstaged, or the versions of a
    // file's history); a path names its first entry.
    bool by_key = false;
    friend bool operator==(const File&, const File&) = default;
  };
  struct Comment {
    std::string id;
    friend bool operator==(const Comment&, const Comment&) = default;
  };
  std::variant<File, Comment> value;
  static RevealTarget file(std::string_view path) { return {File{model::SharedText(std::string(path))}}; }
  static RevealTarget file_key(std::string_view key) { return {File{model::SharedText(std::string(key)), true}}; }
  static RevealTarget comment(std::string id) { return {Comment{std::move(id)}}; }
  friend bool operator==(const RevealTarget&, const RevealTarget&) = default;
};

// A context expansion waiting for its file's whole text: the hidden old-side
// lines [start, end) that were asked for, and the gap row's offset from the
// top of the viewport at the time, in the file of that key (FileModel::key).
struct PendingGap {
  model::SharedText key;
  std::uint32_t start = 0, end = 0;
  double dy = 0;
  friend bool operator==(const PendingGap&, const PendingGap&) = default;
};

// Revealed context of one file: sorted half-open old-side line ranges that
// never overlap or touch, and whole-file mode.
struct FileExpansion {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
  bool whole = false;
  friend bool operator==(const FileExpansion&, const FileExpansion&) = default;
};

// How much of a gap an expand control reveals.
enum class ExpandMode : std::uint8_t {
  Above = 0,  // the last 20 lines, just above the next hunk
  Below = 1,  // the first 20 lines, just below the previous hunk
  Both = 2,   // 20 lines at each end
  All = 3,    // the whole gap
};
inline constexpr std::uint32_t EXPAND_STEP = 20;

// The signature check of the shown commit: not checked yet, or git's answer
// (none: the commit is not signed).
struct SignatureState {
  bool checked = false;
  std::optional<git::CommitSignature> result;
  static SignatureState unchecked() { return {}; }
  static SignatureState of(std::optional<git::CommitSignature> r) { return {true, std::move(r)}; }
};

// The target of the comment composer.
struct ComposerDraft {
  struct Reply {
    std::string id;
    friend bool operator==(const Reply&, const Reply&) = default;
  };
  struct New {
    std::string path;
    bool old_side = false;
    std::uint32_t line = 0, end_line = 0;  // inclusive, numbers of the chosen side
    // The diff the lines were chosen in: in the uncommitted changes a file's
    // staged and unstaged copies number their index side by the index.
    model::DiffSource source = model::DiffSource::none();
    friend bool operator==(const New&, const New&) = default;
  };
  std::variant<std::monostate, Reply, New> target;
  // Both Reply with one id, or both New with the same file, copy, lines and side.
  bool same_target(const ComposerDraft& o) const { return target.index() != 0 && target == o.target; }
};

// The open comment composer.
struct Composer {
  ComposerDraft draft;
  fw::AnyEntity input;  // the composer's text_input::TextInput
  fw::Subscription input_subscription;
  bool submitting = false;
  // A New draft's lines and up to 3 shown lines on each side, as the diff
  // showed them when the composer opened: when the file changes under the
  // draft, its lines are found again by them.
  std::optional<review::Anchor> anchor;
};

// Resolve 0, Dismiss 1, Reopen 2, Apply 3.
enum class CommentAction : std::uint8_t { Resolve = 0, Dismiss = 1, Reopen = 2, Apply = 3 };

// What the diff view asks of its tab.
struct DiffViewEvent {
  struct CommentAction {
    std::string id;
    ::diff_view::CommentAction action = ::diff_view::CommentAction::Resolve;
  };
  struct SubmitComment {
    std::string body;
    ComposerDraft target;
  };
  struct Flash {
    model::SharedText text;
  };
  struct CurrentFileChanged {
    std::optional<std::uint64_t> file;
  };
  struct SelectCommit {
    std::string id;
  };
  struct CommitMessageVisible {
    bool visible = false;
  };
  struct FilesFolded {};
  struct RowsChanged {};
  struct NeedWholeFile {
    model::SharedText path;
  };
  // The tab adds its repository and runs the job.
  struct StageOrDiscard {
    stage::StagingJob::Request job;
  };
  struct ShowCommentsPane {};
  struct OpenFileMenu {
    std::uint64_t file = 0;
    fw::Point position;  // window coordinates
  };
  // In this order: the variant index is the event's number.
  using Value = std::variant<CommentAction, SubmitComment, Flash, CurrentFileChanged, SelectCommit,
                             CommitMessageVisible, FilesFolded, RowsChanged, NeedWholeFile, StageOrDiscard,
                             ShowCommentsPane, OpenFileMenu>;
  Value value;
};

// The geometry the element recorded for hit testing.
struct LayoutGeometry {
  enum class Kind : std::uint8_t { None, Unified, Split };
  Kind kind = Kind::None;
  float split_width = 0;  // width of one column in the split layout
  fw::Bounds bounds;      // the element's bounds, window coordinates
  float text_offset = 0;  // the gutter width: text x within a column
  float hit_top = 0;      // the element's top, or the bottom of the pinned file header
};

struct ResolveMenu {
  std::string path;
  fw::Point anchor;
};

struct Rect {
  float x = 0, y = 0, width = 0, height = 0;
};

class DiffView {
 public:
  DiffView();
  // Takes the layout, font size and whitespace marks of the settings.
  explicit DiffView(const state::Settings& settings);
  DiffView(DiffView&&) = default;
  DiffView& operator=(DiffView&&) = default;

  // ---- content handed over by the tab
  DiffModelPtr model;
  CommentListPtr comments;  // never null
  std::shared_ptr<const repo_view::CommitCard> commit;
  std::optional<std::string> commit_id;  // the id of `commit`
  std::shared_ptr<const std::vector<repo_view::TagEntry>> commit_tags;  // null: no tags
  SignatureState signature;
  PathSetPtr conflicted_paths;  // never null
  PathSetPtr resolved_paths;    // never null
  model::SharedText empty_text;
  model::SharedText ours_label, theirs_label;
  bool list_unplaced_comments = true;
  bool staging_busy = false;

  // ---- layout state
  std::shared_ptr<const DiffRows> rows;  // never null
  // What `rows` was built from (rows::build_rows), so that a build from the
  // same inputs keeps the table it would make again.
  struct RowsInputs {
    std::weak_ptr<const DiffRows> rows;
    std::weak_ptr<const model::DiffModel> model;
    std::weak_ptr<const CommentList> comments;
    std::weak_ptr<const repo_view::CommitCard> commit;
    std::vector<float> card_heights;
    float commit_card_height = 0;
    double row_height = 0;
    state::DiffLayout layout = state::DiffLayout::Unified;
    bool list_unplaced_comments = true;
    std::unordered_set<std::string> collapsed_files;
    std::unordered_map<std::string, FileExpansion> expansions;
  };
  std::optional<RowsInputs> rows_inputs;
  state::DiffLayout layout = state::DiffLayout::Unified;
  float font_size = 13;
  state::ShowWhitespace show_whitespace = state::ShowWhitespace::Off;
  // Folded files and revealed context, by the file's key (FileModel::key):
  // the staged and the unstaged copy of a path fold and reveal each on its
  // own (their old sides are not the same text), and a reload of the same
  // files finds them again.
  std::unordered_set<std::string> collapsed_files;
  std::unordered_map<std::string, FileExpansion> expansions;
  std::set<std::string> collapsed_cards;
  // The parts of long comment texts the person has opened ("Show more"), by
  // comments::text_key.
  std::map<std::string, std::size_t> shown_text_parts;
  bool message_expanded = false;

  // ---- scrolling and position
  double scroll_y = 0;
  float scroll_x = 0;
  std::optional<double> scroll_target;
  std::optional<RevealTarget> pending_reveal;
  // The offset a jump to a file brought that file's header to (a reveal or a
  // file jump): the scroll reaches it past its usual limit, so that one of the
  // last, short files has its header at the top too, until it scrolls back
  // within the limit.
  std::optional<double> file_top_reach;
  std::optional<PendingGap> pending_gap;
  std::optional<ReadingAnchor> saved_anchor;
  std::optional<std::uint64_t> current_file;

  // ---- interaction
  fw::FocusHandle focus_handle;
  bool focus_requested = false;
  std::optional<LineSelection> selection;
  std::optional<PointerPress> pointer_press;
  std::optional<Composer> composer;
  bool composer_into_view = false;
  std::optional<ResolveMenu> resolve_menu;
  fw::Subscription settings_subscription;

  // ---- caches of the diff element
  std::optional<line_paint::CellMetrics> metrics;
  std::optional<float> rows_width;
  fw::Size viewport;
  std::vector<float> card_heights;
  // The cards of the last measure and what each was measured from: a measure
  // after a reload lays out only the cards that changed (a review of
  // thousands of comments takes seconds to lay out in full).
  struct MeasuredCards {
    CommentListPtr list;
    std::vector<std::uint64_t> keys;  // by card of `list`: what its height depends on besides its comment
    std::vector<float> heights;       // by card of `list`, as laid out
    std::size_t laid_out = 0;         // cards laid out by every measure so far
    // Cards are left for the next frame (their heights are estimates): a
    // frame lays out the cards near the viewport and then only what fits in
    // its time.
    bool pending = false;
  };
  MeasuredCards measured_cards;
  float commit_card_height = 0;
  float commit_message_height = 0;
  bool message_visible = false;
  float text_width = 0;
  std::vector<Rect> toolbar_layout;
  LayoutGeometry layout_geometry;
  std::optional<float> thumb_drag;
  std::optional<fw::Clock::time_point> scroll_tick;
  ui::ScrollbarFade v_scrollbar, h_scrollbar;
  std::shared_ptr<const GutterGlyphCache> glyph_cache;
  std::shared_ptr<element::LineLayoutCache> line_layouts;  // the line rows of the last frames
  bool pointer_over_text = false;
  // line_number_digits of `digits_model` (weak: a later model at the same
  // address is still another model).
  std::weak_ptr<const model::DiffModel> digits_model;
  std::uint32_t digits = 3;

  // The root element (built by the diff element).
  fw::AnyElement render(fw::Window& window, fw::Context<DiffView>& cx);
};

using Cx = fw::Context<DiffView>;

// Makes the view of a tab with the current settings and keeps it following
// them (apply_settings after every change of the Settings global).
fw::Entity<DiffView> new_diff_view(fw::App& app);

// ---- derived quantities

// The measured row height, else round(font_size x 20 / 13).
double row_height(const DiffView& v);
// max(0, total height - viewport height / 2), or the offset of a file header
// a jump brought to the top when that is further (up to the total height).
double scroll_limit(const DiffView& v);
// y within [0, scroll limit].
double clamp_scroll(const DiffView& v, double y);
// The pending target when set, else scroll_y.
double current_position(const DiffView& v);
// The first file of the model with that path.
std::optional<std::size_t> file_index(const DiffView& v, std::string_view path);
// The key the view keeps a file's folds, revealed context and reading
// position under: its FileModel::key, or its path when the model has none.
inline const model::SharedText& copy_key(const model::FileModel& f) { return f.key.empty() ? f.path : f.key; }
// The file of the model with that key (copy_key).
std::optional<std::size_t> file_index_by_key(const DiffView& v, std::string_view key);
// Digits of the widest line number of a model (at least 3), cached per model.
std::uint32_t line_number_digits(DiffView& v);
std::uint32_t line_number_digits(const model::DiffModel& m);
// Whether the model's file can show its whole text, and whether it is loaded.
bool can_show_whole(const model::FileModel& f);
bool whole_loaded(const model::FileModel& f);

// ---- installing content

// A new model and its placed comments; keep_position keeps the reading
// position and carries the selection over (a refresh of what is shown).
void set_model(DiffView& v, Cx& cx, DiffModelPtr model, CommentList comments, bool keep_position);
void set_comments(DiffView& v, Cx& cx, CommentList comments);
// Emits NeedWholeFile for every file whose whole text is wanted and missing.
void request_whole_files(DiffView& v, Cx& cx);
// The commit whose card heads the diff (its id given beside it). Does not notify.
void set_commit(DiffView& v, std::shared_ptr<const repo_view::CommitCard> commit, std::optional<std::string> id);
// The same, reading the id from the card.
template <class Card>
void set_commit(DiffView& v, std::shared_ptr<const Card> commit) {
  std::optional<std::string> id;
  if (commit) id = std::string(commit->details.id);
  set_commit(v, std::shared_ptr<const repo_view::CommitCard>(std::move(commit)), std::move(id));
}
void set_signature(DiffView& v, Cx& cx, std::string_view commit_id, std::optional<git::CommitSignature> result);
// The Settings observer: layout, font size, whitespace marks.
void apply_settings(DiffView& v, Cx& cx, const state::Settings& settings);
void on_composer_input(DiffView& v, Cx& cx);
// Unloads the diff of a background tab, saving the reading position; false
// (nothing done) while the composer is open or a staging job is busy.
bool unload(DiffView& v, Cx& cx, model::SharedText loading_text);
// Clears the selection and the press in progress.
void clear_selection(DiffView& v);

namespace comments {
// The list with every "+draft" record removed and, while the composer holds a
// new-comment draft on a file of the model, the draft's placeholder appended.
CommentList merge_draft(const DiffView& v, CommentList comments);
// The index of the model's file that a new-comment draft is on: the first of
// its path that is not a staged copy, else its staged copy (a file staged
// whole); none when the model has no file of its path.
std::optional<std::size_t> draft_file(const model::DiffModel& model, const ComposerDraft::New& draft);
// After the model changed from `old_model`: a new-comment draft whose file
// changed moves with its lines (found again by the composer's anchor), so
// that the comment is written on the lines the person chose. It stays where
// it is when they are not found, and while its submission is in flight.
void follow_draft(DiffView& v, const DiffModelPtr& old_model);
}  // namespace comments

// ---- scrolling and the reading position

void scroll_to(DiffView& v, double y);  // does not notify
void scroll_by(DiffView& v, Cx& cx, double dy);
// The next (or previous) listed row placed 3 row heights below the top.
void jump_to_row(DiffView& v, Cx& cx, const std::vector<std::uint64_t>& rows, bool forward);
// The next or previous file header brought to the top.
void jump_to_file(DiffView& v, Cx& cx, bool forward);
void scroll_to_top(DiffView& v, Cx& cx);
void scroll_to_bottom(DiffView& v, Cx& cx);
std::optional<double> target_offset(const DiffView& v, const RevealTarget& target);
// Starts scrolling to a comment or a file; false when it isn't in the diff. Does not notify.
bool reveal_target(DiffView& v, RevealTarget target);
// Re-aims a running reveal after the rows changed (run by build_rows).
void keep_reveal_on_target(DiffView& v);
std::optional<ReadingAnchor> top_anchor(const DiffView& v);
void restore_anchor(DiffView& v, const ReadingAnchor& anchor);
// One step of the smooth scroll at `now`; true while it still runs.
bool smooth_scroll_step(DiffView& v, fw::Clock::time_point now);
// The file being read: the one whose rows are at the top of the viewport,
// or the next one when less than half a row of it is left there.
std::optional<std::uint64_t> file_at_top(const DiffView& v);

// ---- context expansion and folding

// These name the file by its key (FileModel::key; a path for an unstaged
// copy or a commit's file).
void expand_gap(DiffView& v, Cx& cx, std::string_view key, std::uint32_t start, std::uint32_t end, ExpandMode mode);
std::optional<std::size_t> gap_row(const DiffView& v, std::string_view key, std::uint32_t start, std::uint32_t end);
void keep_gap_in_view(DiffView& v, std::string_view key, std::uint32_t start, std::uint32_t end, double dy);
// The gap nearest the middle of the viewport, expanded; a flash when none.
void more_context(DiffView& v, Cx& cx);
void toggle_whole_file(DiffView& v, Cx& cx, std::size_t file);
void toggle_file(DiffView& v, Cx& cx, std::size_t file);
void collapse_all_files(DiffView& v, Cx& cx);
void expand_all_files(DiffView& v, Cx& cx);
// Merges [s, e) into sorted, disjoint, non-touching ranges.
void merge_range(std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges, std::uint32_t s, std::uint32_t e);
// The ranges an expansion of gap [a, b) reveals, in order.
std::vector<std::pair<std::uint32_t, std::uint32_t>> expand_ranges(std::uint32_t a, std::uint32_t b, ExpandMode mode);

// ---- the layout switch

// Stores the other layout in the Settings global; its observers switch the
// views and save the state file.
void toggle_layout(const DiffView& v, fw::App& app);

}  // namespace diff_view
