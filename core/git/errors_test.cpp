/*
 * Pins the exact wording of git errors: the cleaned message, the display and debug forms, and the
 * trimming they share. The tests build errors from fixed text, so no git process runs.
 */
#include "git/errors.h"

#include <gtest/gtest.h>

#include "git/runner.h"

namespace {

// Each case gives stderr, stdout and the expected message. The near misses matter most: a capital
// letter, a missing space or an indent means the line is not recognised and stays.
TEST(GitErrorText, CleansGitsOutput) {
  struct Case {
    std::string err, out, expected;
  };
  const Case cases[] = {
      {"hint: try this\nerror: it broke\n", "", "it broke"},
      {"  \n \n", "fatal: not here\n", "not here"},
      {" \n", "\n\t", "git failed without saying why"},
      {"", "", "git failed without saying why"},
      {"error:no space\n", "", "error:no space"},
      {"Error: capital\n", "", "Error: capital"},
      {" hint: indented\n", "", "hint: indented"},
      {"error: fatal: both\n", "", "fatal: both"},
      {"fatal: error: both\n", "", "error: both"},
      {"error: one\nhint: skip me\nerror: two\n", "", "one\ntwo"},
      {"fatal: windows\r\nerror: ends\r\n", "", "windows\nends"},
      {"error: \n", "", "git failed without saying why"},  // 7 characters: the prefix goes, nothing is left
      {"error:\n", "", "error:"},                          // under 7 characters: kept
      {"hint: only hints\nhint: more\n", "fatal: ignored output\n", "git failed without saying why"},
      {"warning: kept\nfatal: gone prefix", "", "warning: kept\ngone prefix"},
      {"line one\n\nline three\n", "", "line one\n\nline three"},
  };
  // Prints both inputs with a bar between them, since many cases expect the same fallback text.
  for (const auto& c : cases) EXPECT_EQ(git::error_text(c.err, c.out), c.expected) << c.err << "|" << c.out;
}

TEST(GitErrorDisplay, ArgsAndTrimmedStderr) {
  git::GitError e = git::new_git_error({"log", "-1"}, "fatal: bad revision\n");
  // The stored text keeps its newline; trimming happens only when the error is displayed.
  EXPECT_EQ(e.stderr_text, "fatal: bad revision\n");
  EXPECT_EQ(git::display(e), "git log -1 failed: fatal: bad revision");
  EXPECT_EQ(git::display(git::new_git_error({"status"}, "")), "git status failed: ");
  // Invalid bytes are decoded when the error is built.
  git::GitError bytes = git::new_git_error({std::string("show\xff")}, std::string("bad \xfe\n"));
  // \xfe can never occur in UTF-8, so it becomes U+FFFD, the bytes EF BF BD. The argument keeps
  // its raw \xff until it is displayed.
  EXPECT_EQ(bytes.stderr_text, "bad \xEF\xBF\xBD\n");
  EXPECT_EQ(git::display(bytes), "git show\xEF\xBF\xBD failed: bad \xEF\xBF\xBD");
  EXPECT_EQ(git::debug(e), "GitError { args: [\"log\", \"-1\"], stderr: \"fatal: bad revision\\n\" }");
  // An Error carrying the GitError shows the same form, Unicode white space trimmed alike.
  git::GitError wide = git::new_git_error({"log"}, "\xC2\xA0" "fatal: x\xE3\x80\x80\n");
  // U+00A0 in front and U+3000 before the newline both go, which an ASCII-only trim would leave.
  EXPECT_EQ(git::display(wide), "git log failed: fatal: x");
  EXPECT_EQ(Error::from_git(wide).to_string(), git::display(wide));
}

TEST(GitErrorMessage, GitErrorsAndOtherErrors) {
  Error g = git::git_error({"log", "-1"}, "hint: a hint\nfatal: bad revision\n");
  // The full form keeps the hint and the prefix, while error_message drops both along with the
  // arguments.
  EXPECT_EQ(g.to_string(), "git log -1 failed: hint: a hint\nfatal: bad revision");
  EXPECT_EQ(git::error_message(g), "bad revision");
  // Context added on top doesn't show.
  EXPECT_EQ(git::error_message(g.context("can't load the log")), "bad revision");
  EXPECT_EQ(git::error_message(git::git_error({"status"}, "")), "git failed without saying why");
  // Any other error: its whole chain.
  Error plain = Error("disk on fire").context("can't write the review");
  // The outer context comes first, then its cause.
  EXPECT_EQ(git::error_message(plain), "can't write the review: disk on fire");
  // Prefixes are removed from errors that did not come from git too, because both paths end in
  // error_text.
  EXPECT_EQ(git::error_message(Error("fatal: from elsewhere")), "from elsewhere");
}

TEST(GitTrim, UnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(git::trim(" \t\n x y \r\n"), "x y");
  EXPECT_EQ(git::trim("\xC2\xA0x\xE3\x80\x80"), "x");  // no-break space, ideographic space
  EXPECT_EQ(git::trim("\xC3\xA9"), "\xC3\xA9");
  EXPECT_EQ(git::trim("   "), "");
  // An invalid byte is not white space: it stays as it is and is not replaced by U+FFFD, while the
  // space after it goes.
  EXPECT_EQ(git::trim("\xff "), "\xff");
}

}  // namespace
