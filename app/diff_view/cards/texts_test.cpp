// The texts and counts of the cards that need no window: file chips, size
// notes, kind labels, the change bar, button texts, commit labels, body
// lines and the send bar's choice.

#include <gtest/gtest.h>

#include "diff_view/cards/chips.h"
#include "diff_view/cards/commit_card.h"
#include "diff_view/cards/send_bar.h"
#include "diff_view/cards/stage_buttons.h"

namespace cards = diff_view::cards;

namespace {

// The plain starting point: a modified text file on which this helper sets no modes, sizes or
// flags. Each test then sets just what it is about.
model::FileModel text_file() {
  model::FileModel f;
  f.path = model::SharedText(std::string("src/a.rs"));
  f.status = diff::FileStatus::modified;
  return f;
}

// A size of nullopt leaves that side without one, which is how the tests below get the notes for a
// single size.
model::FileModel binary(std::optional<std::uint64_t> old_size, std::optional<std::uint64_t> new_size) {
  model::FileModel f = text_file();
  f.binary = true;
  f.old_size = old_size;
  f.new_size = new_size;
  return f;
}

TEST(FileChips, PlainTextFileHasNoChipsAndNoSizeNote) {
  model::FileModel f = text_file();
  // The modes are set, but equal: a mode chip needs a difference, not just the presence of modes.
  f.old_mode = "100644";
  f.new_mode = "100644";
  EXPECT_TRUE(cards::file_chips(f).empty());
  EXPECT_EQ(cards::size_note(f), std::nullopt);
}

TEST(FileChips, KindsInTheirOrder) {
  // The units are decimal: 14,500 - 12,000 = 2,500 bytes, shown as +2.5 KB. The detected type's
  // name stands in for the plain "binary" chip, so there is one chip, not two.
  model::FileModel png = binary(12'000, 14'500);
  png.file_type = diff::FileType{diff::FileKind::image, "PNG image"};
  EXPECT_EQ(cards::file_chips(png),
            (std::vector<cards::FileChip>{{"PNG image", "PNG image \u00b7 12.0 KB \u2192 14.5 KB (+2.5 KB)"}}));

  // The file is binary and LFS at once, and LFS alone gives the chip. `rfind` with position 0
  // matches only at the start, so the tip's ending is left open.
  model::FileModel lfs = binary(std::nullopt, 200);
  lfs.lfs = true;
  auto chips = cards::file_chips(lfs);
  ASSERT_EQ(chips.size(), 1u);
  EXPECT_EQ(chips[0].label, "LFS");
  EXPECT_EQ(chips[0].tip.rfind("Git LFS object", 0), 0u) << chips[0].tip;

  // Equal sizes read "same size" in both the tip and the note, not as a difference of zero.
  model::FileModel big = text_file();
  big.too_large = true;
  big.new_size = 2'000'000;
  big.old_size = 2'000'000;
  EXPECT_EQ(cards::file_chips(big), (std::vector<cards::FileChip>{{"too large", "Too large to show \u00b7 2.0 MB (same size)"}}));
  EXPECT_EQ(cards::size_note(big), "same size");

  // With neither a type nor a size known, the chip falls back to the generic word and its tip
  // carries no size part.
  model::FileModel plain_bin = binary(std::nullopt, std::nullopt);
  EXPECT_EQ(cards::file_chips(plain_bin), (std::vector<cards::FileChip>{{"binary", "Binary file"}}));

  // A link whose mode changed: the link chip, no mode chip.
  model::FileModel link = text_file();
  link.special.value = model::SpecialContent::Symlink{};
  link.old_mode = "100644";
  link.new_mode = "120000";
  EXPECT_EQ(cards::file_chips(link),
            (std::vector<cards::FileChip>{{"symlink", "A symbolic link; its target is shown instead of contents"}}));

  model::FileModel sub = text_file();
  sub.special.value = model::SpecialContent::Submodule{};
  EXPECT_EQ(cards::file_chips(sub)[0].label, "submodule");

  // Latin-1, then the mode change.
  model::FileModel latin = text_file();
  // Two independent facts give two chips, and the vector comparison also pins their order.
  latin.non_utf8 = true;
  latin.old_mode = "100644";
  latin.new_mode = "100755";
  EXPECT_EQ(cards::file_chips(latin),
            (std::vector<cards::FileChip>{{"Latin-1", "Not valid UTF-8: lines that aren't are shown as Latin-1"},
                                          {"+x", "File mode 100644 \u2192 100755"}}));
}

TEST(FileChips, ModeChangeLabels) {
  struct Case {
    const char *o, *n, *label;
  };
  // Gaining or losing the execute bit has its own short label. Other changes show the last three
  // digits of each mode, so 120000 becomes 000, and a mode shorter than that, such as 75, is shown
  // whole.
  const Case cases[] = {{"100644", "100755", "+x"},
                        {"100755", "100644", "\u2212x"},
                        {"100644", "120000", "644 \u2192 000"},
                        {"644", "600", "644 \u2192 600"},
                        {"75", "644", "75 \u2192 644"}};
  for (const Case& c : cases) EXPECT_EQ(cards::mode_change_label(c.o, c.n), c.label) << c.o << " " << c.n;
}

TEST(SizeNote, SignedDifferenceOrTheOneSize) {
  struct Case {
    std::optional<std::uint64_t> o, n;
    std::optional<std::string> note;
  };
  // With both sizes the note is new minus old: 1,000 - 1,512 gives 512 B with a minus sign. An old
  // size alone counts as a loss, a new size alone is shown without a sign. The 999,949 and 999,950
  // pair pins the rounding: the first is still 999.9 KB, while the second would round to 1000.0 KB
  // and so moves up to 1.0 MB.
  const Case cases[] = {
      {12'000, 14'500, "+2.5 KB"},   {1'512, 1'000, "\u2212512 B"}, {999, std::nullopt, "\u2212999 B"},
      {1'000, std::nullopt, "\u22121.0 KB"}, {std::nullopt, 2'000'000, "2.0 MB"}, {std::nullopt, 999'950, "1.0 MB"},
      {std::nullopt, 999'949, "999.9 KB"},   {7, 7, "same size"},             {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(cards::size_note(binary(c.o, c.n)), c.note);
}

TEST(FileKindLabel, KindThenSizes) {
  EXPECT_EQ(cards::file_kind_label(binary(std::nullopt, std::nullopt)), "Binary file");
  EXPECT_EQ(cards::file_kind_label(binary(std::nullopt, 10)), "Binary file \u00b7 10 B");
  // Binary, LFS and too large are all set here, and LFS is the one that names the kind.
  model::FileModel lfs = binary(1, 2);
  lfs.lfs = true;
  lfs.too_large = true;
  EXPECT_EQ(cards::file_kind_label(lfs), "Git LFS object \u00b7 1 B \u2192 2 B (+1 B)");
}

// An id shorter than eight bytes comes back whole, the empty one included.
TEST(ShortId, FirstEightBytes) {
  EXPECT_EQ(cards::short_id("4b825dc642cb6eb9a060e54bf8d69288fbee4904"), "4b825dc6");
  EXPECT_EQ(cards::short_id("abcde"), "abcde");
  EXPECT_EQ(cards::short_id(""), "");
}

TEST(ChangeBar, SquaresFollowTheCounts) {
  struct Case {
    std::uint32_t a, d;
    unsigned added, removed;
  };
  // Any change at all fills the five squares, and a side with at least one line keeps a square: 1
  // added against 100 removed is 1 green and 4 red, not 0 and 5. An even 1 to 1 split gives the
  // odd square to green. Only 0/0 leaves the bar uncoloured.
  const Case cases[] = {{10, 0, 5, 0}, {0, 0, 0, 0},   {1, 1, 3, 2},  {1, 100, 1, 4},
                        {100, 1, 4, 1}, {0, 7, 0, 5},  {3, 2, 3, 2},  {1, 3, 1, 4}};
  for (const Case& c : cases) {
    cards::ChangeBar bar = cards::change_bar(c.a, c.d);
    // Square k is green below `added`, red below added + removed: at most five squares are coloured.
    unsigned green = bar.added, red = std::min(bar.removed, 5 - std::min(bar.added, 5u));
    EXPECT_EQ(green, c.added) << c.a << "/" << c.d;
    EXPECT_EQ(red, c.removed) << c.a << "/" << c.d;
  }
}

// The expected values are the English texts, so the test relies on English being the language that
// the lookup uses.
TEST(StageButtons, LabelsTipsAndHints) {
  using W = cards::StageWord;
  EXPECT_EQ(cards::stage_texts(W::Hunk, false), (cards::ButtonTexts{"Stage hunk", "Stage this hunk", "S"}));
  EXPECT_EQ(cards::stage_texts(W::Hunk, true), (cards::ButtonTexts{"Unstage hunk", "Unstage this hunk", "\u21e7S"}));
  EXPECT_EQ(cards::stage_texts(W::All, false), (cards::ButtonTexts{"Stage all", "Stage every change", std::nullopt}));
  EXPECT_EQ(cards::stage_texts(W::All, true), (cards::ButtonTexts{"Unstage all", "Unstage everything", std::nullopt}));
  EXPECT_EQ(cards::stage_texts(W::File, false), (cards::ButtonTexts{"Stage", "Stage this file", std::nullopt}));
  EXPECT_EQ(cards::stage_texts(W::File, true), (cards::ButtonTexts{"Unstage", "Unstage this file", std::nullopt}));
  EXPECT_EQ(cards::stage_texts(W::Markers, false).tip, "It still has conflict markers");
  // `staged` is true here, yet the text is not an unstage form: the flag has no say for this word.
  EXPECT_EQ(cards::stage_texts(W::Resolved, true), (cards::ButtonTexts{"Mark resolved", "Stage this file as it is now", std::nullopt}));
  EXPECT_EQ(cards::stage_texts(W::Unresolve, true).label, "Unmark resolved");
  EXPECT_EQ(cards::discard_texts(W::File), (cards::ButtonTexts{"Discard", "Discard this file's unstaged changes", std::nullopt}));
  EXPECT_EQ(cards::discard_texts(W::Hunk), (cards::ButtonTexts{"Discard hunk", "Discard this hunk", "D"}));
  EXPECT_EQ(cards::discard_texts(W::All), (cards::ButtonTexts{"Discard all", "Discard every unstaged change", std::nullopt}));
}

TEST(CommitLabel, ShortIdAndQuotedSubject) {
  // Six bytes are under the short id's limit, so the id stays whole, and without a subject no
  // quotes are added.
  EXPECT_EQ(cards::commit_label("abcdef", std::nullopt), "abcdef");
  EXPECT_EQ(cards::commit_label("4b825dc642cb6eb9", std::string("Fix it")), "4b825dc6 \u201cFix it\u201d");
}

TEST(BodyLines, SplitAtLineFeeds) {
  using V = std::vector<std::string_view>;
  // Empty text has no lines at all, while a lone line feed makes one empty line. A line feed at
  // the end closes the last line without opening another, and a carriage return before a line feed
  // is dropped.
  EXPECT_EQ(cards::body_lines(""), V{});
  EXPECT_EQ(cards::body_lines("\n"), V{""});
  EXPECT_EQ(cards::body_lines("a\r\nb\n"), (V{"a", "b"}));
  EXPECT_EQ(cards::body_lines("a\n\nb"), (V{"a", "", "b"}));
}

TEST(SendBar, WhichBarAndItsTexts) {
  using repo_view::handoff::HandoffStatus;
  // Only the name differs between the entries built here; the branch they wait on is main.
  auto waiting = [](std::string who) { return review::Waiting{std::move(who), std::nullopt, "main", 1, 0}; };
  std::optional<std::string> main = std::string("main");

  // Nothing pending, unsent or waited for: there is no bar.
  EXPECT_EQ(cards::send_bar_model(HandoffStatus{}, false, main), std::nullopt);

  // A hand-off that was sent but not picked up keeps the bar, though without prominence or a
  // badge.
  HandoffStatus pending;
  pending.handoff_pending = true;
  auto m = cards::send_bar_model(pending, false, main);
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->prominent);
  EXPECT_EQ(m->label, "Send to agent");
  EXPECT_EQ(m->tip, "Sent, but no agent has picked it up yet. Tell yours to run `vantrel inbox`, or to wait with `vantrel wait`.");
  EXPECT_EQ(m->badge, std::nullopt);

  HandoffStatus unsent;
  unsent.unsent_count = 3;
  m = cards::send_bar_model(unsent, false, main);
  EXPECT_TRUE(m->prominent);
  EXPECT_EQ(m->tip, "Hand your replies, comments, resolves and dismisses since the last send to the agent");
  EXPECT_EQ(m->badge, "3");
  // The badge is the plain count however long it gets: 1000 is neither capped nor shortened.
  for (std::size_t n : {10u, 100u, 1000u}) {
    unsent.unsent_count = n;
    EXPECT_EQ(cards::send_bar_model(unsent, false, main)->badge, std::to_string(n));
  }

  // With two agents waiting, the label, status and tip name the first one only.
  HandoffStatus agents;
  agents.agents_waiting = {waiting("claude"), waiting("other")};
  m = cards::send_bar_model(agents, false, main);
  EXPECT_TRUE(m->prominent);
  EXPECT_EQ(m->label, "Send to claude");
  EXPECT_EQ(m->status, "claude is waiting");
  EXPECT_EQ(m->tip, "claude is waiting for your feedback: your replies, new comments, resolves and dismisses since the last send");
  EXPECT_EQ(m->badge, std::nullopt);
  // A true second argument drops the status text; the bar itself is still there to be
  // dereferenced.
  EXPECT_EQ(cards::send_bar_model(agents, true, main)->status, std::nullopt);

  // The agent waits on the branch's review instead of this one, so the bar offers the way back
  // rather than a send.
  HandoffStatus head;
  head.agents_waiting_on_head = {waiting("claude")};
  m = cards::send_bar_model(head, false, main);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->kind, cards::SendBarModel::Kind::Back);
  EXPECT_EQ(m->label, "Back to main");
  EXPECT_EQ(m->tip, "Its review is main's: go back to reply and send");
  EXPECT_EQ(m->status, "claude is waiting on main");
  EXPECT_EQ(cards::send_bar_model(head, true, main)->status, std::nullopt);
  // A detached HEAD has no branch to go back to.
  EXPECT_EQ(cards::send_bar_model(head, false, std::nullopt), std::nullopt);
}

}  // namespace
