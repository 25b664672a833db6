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

}  // namespace
