// vantrel-cards-shots: renders every card the diff view draws between its rows
// (commit card, file headers, comment cards, the composer) and the Send to
// agent bar, in each palette at scale 1 and 2, to cards-<palette>@<n>x.png.
//
// Usage: vantrel-cards-shots [out-dir]

#include <QImage>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "diff_view/cards/commit_card.h"
#include "diff_view/cards/file_header.h"
#include "diff_view/cards/send_bar.h"
#include "diff_view/comments/comment_card.h"
#include "framework/app.h"
#include "framework/div.h"
#include "framework/platform_services.h"
#include "framework/screenshot.h"
#include "keymap/keymap.h"
#include "text_input/text_input.h"
#include "theme/theme.h"
#include "ui/color.h"

using namespace fw;
namespace cards = diff_view::cards;
namespace comments = diff_view::comments;

namespace {

// Draws one fixed scene of sample data and saves it as a picture for each of three palettes at two
// scales. The Shots constructor fills the files, comments and commit details through file() and
// placed(), and render() picks entries out of those lists by index, so the order of the push_back
// calls decides which card shows which state. main() sets the palette, has a new Shots made for
// the picture, attaches its text inputs and saves the result. Sample timestamps are offsets from
// NOW rather than from the clock, so ages come out the same on a later run.
constexpr std::int64_t NOW = 1'767'000'000;

// One empty hunk entry is added, so a sample has hunks unless its caller clears them, as the
// binary one does. Callers set what a rename, mode change or conflict needs on top.
model::FileModel file(std::string path, diff::FileStatus status, model::DiffSource source, std::uint32_t adds,
                      std::uint32_t dels) {
  model::FileModel f;
  f.path = model::SharedText(std::move(path));
  f.status = status;
  f.source = source;
  f.additions = adds;
  f.deletions = dels;
  f.hunks.push_back(model::HunkEntry{});
  return f;
}

// render() tests positions in this list: 0 is drawn as a whole file, 1 as resolved, 3 as folded, 4
// as conflicted and 5 as busy. Inserting or reordering entries moves those states to other files.
std::vector<model::FileModel> sample_files() {
  std::vector<model::FileModel> v;
  v.push_back(file("src/ui/app.rs", diff::FileStatus::modified, model::DiffSource::unstaged(), 12, 3));
  {
    auto f = file("b/new.rs", diff::FileStatus::renamed, model::DiffSource::staged(), 1, 1);
    f.old_path = model::SharedText(std::string("a/old.rs"));
    v.push_back(std::move(f));
  }
  {
    auto f = file("assets/logo.png", diff::FileStatus::modified, model::DiffSource::working(), 0, 0);
    f.binary = true;
    // Drops the entry file() put in; the sizes, 12000 growing to 14500, take the place of line
    // counts.
    f.hunks.clear();
    f.file_type = diff::FileType{diff::FileKind::image, "PNG image"};
    f.old_size = 12000;
    f.new_size = 14500;
    v.push_back(std::move(f));
  }
  {
    auto f = file("scripts/run.sh", diff::FileStatus::mode_changed, model::DiffSource::unstaged(), 0, 0);
    f.old_mode = "100644";
    f.new_mode = "100755";
    v.push_back(std::move(f));
  }
  {
    auto f = file("conflict.txt", diff::FileStatus::modified, model::DiffSource::none(), 4, 0);
    f.text = "=======";
    f.lines.push_back(model::ModelLine{1, 1, 0, 0, false});
    v.push_back(std::move(f));
  }
  v.push_back(file("README", diff::FileStatus::added, model::DiffSource::unstaged(), 100, 1));
  return v;
}

model::PlacedComment placed(std::string id, review::Status status, std::string body) {
  model::PlacedComment p;
  p.file = 0;
  p.line = 3;
  p.range = {12, 14};
  p.comment.id = std::move(id);
  p.comment.author = "ada";
  p.comment.created = NOW - 300;
  p.comment.file = "src/ui/app.rs";
  p.comment.line = 12;
  p.comment.end_line = 14;
  p.comment.status = status;
  p.comment.body = std::move(body);
  return p;
}

struct Shots {
  Entity<text_input::TextInput> reply_input, new_input;
  std::vector<model::FileModel> files = sample_files();
  std::vector<model::PlacedComment> list;
  git::CommitDetails details;
  std::vector<cards::CommitParent> parents;
  std::vector<ui::Ref> refs;
  std::vector<git::TagDetails> tags;
  git::CommitSignature sig;

  Shots() {
    details.id = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";
    details.author_name = "Ada Lovelace";
    details.author_email = "ada@example.com";
    // 7200 seconds before NOW is 08:20 at +0100, the wall time written in author_date, so the
    // relative and the written time agree.
    details.author_time = NOW - 7200;
    details.author_date = "2025-12-29 08:20:00 +0100";
    details.committer_name = "Grace Hopper";
    details.committer_email = "grace@example.com";
    details.committer_date = "2025-12-29 09:00:00 +0100";
    details.subject = "Send feedback to the waiting agent from the diff";
    // Five lines, with a blank second one and a tab opening the third, which gives the card's
    // tab_width of 4 something to act on.
    details.body = "The bar names the agent.\n\n\tIt puts the prompt on the clipboard\nwhen nobody waits.\nA fifth line.";
    // Two parents, as on a merge commit; the second has an id and no text to go with it.
    parents = {{"1111111122222222333333334444444455555555", std::string("Earlier work")},
               {"aaaaaaaabbbbbbbbccccccccddddddddeeeeeeee", std::nullopt}};
    refs = {{"main", std::nullopt, 0}, {"origin/main", std::nullopt, 1}, {"v1.0", std::nullopt, 2}};
    git::TagDetails tag;
    tag.name = "v1.0";
    tag.tagger_name = "Ada Lovelace";
    tag.tagger_date = "2025-12-29 10:00:00 +0100";
    tag.tagger_time = NOW - 3600;
    tag.subject = "The first release";
    tags.push_back(tag);
    sig.state = git::SignatureState::Verified;
    sig.signer = "Ada Lovelace <ada@example.com>";
    sig.key = "ABCDEF0123456789";

    // render() takes these by position too: 0 open, 1 resolved, 2 moved away, 3 orphan, 4 draft.
    auto open = placed("c1a2b3", review::Status::Open,
                       "Use `std::move` here, the copy is not needed.\n\nA second paragraph.");
    open.comment.severity = review::Severity::Major;
    open.comment.kind = review::CommentKind::Suggestion;
    open.comment.suggestion = "auto v = std::move(x);\n";
    open.comment.commented_lines = {"auto v = x;"};
    open.comment.replies.push_back({"bot", NOW - 60, "Done in `a1b2c3d`.", std::nullopt});
    list.push_back(open);
    list.push_back(placed("d4e5f6", review::Status::Resolved, "Resolved thing with `code`\r\nsecond line"));
    auto outdated = placed("o7p8q9", review::Status::Open, "This line moved away.");
    outdated.relocation = 2;
    outdated.comment.kind = review::CommentKind::Question;
    list.push_back(outdated);
    auto orphan = placed("r1s2t3", review::Status::Dismissed, "An orphaned comment, opened.");
    // Without file and line the comment has no place in the diff. What remains is the stored path,
    // docs/gone.md, which none of the sample files has.
    orphan.file.reset();
    orphan.line.reset();
    orphan.comment.file = "docs/gone.md";
    orphan.comment.severity = review::Severity::Critical;
    list.push_back(orphan);
    auto draft = placed("+draft", review::Status::Open, "");
    draft.comment.author.clear();
    list.push_back(draft);
  }

  AnyElement section(const theme::Theme& t, std::string title) {
    return div().pt(6).text_size(11).text_color(ui::hsla(t.text_faint)).child(std::move(title)).into_element();
  }

  AnyElement render(Window&, Context<Shots>&) {
    const theme::Theme& t = theme::current();
    const float w = 860;
    Div col = div().flex().flex_col().gap(8).p(12).size_full().bg(ui::hsla(t.background)).text_color(
        ui::hsla(t.text_color));

    // std::move is just a cast here: child() adds to col itself and its result is dropped, so col
    // can be used again on the next line. left, right and row work the same way until they are
    // handed to their parent.
    std::move(col).child(section(t, "commit card"));
    std::move(col).child(cards::commit_card({.details = details,
                                             .parents = parents,
                                             .refs = refs,
                                             .tags = tags,
                                             .expanded = false,
                                             .signature = &sig,
                                             .tab_width = 4,
                                             .now = NOW},
                                            w));

    std::move(col).child(section(t, "file headers"));
    for (std::size_t i = 0; i < files.size(); ++i) {
      std::move(col).child(cards::file_header({.file = files[i],
                                               .index = i,
                                               .folded = i == 3,
                                               .whole_file = i == 0,
                                               .width = w,
                                               .comments = list,
                                               .conflicted = i == 4,
                                               .resolved = i == 1,
                                               .resolve_menu_open = false,
                                               .busy = i == 5}));
    }

    std::move(col).child(section(t, "comment cards"));
    // The id is that of list[0], so this composer replies to that comment; the second one has no
    // id and goes on the draft card. Both are named locals because the cards take their address.
    comments::ComposerView reply{reply_input, std::string("c1a2b3"), false, nullptr, nullptr};
    comments::ComposerView fresh{new_input, std::nullopt, true, nullptr, nullptr};
    // Columns of 600 and 400 with a gap of 12 make 1012, wider than the 860 of the cards above.
    // With 12 of padding on both sides that is 1036, inside the picture's width of 1500.
    Div row = div().flex().flex_row().gap(12).items_start();
    Div left = div().flex().flex_col().gap(8);
    std::move(left).child(comments::comment_card(
        {.placed = list[0], .expanded = false, .width = 600, .tab_width = 4, .composer = &reply, .now = NOW}));
    std::move(left).child(comments::comment_card({.placed = list[1], .width = 600, .now = NOW}));
    std::move(left).child(comments::comment_card({.placed = list[4], .width = 600, .composer = &fresh, .now = NOW}));
    Div right = div().flex().flex_col().gap(8);
    std::move(right).child(comments::comment_card({.placed = list[2], .width = 400, .now = NOW}));
    std::move(right).child(comments::comment_card({.placed = list[3], .expanded = true, .width = 400, .now = NOW}));
    // As narrow as a card of the split layout gets: the labels give way, cut with an ellipsis.
    std::move(right).child(comments::comment_card({.placed = list[0], .width = 280, .now = NOW}));

    repo_view::handoff::HandoffStatus waiting;
    waiting.agents_waiting.push_back({"claude", std::nullopt, "main", 1, NOW});
    waiting.unsent_count = 3;
    repo_view::handoff::HandoffStatus pending;
    pending.handoff_pending = true;
    repo_view::handoff::HandoffStatus back;
    back.agents_waiting_on_head.push_back({"claude", std::nullopt, "main", 1, NOW});
    // send_bar() can return nothing, in which case that status adds no bar to the column.
    for (auto* s : {&waiting, &pending, &back}) {
      if (auto bar = cards::send_bar({.status = *s, .narrow = false, .head_branch = std::string("main")}))
        std::move(right).child(std::move(*bar));
    }
    std::move(row).child(std::move(left)).child(std::move(right));
    std::move(col).child(std::move(row));
    return std::move(col).into_element();
  }
};

const char* palette_name(std::uint8_t p) { return p == 0 ? "dark" : p == 1 ? "light" : "high-contrast"; }

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : ".";
  // Qt picks its platform plugin when the application object is constructed, so this has to come
  // before App. A value already in the environment is kept.
  if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  App app(argc, argv);
  app.set_asset_source(std::make_shared<assets::Assets>());
  // The fonts the app adds at launch, and the UI font the system gives, as
  // the app has them: the pictures show what the app shows.
  if (auto fonts = add_fonts(assets::fonts()); !fonts)
    std::fprintf(stderr, "vantrel-cards-shots: %s\n", fonts.error().to_string().c_str());

  // Counts pictures that could not be saved. A font error is printed but leaves the exit code
  // alone.
  int failures = 0;
  for (std::uint8_t palette = 0; palette < 3; ++palette) {
    theme::set_current(palette);
    for (float scale : {1.0f, 2.0f}) {
      QImage image = render_view(app, {.size = {1500, 1250}, .scale = scale, .frames = 2}, [](Window&, App& a) {
        return make_view(a.new_entity<Shots>([](Context<Shots>& cx) {
          // The constructor fills the sample data but not the two inputs, because making an entity
          // needs the context; they are attached here, before the first frame.
          Shots s;
          s.reply_input = cx.new_entity<text_input::TextInput>([](Context<text_input::TextInput>&) {
            auto in = text_input::TextInput::multi_line("Reply\u2026", 2, 12);
            in.buffer = "Thanks, looks right now.";
            return in;
          });
          s.new_input = cx.new_entity<text_input::TextInput>([](Context<text_input::TextInput>&) {
            return text_input::TextInput::multi_line("Comment\u2026", 2, 12);
          });
          return s;
        }));
      });
      std::string path = dir + "/cards-" + palette_name(palette) + "@" + std::to_string(int(scale)) + "x.png";
      // A failed save does not stop the loop, so the remaining pictures are still tried, and
      // standard output lists just the paths that were written.
      if (auto r = save_png(image, path); !r) {
        std::fprintf(stderr, "vantrel-cards-shots: %s\n", r.error().to_string().c_str());
        ++failures;
      } else {
        std::printf("%s\n", path.c_str());
      }
    }
  }
  theme::set_current(theme::Dark);
  return failures == 0 ? 0 : 1;
}
