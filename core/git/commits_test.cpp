/*
 * Checks commit details and signatures against real git repositories, and the two parsers against
 * fixed text. The repository tests build commits, open the repository and compare the results with
 * ids or values that git itself reports. The signature test also needs gpg: GpgHome points
 * GNUPGHOME of the whole process at one keyring after another, and the same signed commit is then
 * checked under each of them. Its steps depend on that order, since each one changes what git
 * finds when it verifies.
 */
#include "git/commits.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "git/refs.h"
#include "git/repo.h"
#include "git/runner.h"
#include "platform/process.h"
#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::TempRepo;

namespace {

using testing_support::open_repo;

// Text without a newline comes back whole, since find then gives npos and substr takes everything.
std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }

// The root comes between two newer commits in the request, so any sorting by time or ancestry
// would show up as a wrong index.
TEST(CommitDetails, GivenOrderParentsAndIdentities) {
  TempRepo repo;
  repo.write("a.txt", "a\n");
  std::string root = repo.commit_all("root");
  repo.git({"switch", "-q", "-c", "side"});
  repo.write("b.txt", "b\n");
  std::string side = repo.commit_all("side work");
  repo.git({"switch", "-q", "main"});
  repo.write("c.txt", "c\n");
  std::string mainline = repo.commit_all("main work");
  repo.git({"merge", "-q", "--no-ff", "-m", "Merge side", "side"});
  std::string merge = repo.rev("HEAD");
  auto r = open_repo(repo.path());

  // Full ids and a branch name are mixed, because commit_details takes any revision; the returned
  // id is the full one in both cases.
  auto d = git::commit_details(r, {merge, root, "side"});
  ASSERT_TRUE(d) << d.error().to_string();
  ASSERT_EQ(d->size(), 3u);
  EXPECT_EQ((*d)[0].id, merge);
  // Parent order matters: first the branch that was merged into, then the branch that was merged.
  EXPECT_EQ((*d)[0].parents, (std::vector<std::string>{mainline, side}));
  EXPECT_EQ((*d)[0].subject, "Merge side");
  EXPECT_EQ((*d)[1].id, root);
  EXPECT_TRUE((*d)[1].parents.empty());
  EXPECT_EQ((*d)[2].id, side);
  EXPECT_EQ((*d)[2].parents, (std::vector<std::string>{root}));

  const auto& c = (*d)[1];
  // Expected identities and dates come from git for the same commit, so the test does not depend
  // on the user name, time zone or clock it runs with.
  auto log = [&](const char* f) { return first_line(repo.git({"log", "-1", std::string("--format=") + f, root})); };
  EXPECT_EQ(c.author_name, log("%an"));
  EXPECT_EQ(c.author_email, log("%ae"));
  EXPECT_EQ(c.author_time, std::stoll(log("%at")));
  EXPECT_EQ(c.author_date, log("%ai"));
  EXPECT_EQ(c.committer_name, log("%cn"));
  EXPECT_EQ(c.committer_email, log("%ce"));
  EXPECT_EQ(c.committer_date, log("%ci"));
  EXPECT_FALSE(c.author_name.empty());

  // An empty request succeeds with an empty list; it must not turn into a log of HEAD.
  auto none = git::commit_details(r, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(CommitDetails, MessagesKeepSeparatorAndLoseCarriageReturns) {
  TempRepo repo;
  // \x1f is also the field separator of the log format, so both halves of this message survive
  // only because the parser stops splitting at the tenth field.
  repo.write(".msg1", "Subject\x1f with separator\n\nBody\x1f kept\n");
  repo.git({"commit", "-q", "--allow-empty", "-F", ".msg1"});
  std::string sep = repo.rev("HEAD");
  repo.write(".msg2", "Two line\r\nsubject\r\n\r\nbody one\r\nbody two\r\n\r\n\r\n");
  // Verbatim cleanup keeps the carriage returns and trailing blank lines in the commit; git's
  // default cleanup would strip them before the parser ever saw them.
  repo.git({"commit", "-q", "--allow-empty", "--cleanup=verbatim", "-F", ".msg2"});
  std::string crlf = repo.rev("HEAD");
  auto r = open_repo(repo.path());

  auto d = git::commit_details(r, {sep, crlf});
  ASSERT_TRUE(d) << d.error().to_string();
  ASSERT_EQ(d->size(), 2u);
  EXPECT_EQ((*d)[0].subject, "Subject\x1f with separator");
  EXPECT_EQ((*d)[0].body, "Body\x1f kept");
  EXPECT_EQ((*d)[1].subject, "Two line subject");
  EXPECT_EQ((*d)[1].body, "body one\nbody two");
}

TEST(CommitDetails, RevisionsAreNeverOptions) {
  TempRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("first");
  TempDir out;
  fs::path written = out.path() / "written";
  auto r = open_repo(repo.path());
  // Read as an option, this argument would make git log create the file. Taken as a revision it
  // names nothing, so the call fails and the file must not exist.
  auto d = git::commit_details(r, {"--output=" + written.string()});
  EXPECT_FALSE(d);
  EXPECT_FALSE(fs::exists(written));
  auto s = git::commit_signature(r, "--output=" + written.string());
  EXPECT_FALSE(s);
  EXPECT_FALSE(fs::exists(written));
}

// One message with the subject and body expected from split_message.
struct MessageCase {
  std::string message, subject, body;
};

TEST(SplitMessage, SubjectParagraphAndBody) {
  const std::vector<MessageCase> cases = {
      {"One line", "One line", ""},
      {"One line\n", "One line", ""},
      {"\n\r\nLate start\n\nbody", "Late start", "body"},
      {"  First  \n  second\n\nbody", "First second", "body"},
      {"S\n\n\n\nbody after blanks\n  indented\n\n\n", "S", "body after blanks\n  indented"},
      {"S\r\n\r\nb1\r\nb2\r\n", "S", "b1\nb2"},
      {"S\n   \nb", "S", "b"},  // a blank line of spaces ends the subject too
      {"", "", ""},
  };
  // The message is printed on failure, because the cases share one loop and a line number alone
  // would not tell which one failed.
  for (const auto& c : cases) {
    auto [subject, body] = git::split_message(c.message);
    EXPECT_EQ(subject, c.subject) << c.message;
    EXPECT_EQ(body, c.body) << c.message;
  }
}

TEST(ParseCommitDetails, SkipsShortAndEmptyRecords) {
  // The literals are split after \x1f where a letter such as A, a or d follows, since a hex escape
  // takes in every hex digit after it. The fifth field, the author time, is "abc" on purpose.
  std::string good = "id1\x1fp1 p2\x1f" "A\x1f" "a@x\x1f" "abc\x1f" "d1\x1f" "C\x1f" "c@x\x1f" "d2\x1fS\n\nB";
  // Three records: a full one behind newlines, one with 3 of the 10 fields, and a lone newline.
  // The NUL is added as a std::string because one inside a literal would end the text there.
  std::string text = "\n\n" + good + std::string(1, '\0') + "\nid2\x1f" "only\x1f" "few" + std::string(1, '\0') + "\n";
  auto d = git::parse_commit_details(text);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].id, "id1");
  EXPECT_EQ(d[0].parents, (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(d[0].author_time, 0);  // not a number
  EXPECT_EQ(d[0].subject, "S");
  EXPECT_EQ(d[0].body, "B");
}

TEST(CommitSignature, UnsignedAndMissingCommits) {
  TempRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("first");
  auto r = open_repo(repo.path());
  // Unsigned is a success holding none, not an error: both the letter and the commit header have
  // to say so.
  auto s = git::commit_signature(r, "HEAD");
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_FALSE(*s);

  auto bad = git::commit_signature(r, "no-such-rev");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().to_string().starts_with("git log failed: ")) << bad.error().to_string();
  EXPECT_NE(bad.error().to_string().find("no-such-rev"), std::string::npos) << bad.error().to_string();
  // commit_signature builds this failure from plain text, so no GitError is attached, unlike
  // failures that come from git::git_error.
  EXPECT_EQ(bad.error().git_error(), nullptr);
}

// A throwaway gpg home for the whole process's git children; the previous
// GNUPGHOME comes back and the agents started for these homes are stopped.
class GpgHome {
 public:
  // The old value is copied at once, since a later setenv may invalidate the pointer getenv
  // returned. The folder is limited to its owner because gpg complains about a home that others
  // can access.
  GpgHome() {
    const char* prev = std::getenv("GNUPGHOME");
    if (prev) prev_ = prev;
    fs::permissions(dir_.path(), fs::perms::owner_all, fs::perm_options::replace);
  }
  ~GpgHome() {
    // Runs while dir_ still exists, as members are destroyed after the destructor body. An agent
    // belongs to one home, so each home needs its own call.
    for (const auto& home : homes_) gpg(home, {"--kill", "gpg-agent"}, "gpgconf");
    if (prev_) {
      ::setenv("GNUPGHOME", prev_->c_str(), 1);
    } else {
      ::unsetenv("GNUPGHOME");
    }
  }
  // A fresh, empty home folder, used by every later git child.
  fs::path use(const std::string& name) {
    fs::path home = dir_.path() / name;
    fs::create_directories(home);
    fs::permissions(home, fs::perms::owner_all, fs::perm_options::replace);
    // Remembered so that the destructor can stop the agent of this home too.
    homes_.push_back(home);
    ::setenv("GNUPGHOME", home.c_str(), 1);
    return home;
  }
  // Runs a program of the gpg family against the given home, whatever GNUPGHOME the process has at
  // that moment. None means the program could not be started; a failing exit still returns its
  // output, so callers check the status as well.
  static std::optional<platform::Output> gpg(const fs::path& home, const std::vector<std::string>& args,
                                             const char* program = "gpg") {
    platform::Command cmd(program);
    cmd.args = args;
    cmd.set_env("GNUPGHOME", home.string());
    // With no input to read, gpg cannot sit waiting for an answer on the terminal.
    cmd.in = platform::Stdio::Null;
    auto out = platform::output(cmd);
    if (!out) return std::nullopt;
    return *out;
  }

 private:
  TempDir dir_{"vantrel-gpg"};
  std::optional<std::string> prev_;
  std::vector<fs::path> homes_;
};

// Walks one signed commit through the states: verified with its own key, bad once altered,
// untrusted, key missing, and last no verifier at all.
TEST(CommitSignature, GpgStates) {
  GpgHome gpg;
  fs::path signer_home = gpg.use("signer");
  auto made = GpgHome::gpg(signer_home, {"--batch", "--passphrase", "", "--quick-gen-key",
                                         "Signer <signer@example.com>", "ed25519", "sign", "never"});
  // A missing gpg, or one that refuses to make this key, skips the test instead of failing it.
  if (!made || !made->status.success()) GTEST_SKIP() << "gpg can't make a key here";
  auto listed = GpgHome::gpg(signer_home, {"--list-keys", "--with-colons"});
  ASSERT_TRUE(listed && listed->status.success());
  std::string fpr;
  {
    // In the colon listing the fingerprint is the tenth field of an "fpr" record, hence index 9.
    // The search starts at the newline before the record, so the line begins at at + 1.
    std::size_t at = listed->out.find("\nfpr:");
    ASSERT_NE(at, std::string::npos);
    std::string line = listed->out.substr(at + 1, listed->out.find('\n', at + 1) - at - 1);
    auto f = git::textio::split_fields(line, ':');
    ASSERT_GT(f.size(), 9u);
    fpr = std::string(f[9]);
  }
  // 40 hex digits are a full fingerprint; a shorter text would mean the wrong field was read.
  ASSERT_EQ(fpr.size(), 40u) << listed->out;

  TempRepo repo;
  repo.git({"-c", "user.signingkey=" + fpr, "commit", "-q", "-S", "--allow-empty", "-m", "signed"});
  std::string signed_id = repo.rev("HEAD");
  auto r = open_repo(repo.path());

  auto good = git::commit_signature(r, signed_id);
  ASSERT_TRUE(good) << good.error().to_string();
  ASSERT_TRUE(*good);
  EXPECT_EQ((*good)->state, git::SignatureState::Verified);
  EXPECT_EQ((*good)->signer, "Signer <signer@example.com>");
  // Git reports a key id, which is the tail of the fingerprint. An empty key would pass ends_with
  // too, so the next check rules it out.
  EXPECT_TRUE(fpr.ends_with((*good)->key)) << (*good)->key;
  EXPECT_FALSE((*good)->key.empty());
  EXPECT_NE((*good)->raw.find("Good signature"), std::string::npos) << (*good)->raw;

  // A signature that no longer matches its commit.
  std::string object = repo.git({"cat-file", "commit", signed_id});
  // Searches from the end, because the message is the last part of a commit object and the word
  // must be changed there, not in the header.
  std::size_t msg = object.rfind("signed");
  ASSERT_NE(msg, std::string::npos);
  object.replace(msg, 6, "forged");
  repo.write(".forged", object);
  // Stores the altered text as a new commit that still carries the old signature. The first line
  // of the output is its id.
  std::string forged = first_line(repo.git({"hash-object", "-t", "commit", "-w", ".forged"}));
  auto bad = git::commit_signature(r, forged);
  ASSERT_TRUE(bad && *bad) << (bad ? "none" : bad.error().to_string());
  EXPECT_EQ((*bad)->state, git::SignatureState::Bad);

  // The public key known but not trusted.
  auto exported = GpgHome::gpg(signer_home, {"--export", "--armor", fpr});
  ASSERT_TRUE(exported && exported->status.success());
  // A new home has no trust record for the key. Only the public half is imported, which is enough
  // to verify but leaves the signer untrusted.
  fs::path other = gpg.use("other");
  testing_support::write_file(other / "key.asc", exported->out);
  auto imported = GpgHome::gpg(other, {"--batch", "--import", (other / "key.asc").string()});
  ASSERT_TRUE(imported && imported->status.success()) << (imported ? imported->err : "");
  auto untrusted = git::commit_signature(r, signed_id);
  ASSERT_TRUE(untrusted && *untrusted);
  EXPECT_EQ((*untrusted)->state, git::SignatureState::Untrusted);
  EXPECT_EQ((*untrusted)->signer, "Signer <signer@example.com>");
  EXPECT_FALSE((*untrusted)->key.empty());

  // The key isn't in the keyring at all.
  gpg.use("empty");
  // The signature itself names its key, so git can report a key id even though the keyring is
  // empty.
  auto unknown = git::commit_signature(r, signed_id);
  ASSERT_TRUE(unknown && *unknown);
  EXPECT_EQ((*unknown)->state, git::SignatureState::Unverified);
  EXPECT_FALSE((*unknown)->key.empty());
  EXPECT_NE((*unknown)->raw.find("No public key"), std::string::npos) << (*unknown)->raw;

  // No verifier can run: git answers N, the signature header is still there.
  repo.git({"config", "gpg.program", "/nonexistent/gpg"});
  // No letter applies here, so the result comes from the commit header and git's stderr, which
  // leaves signer and key unset. This step is last because the setting stays in the repository and
  // would break any check after it.
  auto unchecked = git::commit_signature(r, signed_id);
  ASSERT_TRUE(unchecked && *unchecked) << (unchecked ? "none" : unchecked.error().to_string());
  EXPECT_EQ((*unchecked)->state, git::SignatureState::Unverified);
  EXPECT_EQ((*unchecked)->signer, "");
  EXPECT_EQ((*unchecked)->key, "");
  EXPECT_NE((*unchecked)->raw.find("cannot run"), std::string::npos) << (*unchecked)->raw;
}

}  // namespace
