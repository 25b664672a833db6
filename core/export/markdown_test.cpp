#include "export/markdown.h"

#include <gtest/gtest.h>

namespace {

using namespace review;

Comment thread(std::string file, std::uint32_t line, std::uint32_t end, std::string body) {
  Comment c;
  c.id = file + std::to_string(line);
  c.file = std::move(file);
  c.line = line;
  c.end_line = end;
  c.author = "ana";
  c.body = std::move(body);
  return c;
}

TEST(Markdown, NoThreads) { EXPECT_EQ(export_md::markdown("main", {}), "## Review of `main`\n\nNo comments.\n"); }

TEST(Markdown, OneOpenComment) {
  const std::vector<Comment> t = {thread("src/a.rs", 7, 7, "Rename this")};
  EXPECT_EQ(export_md::markdown("feat", t),
            "## Review of `feat`\n\n"
            "### `src/a.rs`\n\n"
            "- **L7** · comment · ana\n\n"
            "  Rename this\n"
            "\n");
}

TEST(Markdown, BulletPartsSuggestionAndReplies) {
  Comment c = thread("a", 3, 5, "one\r\ntwo\n");
  c.side = Side::Old;
  c.severity = Severity::Major;
  c.kind = CommentKind::Question;
  c.status = Status::Resolved;
  c.replies = {CommentReply{"bo", 0, "ok\nthanks", std::nullopt}, CommentReply{"cy", 0, "a\r\nb", std::nullopt}};
  Comment s = thread("a", 9, 9, "");
  s.kind = CommentKind::Suggestion;
  s.suggestion = "";
  s.status = Status::Dismissed;
  Comment s2 = thread("a", 10, 10, "x");
  s2.suggestion = "p\nq\n";
  const std::vector<Comment> t = {c, s, s2};
  EXPECT_EQ(export_md::markdown("m", t),
            "## Review of `m`\n\n"
            "### `a`\n\n"
            "- **L3-L5 (old)** · major · question · ana — _resolved_\n\n"
            "  one\n"
            "  two\n"
            "\n  > **bo**: ok\n  > thanks\n"
            "\n  > **cy**: a\r\n  > b\n"
            "\n"
            "- **L9** · suggestion · ana — _dismissed_\n\n"
            "\n  ```suggestion\n"
            "  ```\n"
            "\n"
            "- **L10** · comment · ana\n\n"
            "  x\n"
            "\n  ```suggestion\n  p\n  q\n  ```\n"
            "\n");
}

TEST(Markdown, FilesInFirstOrderThreadsByLine) {
  const std::vector<Comment> t = {thread("b", 9, 9, "b9"), thread("a", 1, 1, "a1"), thread("b", 2, 2, "b2"),
                                  thread("b", 9, 9, "b9 again")};
  const std::string doc = export_md::markdown("m", t);
  const auto pos = [&](std::string_view s) { return doc.find(s); };
  EXPECT_LT(pos("### `b`"), pos("### `a`"));
  EXPECT_LT(pos("  b2\n"), pos("  b9\n"));
  EXPECT_LT(pos("  b9\n"), pos("  b9 again\n"));
  EXPECT_LT(pos("  b9 again\n"), pos("### `a`"));
}

// A suggestion that holds fences of its own (a README's example) stays one
// block: its fence is longer than every run of backticks inside, so nothing
// in it closes the block and nothing after the block is read as part of it.
TEST(Markdown, SuggestionFenceOutrunsTheBackticksInside) {
  struct Case {
    std::string suggestion, fence;
  };
  const Case cases[] = {
      {"plain\n", "```"},
      {"Run it:\n```sh\nmake\n```\n## Not a heading\n", "````"},
      {"````\nfour\n````", "`````"},
      {"a `b` c ``d``", "```"},
      {"``````", "```````"},
  };
  for (const Case& c : cases) {
    Comment t = thread("README.md", 4, 6, "use this");
    t.suggestion = c.suggestion;
    const std::string doc = export_md::markdown("m", std::vector<Comment>{t});
    std::string lines;
    for (std::string_view rest = c.suggestion; !rest.empty();) {
      const std::size_t nl = rest.find('\n');
      lines += "  " + std::string(rest.substr(0, nl)) + "\n";
      rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    }
    EXPECT_EQ(doc, "## Review of `m`\n\n"
                   "### `README.md`\n\n"
                   "- **L4-L6** · comment · ana\n\n"
                   "  use this\n"
                   "\n  " + c.fence + "suggestion\n" + lines + "  " + c.fence + "\n"
                   "\n")
        << c.suggestion;
  }
}

// Inline code around a name: delimited by more backticks than any run inside
// it, padded with a space where it begins or ends with a backtick (or would
// lose a space at each end).
TEST(Markdown, CodeSpans) {
  struct Case {
    std::string text, span;
  };
  const Case cases[] = {
      {"main", "`main`"},
      {"a`b", "``a`b``"},
      {"a``b`", "``` a``b` ```"},
      {"`start", "`` `start ``"},
      {" both ", "`  both  `"},
      {" ", "` `"},
      {"x ", "`x `"},
  };
  for (const Case& c : cases) EXPECT_EQ(export_md::code_span(c.text), c.span) << c.text;
  const std::vector<Comment> t = {thread("docs/`odd`.md", 1, 1, "b")};
  const std::string doc = export_md::markdown("fix`ticks", t);
  EXPECT_TRUE(doc.starts_with("## Review of ``fix`ticks``\n\n### ``docs/`odd`.md``\n\n")) << doc;
}

// A file name with a line break keeps its heading on one line, written as
// the text diff writes such a name (quoted, the break as \n).
TEST(Markdown, FileNameWithALineBreakStaysInItsHeading) {
  const std::vector<Comment> t = {thread("two\nlines.txt", 1, 1, "b"), thread("cr\r.txt", 2, 2, "c")};
  const std::string doc = export_md::markdown("m", t);
  EXPECT_EQ(doc, "## Review of `m`\n\n"
                 "### `\"two\\nlines.txt\"`\n\n"
                 "- **L1** · comment · ana\n\n  b\n\n"
                 "### `\"cr\\r.txt\"`\n\n"
                 "- **L2** · comment · ana\n\n  c\n\n");
}

}  // namespace
