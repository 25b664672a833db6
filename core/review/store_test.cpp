#include "review/store.h"

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "git/repo.h"
#include "review/load.h"
#include "review/threads.h"
#include "testing/fixtures.h"
#include "testing/siphash_vectors.h"
#include "testing/temp_repo.h"

namespace fs = std::filesystem;

namespace {

using namespace review;
using testing_support::TempDir;
using testing_support::TempRepo;
using testing_support::read_file;
using testing_support::write_file;

using testing_support::open_repo;
using testing_support::ScopedEnv;

ReplyEvent reply(std::string id, std::int64_t ts, std::string body) {
  return ReplyEvent{std::move(id), ts, "ann", std::move(body), std::nullopt};
}

AddEvent add(std::string id, std::int64_t ts, std::string body = "b") {
  AddEvent a;
  a.id = std::move(id);
  a.ts = ts;
  a.author = "ann";
  a.file = "f.txt";
  a.line = 1;
  a.end_line = 1;
  a.body = std::move(body);
  a.anchor.lines = {"x"};
  return a;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string_view> views;
  split_lines(text, views);
  return {views.begin(), views.end()};
}

using testing_support::as_nobody;
using testing_support::is_root;

// Lets "nobody" reach the repository and write into its work tree (but not
// into the git folder, which root owns).
void open_work_tree_to_others(const TempRepo& r) {
  fs::permissions(r.path(), fs::perms::all);
}

TEST(ReviewStoreText, TrimSpaceDropsUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string_view in, trimmed;
  };
  for (const Case& c : std::vector<Case>{
           {" \t\r\n x y \v\f", "x y"},
           {"\xC2\xA0\xE2\x80\x83x\xE3\x80\x80\xC2\x85", "x"},  // no-break, em, ideographic space, NEL
           {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},                      // a zero-width space is no white space
           {"\xff \xff", "\xff \xff"},                                // invalid bytes stay
           {" \xE3\x80\x80 ", ""},
           {"", ""},
       }) {
    EXPECT_EQ(trim_space(c.in), c.trimmed) << testing::PrintToString(std::string(c.in));
    EXPECT_EQ(is_blank(c.in), c.trimmed.empty());
  }
}

TEST(ReviewStoreNames, BranchFileNames) {
  struct Case {
    std::string branch, file;
  };
  for (const Case& c : std::vector<Case>{
           {"main", "main.jsonl"},
           {"feature/login", "feature%2Flogin.jsonl"},
           {"release-1.2_rc", "release-1.2_rc.jsonl"},
           {"\xc3\xbc", "%C3%BC.jsonl"},
           {"fix \xc3\xbc", "fix%20%C3%BC.jsonl"},
           {"a%b~c", "a%25b%7Ec.jsonl"},
           {"", ".jsonl"},
       })
    EXPECT_EQ(branch_file_name(c.branch), c.file) << c.branch;
}

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Branch names whose plain file name would be longer than a file name can
// be get a short form: the start of the plain name, "~" and a hash of the
// whole name; names that differ only past the cut get different files.
TEST(ReviewStoreNames, LongBranchNamesAreShortened) {
  const std::string japanese = repeated("\xe6\x97\xa5", 30);  // 30 characters, 276 bytes of plain name
  const std::string names[] = {japanese, japanese + "x", repeated("a", 250), repeated("a", 250) + "b",
                               repeated("a", 139) + repeated("\xc3\xbc", 40), repeated("a", 140) + repeated("\xc3\xbc", 40),
                               repeated("/", 100)};
  std::set<std::string> files;
  for (const std::string& branch : names) {
    ASSERT_GT(branch_file_name(branch).size(), MAX_FILE_NAME_BYTES) << branch;
    const std::string name = short_branch_file_name(branch);
    EXPECT_LE(name.size(), SHORT_FILE_NAME_BYTES) << name;
    EXPECT_TRUE(name.ends_with(".jsonl")) << name;
    const std::size_t tilde = name.find('~');
    ASSERT_NE(tilde, std::string::npos) << name;
    EXPECT_EQ(name.size() - tilde, 1 + 32 + 6u) << name;
    // The kept start is the plain name's, with no escape cut in two.
    const std::string start = name.substr(0, tilde);
    EXPECT_TRUE(branch_file_name(branch).starts_with(start)) << name;
    const std::size_t pct = start.rfind('%');
    EXPECT_TRUE(pct == std::string::npos || pct + 3 <= start.size()) << name;
    EXPECT_EQ(short_branch_file_name(branch), name);  // the same every time
    files.insert(name);
  }
  EXPECT_EQ(files.size(), std::size(names));
  // A name that fits keeps its plain form.
  TempRepo r;
  git::Repo repo = open_repo(r);
  const std::string fits = repeated("a", 249);
  EXPECT_EQ(ReviewStore::open(repo, fits).file_name(), fits + ".jsonl");
  EXPECT_EQ(ReviewStore::open(repo, japanese).file_name(), short_branch_file_name(japanese));
}

// A branch with a long name gets comments, in the log and through the spool.
TEST(ReviewStoreAppend, LongBranchNames) {
  TempRepo r;
  git::Repo repo = open_repo(r);
  const std::string branch = repeated("\xe6\x97\xa5\xe6\x9c\xac", 15);
  ReviewStore s = ReviewStore::open(repo, branch);
  EXPECT_EQ(s.log_path.filename(), s.spool_path.filename());
  EXPECT_EQ(s.branch, branch);
  auto appended = s.append(reply("ab", 5, "in the log"));
  ASSERT_TRUE(appended) << appended.error().to_string();
  auto events = s.load_events();
  ASSERT_TRUE(events) << events.error().to_string();
  ASSERT_EQ(events->size(), 1u);
  if (!is_root()) return;
  open_work_tree_to_others(r);
  fs::permissions(s.log_path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  std::string out = as_nobody([&] {
    auto res = s.append(reply("ab", 6, "spooled"));
    return res ? std::string("ok") : res.error().to_string();
  });
  ASSERT_EQ(out, "ok");
  ASSERT_TRUE(fs::is_regular_file(s.spool_path));
  events = s.load_events();
  ASSERT_TRUE(events);
  EXPECT_EQ(events->size(), 2u);
  fs::permissions(s.log_path, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(import_spools(repo), 1u);
  EXPECT_FALSE(fs::exists(s.spool_path));
  EXPECT_EQ(lines_of(read_file(s.log_path)).size(), 2u);
}

TEST(ReviewStoreOpen, PathsAndNothingCreated) {
  TempRepo r;
  git::Repo repo = open_repo(r);
  ReviewStore s = ReviewStore::open(repo, "feature/login");
  EXPECT_EQ(s.branch, "feature/login");
  EXPECT_EQ(s.log_path, repo.common_dir / "vantrel" / "reviews" / "feature%2Flogin.jsonl");
  EXPECT_EQ(s.spool_path, repo.top / ".vantrel" / "spool" / "feature%2Flogin.jsonl");
  EXPECT_EQ(s.file_name(), "feature%2Flogin.jsonl");
  EXPECT_FALSE(s.via);
  EXPECT_FALSE(fs::exists(repo.common_dir / "vantrel"));
  EXPECT_FALSE(fs::exists(repo.top / ".vantrel"));
}

TEST(ReviewStoreOpen, CurrentAndDetached) {
  TempRepo r;
  git::Repo repo = open_repo(r);
  EXPECT_EQ(ReviewStore::open_current(repo).branch, "main");  // unborn HEAD still names its branch
  r.write("a.txt", "a\n");
  r.commit_all("one");
  r.git({"checkout", "-q", "--detach"});
  EXPECT_EQ(ReviewStore::open_current(repo).branch, "detached");
  EXPECT_EQ(ReviewStore::for_compare_branch(repo, nullptr).branch, "detached");
  EXPECT_EQ(ReviewStore::for_compare_branch(repo, nullptr, BranchHint::named("topic")).branch, "topic");
  EXPECT_EQ(ReviewStore::for_compare_branch(repo, nullptr, BranchHint::detached()).branch, "detached");
}

TEST(ReviewStoreOpen, CompareBranchLocalThenRemote) {
  TempRepo r;
  git::Repo repo = open_repo(r);
  r.write("a.txt", "a\n");
  std::string c = r.commit_all("one");
  r.git({"update-ref", "refs/remotes/origin/topic", c});
  r.git({"update-ref", "refs/remotes/origin/feature/x", c});
  std::string topic = "origin/topic";
  EXPECT_EQ(ReviewStore::for_compare_branch(repo, &topic).branch, "topic");
  std::string nested = "origin/feature/x";
  EXPECT_EQ(ReviewStore::for_compare_branch(repo, &nested).branch, "feature/x");
  // A local branch of the compared name wins over the remote one.
  r.git({"branch", "origin/topic"});
  EXPECT_EQ(ReviewStore::for_compare_branch(repo, &topic).branch, "origin/topic");
  // Neither resolves: the hint, then the checked-out branch.
  std::string gone = "nowhere";
  EXPECT_EQ(ReviewStore::for_compare_branch(repo, &gone).branch, "main");
  EXPECT_EQ(ReviewStore::for_compare_branch(repo, &gone, BranchHint::named("b")).branch, "b");
}

TEST(ReviewStoreAppend, WritesOneLineAndTheReadme) {
  TempRepo r;
  git::Repo repo = open_repo(r);
  ReviewStore s = ReviewStore::open(repo, "main");
  std::uint64_t before = now_unix_micros();
  ASSERT_TRUE(s.append(reply("ab", 5, "one")));
  ASSERT_TRUE(s.append(reply("ab", 6, "two")));
  std::uint64_t after = now_unix_micros();
  auto lines = lines_of(read_file(s.log_path));
  ASSERT_EQ(lines.size(), 2u);
  std::string text = read_file(s.log_path);
  EXPECT_EQ(text.back(), '\n');
  for (const auto& l : lines) {
    auto rec = LoggedEvent::from_line(l);
    ASSERT_TRUE(rec) << l;
    ASSERT_TRUE(rec->ts_us);
    EXPECT_GE(*rec->ts_us, before);
    EXPECT_LE(*rec->ts_us, after);
  }
  EXPECT_TRUE(lines[0].starts_with(R"({"op":"reply","id":"ab","ts":5,"author":"ann","body":"one","ts_us":)"));
  std::string readme = read_file(repo.common_dir / "vantrel" / "README.md");
  EXPECT_EQ(readme.size(), 163u);
  EXPECT_EQ(readme,
            "# Vantrel review data\n\nUse the `vantrel` command, not these files: `vantrel agents` prints a guide\n"
            "for agents, and `vantrel comments` lists the review's comments.\n");
  // An existing README is left alone.
  write_file(repo.common_dir / "vantrel" / "README.md", "mine");
  ASSERT_TRUE(s.append(reply("ab", 7, "three")));
  EXPECT_EQ(read_file(repo.common_dir / "vantrel" / "README.md"), "mine");
  EXPECT_FALSE(fs::exists(repo.top / ".vantrel"));
}

TEST(ReviewStoreAppend, AnEventAfterACutShortLineStartsOnAFreshLine) {
  // A write cut short (a full disk, a killed process) leaves a partial line
  // with no line feed; what is appended next must still read, in the log and
  // in a spool alike.
  TempRepo r;
  git::Repo repo = open_repo(r);
  ReviewStore s = ReviewStore::open(repo, "main");
  const std::string torn = R"({"op":"reply","id":"ab","ts":4,"auth)";
  auto to_log = [&](ReplyEvent e) { return s.append(e); };
  auto to_spool = [&](ReplyEvent e) { return append_to_spool(s.spool_path, LoggedEvent::to_line(e, 9)); };
  struct Case {
    fs::path file;
    std::function<Result<void>(ReplyEvent)> append;
    std::int64_t ts;
  };
  const Case cases[] = {{s.log_path, to_log, 5}, {s.spool_path, to_spool, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string());
    write_file(c.file, torn);
    ASSERT_TRUE(c.append(reply("ab", c.ts, "after")));
    std::string text = read_file(c.file);
    EXPECT_TRUE(text.starts_with(torn + "\n{")) << text;
    EXPECT_EQ(text.back(), '\n');
    // A file that already ends in a line feed gets no blank line.
    ASSERT_TRUE(c.append(reply("ab", c.ts + 1, "next")));
    EXPECT_EQ(read_file(c.file).find("\n\n"), std::string::npos);
  }
  auto events = s.load_events();
  ASSERT_TRUE(events);
  std::vector<Event> want = {reply("ab", 5, "after"), reply("ab", 6, "next"), reply("ab", 7, "after"),
                             reply("ab", 8, "next")};
  EXPECT_EQ(*events, want);
}

TEST(ReviewStoreAppend, OtherFailuresNameTheLog) {
  TempRepo r;
  git::Repo repo = open_repo(r);
  write_file(repo.common_dir / "vantrel" / "reviews", "not a folder");
  ReviewStore s = ReviewStore::open(repo, "main");
  auto res = s.append(reply("ab", 5, "one"));
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().to_string().starts_with("writing " + s.log_path.string() + ": ")) << res.error().to_string();
  EXPECT_NE(res.error().sys_errno(), 0);
  EXPECT_FALSE(fs::exists(s.spool_path));
}

// The names of the entries of a folder and what each regular file holds.
std::map<std::string, std::string> folder_contents(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), dir).string();
    out[rel] = e.is_regular_file() && !e.is_symlink() ? read_file(e.path()) : std::string("<not a file>");
  }
  return out;
}

// A link put in the place of the log or of the review's folders is never
// written through, nor is a dangling one made into the file it names: the
// append fails saying what is in the way, and the place the link points to
// is left as it was.
TEST(ReviewStoreAppend, LinksInThePlaceOfTheLogAreNotFollowed) {
  struct Case {
    std::string name;
    std::function<void(const ReviewStore&, const fs::path& outside)> plant;
    std::function<std::string(const ReviewStore&)> says;
  };
  const auto file_link = [](const ReviewStore&) { return std::string("refused: it is a symbolic link, not a regular file"); };
  const Case cases[] = {
      {"a link to another file",
       [](const ReviewStore& s, const fs::path& outside) {
         fs::create_directories(s.log_path.parent_path());
         fs::create_symlink(outside / "victim.txt", s.log_path);
       },
       file_link},
      {"a dangling link",
       [](const ReviewStore& s, const fs::path& outside) {
         fs::create_directories(s.log_path.parent_path());
         fs::create_symlink(outside / "made.jsonl", s.log_path);
       },
       file_link},
      {"the reviews folder a link",
       [](const ReviewStore& s, const fs::path& outside) {
         fs::create_directories(s.log_path.parent_path().parent_path());
         fs::create_directory_symlink(outside, s.log_path.parent_path());
       },
       [](const ReviewStore& s) {
         return fmt::format("refused: {} is a symbolic link, not a folder", s.log_path.parent_path().string());
       }},
      {"the vantrel folder a link",
       [](const ReviewStore& s, const fs::path& outside) {
         fs::create_directory_symlink(outside, s.log_path.parent_path().parent_path());
       },
       [](const ReviewStore& s) {
         return fmt::format("refused: {} is a symbolic link, not a folder",
                            s.log_path.parent_path().parent_path().string());
       }},
  };
  for (const Case& c : cases) {
    TempRepo r;
    TempDir outside;
    write_file(outside.path() / "victim.txt", "keep\n");
    fs::create_directories(outside.path() / "reviews");
    git::Repo repo = open_repo(r);
    ReviewStore s = ReviewStore::open(repo, "main");
    c.plant(s, outside.path());
    const auto before = folder_contents(outside.path());
    auto res = s.append(reply("ab", 5, "through the link?"));
    ASSERT_FALSE(res) << c.name;
    EXPECT_EQ(res.error().to_string(), fmt::format("writing {}: {}", s.log_path.string(), c.says(s))) << c.name;
    EXPECT_EQ(folder_contents(outside.path()), before) << c.name;
    // Not a place a sandbox denies: the spool is not tried.
    EXPECT_FALSE(fs::exists(s.spool_path)) << c.name;
    // The import writes the log the same way: a spooled line stays spooled.
    write_file(s.spool_path, LoggedEvent::to_line(reply("ab", 6, "spooled"), 9));
    EXPECT_EQ(import_spools(repo), 0u) << c.name;
    EXPECT_EQ(folder_contents(outside.path()), before) << c.name;
    EXPECT_TRUE(fs::exists(s.spool_path)) << c.name;
  }
}

// When the git folder can't be written, the spool in the work tree (whose
// content anyone who can push decides) is not written through a link either:
// not through ".vantrel", not through its spool folder, not through the file.
TEST(ReviewStoreAppend, LinksInThePlaceOfTheSpoolAreNotFollowed) {
  if (!is_root()) GTEST_SKIP() << "needs root to act as another user";
  struct Case {
    std::string name;
    std::function<fs::path(const fs::path& top, const fs::path& outside)> plant;  // the link
    bool is_file;
  };
  const Case cases[] = {
      {".vantrel a link",
       [](const fs::path& top, const fs::path& outside) {
         fs::create_directory_symlink(outside, top / ".vantrel");
         return top / ".vantrel";
       },
       false},
      {"the spool folder a link",
       [](const fs::path& top, const fs::path& outside) {
         fs::create_directories(top / ".vantrel");
         fs::permissions(top / ".vantrel", fs::perms::all);
         fs::create_directory_symlink(outside, top / ".vantrel" / "spool");
         return top / ".vantrel" / "spool";
       },
       false},
      {"the spool a link",
       [](const fs::path& top, const fs::path& outside) {
         fs::create_directories(top / ".vantrel" / "spool");
         fs::permissions(top / ".vantrel", fs::perms::all);
         fs::permissions(top / ".vantrel" / "spool", fs::perms::all);
         fs::create_symlink(outside / "victim.txt", top / ".vantrel" / "spool" / "main.jsonl");
         return top / ".vantrel" / "spool" / "main.jsonl";
       },
       true},
  };
  for (const Case& c : cases) {
    TempRepo r;
    TempDir outside;
    write_file(outside.path() / "victim.txt", "keep\n");
    fs::permissions(outside.path(), fs::perms::all);
    fs::permissions(outside.path() / "victim.txt", fs::perms::all);
    git::Repo repo = open_repo(r);
    open_work_tree_to_others(r);
    ReviewStore s = ReviewStore::open(repo, "main");
    const fs::path link = c.plant(repo.top, outside.path());
    const auto before = folder_contents(outside.path());
    std::string out = as_nobody([&] {
      auto res = s.append(reply("ab", 5, "through the link?"));
      return res ? std::string("ok") : res.error().to_string();
    });
    const std::string says = c.is_file ? "refused: it is a symbolic link, not a regular file"
                                       : fmt::format("refused: {} is a symbolic link, not a folder", link.string());
    EXPECT_EQ(out, fmt::format("can't write the review: {} (Permission denied) and {} ({}). If an agent sandbox "
                               "blocks writes, allow one of these paths",
                               s.log_path.string(), s.spool_path.string(), says))
        << c.name;
    EXPECT_EQ(folder_contents(outside.path()), before) << c.name;
  }
}

TEST(ReviewStoreAppend, FallsBackToTheSpoolAndImportMovesIt) {
  if (!is_root()) GTEST_SKIP() << "needs root to act as another user";
  TempRepo r;
  git::Repo repo = open_repo(r);
  open_work_tree_to_others(r);
  ReviewStore s = ReviewStore::open(repo, "main");
  std::string out = as_nobody([&] {
    auto res = s.append(reply("ab", 5, "spooled"));
    return res ? std::string("ok") : res.error().to_string();
  });
  ASSERT_EQ(out, "ok");
  EXPECT_FALSE(fs::exists(s.log_path));
  EXPECT_FALSE(fs::exists(repo.common_dir / "vantrel" / "README.md"));
  EXPECT_EQ(read_file(repo.top / ".vantrel" / ".gitignore"), "*\n");
  auto spooled = lines_of(read_file(s.spool_path));
  ASSERT_EQ(spooled.size(), 1u);
  // Loading sees the spooled event.
  auto events = s.load_events();
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 1u);
  EXPECT_EQ((*events)[0], Event(reply("ab", 5, "spooled")));

  // An import that can't write the log appends nothing and keeps the spool.
  std::string count = as_nobody([&] { return std::to_string(import_spools(repo)); });
  EXPECT_EQ(count, "0");
  EXPECT_TRUE(fs::exists(s.spool_path));
  EXPECT_FALSE(fs::exists(s.log_path));

  // Once the log can be written, the import moves the line and removes the spool.
  EXPECT_EQ(import_spools(repo), 1u);
  EXPECT_EQ(lines_of(read_file(s.log_path)), spooled);
  EXPECT_FALSE(fs::exists(s.spool_path));
  EXPECT_TRUE(fs::is_empty(s.spool_path.parent_path()));
  EXPECT_EQ(read_file(repo.common_dir / "vantrel" / "README.md").size(), 163u);
  events = s.load_events();
  ASSERT_TRUE(events);
  EXPECT_EQ(events->size(), 1u);
}

TEST(ReviewStoreAppend, BothPlacesDenied) {
  if (!is_root()) GTEST_SKIP() << "needs root to act as another user";
  TempRepo r;
  git::Repo repo = open_repo(r);
  fs::permissions(r.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  ReviewStore s = ReviewStore::open(repo, "main");
  std::string out = as_nobody([&] {
    auto res = s.append(reply("ab", 5, "x"));
    return res ? std::string("ok") : res.error().to_string();
  });
  EXPECT_EQ(out, fmt::format("can't write the review: {} (Permission denied) and {} (Permission denied). If an agent "
                             "sandbox blocks writes, allow one of these paths",
                             s.log_path.string(), s.spool_path.string()));
  EXPECT_FALSE(fs::exists(s.log_path));
  EXPECT_FALSE(fs::exists(s.spool_path));
}

TEST(ReviewStoreLocalDir, IgnoreFileOnlyWhenMissing) {
  TempDir d;
  fs::path marker = d.path() / ".vantrel" / "waiting" / "agent-1.json";
  ASSERT_TRUE(ensure_local_dir(marker));
  EXPECT_TRUE(fs::is_directory(marker.parent_path()));
  EXPECT_EQ(read_file(d.path() / ".vantrel" / ".gitignore"), "*\n");
  write_file(d.path() / ".vantrel" / ".gitignore", "keep\n");
  ASSERT_TRUE(ensure_local_dir(d.path() / ".vantrel" / "spool" / "main.jsonl"));
  EXPECT_EQ(read_file(d.path() / ".vantrel" / ".gitignore"), "keep\n");
  // Outside any ".vantrel" folder only the folder is made.
  ASSERT_TRUE(ensure_local_dir(d.path() / "other" / "f"));
  EXPECT_TRUE(fs::is_directory(d.path() / "other"));
  EXPECT_FALSE(fs::exists(d.path() / "other" / ".gitignore"));
  // A file in the way is an error.
  write_file(d.path() / "blocked", "x");
  EXPECT_FALSE(ensure_local_dir(d.path() / "blocked" / "f"));
}

TEST(ReviewStoreAuthor, Rules) {
  TempRepo r;
  git::Repo repo = open_repo(r);
  ReviewStore s = ReviewStore::open(repo, "main");
  ReviewStore agent = s;
  agent.via = Via{"claude", "s1"};
  struct Case {
    std::optional<std::string> env;
    std::optional<std::string> explicit_author;
    const ReviewStore* store;
    std::string expected;
  };
  std::vector<Case> cases = {
      {std::nullopt, std::string(" Bo "), &s, " Bo "},  // kept as given, not trimmed
      {std::string("  Env Name \t"), std::string("   "), &s, "Env Name"},
      {std::string("   "), std::nullopt, &agent, "claude"},
      {std::string("\xff"), std::nullopt, &agent, "claude"},  // not valid Unicode
      {std::nullopt, std::nullopt, &agent, "claude"},
      {std::string("Env"), std::nullopt, &agent, "Env"},
      {std::nullopt, std::nullopt, &s, "Test User"},
  };
  for (const auto& c : cases) {
    ScopedEnv env("VANTREL_AUTHOR", c.env);
    std::optional<std::string_view> ex;
    if (c.explicit_author) ex = *c.explicit_author;
    EXPECT_EQ(author(*c.store, repo, ex), c.expected) << c.env.value_or("(unset)");
  }
}

TEST(ReviewStoreAuthor, UserNameIsAskedOnce) {
  TempRepo r;
  r.git({"config", "--unset", "user.name"});
  ScopedEnv home("HOME", r.str());
  ScopedEnv xdg("XDG_CONFIG_HOME", r.str());
  ScopedEnv sys("GIT_CONFIG_NOSYSTEM", "1");
  git::Repo repo = open_repo(r);
  EXPECT_EQ(git_user_name(repo), "you");
  r.git({"config", "user.name", "Later"});
  EXPECT_EQ(git_user_name(repo), "you");
}

TEST(ReviewStoreIds, SipHashReferenceVectors) {
  // The published SipHash-2-4 and SipHash-1-3 vectors (key 00..0f).
  std::uint64_t k0 = 0x0706050403020100ull, k1 = 0x0f0e0d0c0b0a0908ull;
  std::string msg;
  for (int i = 0; i < 15; ++i) msg.push_back(static_cast<char>(i));
  EXPECT_EQ(siphash(2, 4, k0, k1, ""), 0x726fdb47dd0e0e31ull);
  EXPECT_EQ(siphash(2, 4, k0, k1, msg), 0xa129ca6149be45e5ull);
  for (const auto& v : testing_support::SIPHASH13_VECTORS)
    EXPECT_EQ(siphash(1, 3, k0, k1, testing_support::siphash_vector_message(v.length)), v.hash) << v.length;
}

TEST(ReviewStoreIds, FreshIdsAvoidPrefixes) {
  std::string id = new_id({});
  ASSERT_EQ(id.size(), 6u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Every two-digit prefix but one is taken: the id must start with the free one.
  std::vector<std::string> taken;
  for (int i = 0; i < 256; ++i)
    if (i != 0x7f) taken.push_back(fmt::format("{:02x}", i));
  for (int n = 0; n < 20; ++n) EXPECT_TRUE(new_id(taken).starts_with("7f"));
  // Never equal to, or a prefix of, an existing id.
  std::vector<std::string> ids;
  for (int n = 0; n < 300; ++n) {
    std::string next = new_id(ids);
    for (const auto& e : ids) ASSERT_FALSE(e.starts_with(next) || next.starts_with(e)) << e << " " << next;
    ids.push_back(next);
  }
  // An empty id in the log must not make drawing impossible.
  std::vector<std::string> with_empty = {"", "ab"};
  EXPECT_FALSE(new_id(with_empty).starts_with("ab"));
  std::vector<std::string> longer = {"abcdef0"};
  for (int n = 0; n < 50; ++n) EXPECT_NE(new_id(longer), "abcdef");
}

TEST(ReviewStoreWorktrees, MainAndLinked) {
  TempRepo r;
  r.write("a.txt", "a\n");
  r.commit_all("one");
  git::Repo repo = open_repo(r);
  EXPECT_EQ(worktree_dirs(repo), std::vector<fs::path>{repo.top});
  TempDir other;
  fs::path linked = other.path() / "wt";
  r.git({"worktree", "add", "-q", "-b", "side", linked.string()});
  auto from_linked = git::Repo::open(linked);
  ASSERT_TRUE(from_linked);
  std::vector<fs::path> expected = {repo.top, fs::canonical(linked)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(worktree_dirs(*from_linked), expected);
  EXPECT_EQ(worktree_dirs(repo), expected);
  // A pointer that can't be read leaves that worktree out.
  fs::remove(repo.common_dir / "worktrees" / "wt" / "gitdir");
  EXPECT_EQ(worktree_dirs(repo), std::vector<fs::path>{repo.top});
}

TEST(ReviewStoreImport, CopiesNewLinesAndRemovesSpools) {
  TempRepo r;
  r.write("a.txt", "a\n");
  r.commit_all("one");
  git::Repo repo = open_repo(r);
  ReviewStore s = ReviewStore::open(repo, "main");
  std::string l1 = LoggedEvent::to_line(reply("ab", 1, "one"), 1);
  std::string l2 = LoggedEvent::to_line(reply("ab", 2, "two"), 2);
  std::string l3 = LoggedEvent::to_line(reply("ab", 3, "three"), 3);
  ASSERT_TRUE(append_to_file(s.log_path, l1));
  fs::path dir = s.spool_path.parent_path();
  // Lines already in the log are left out; repeats within the spool are not
  // compared with each other; blank lines are dropped; CRLF is read as LF.
  l2.pop_back();
  // A line no reader can read is still copied, not dropped.
  write_file(s.spool_path, l1 + "\n  \n" + l2 + "\r\n" + l2 + "\n\xff\n");
  write_file(dir / "other.jsonl", "\n \n");
  write_file(dir / "notes.txt", l3);
  write_file(dir / ".jsonl", l3);
  EXPECT_EQ(import_spools(repo), 3u);
  EXPECT_EQ(read_file(s.log_path), l1 + l2 + "\n" + l2 + "\n\xff\n");
  EXPECT_FALSE(fs::exists(s.spool_path));
  EXPECT_FALSE(fs::exists(dir / "other.jsonl"));
  EXPECT_FALSE(fs::exists(repo.common_dir / "vantrel" / "reviews" / "other.jsonl"));
  EXPECT_TRUE(fs::exists(dir / "notes.txt"));
  EXPECT_TRUE(fs::exists(dir / ".jsonl"));
  // A spool whose lines are all in the log: nothing appended, spool removed.
  write_file(s.spool_path, l1);
  EXPECT_EQ(import_spools(repo), 0u);
  EXPECT_FALSE(fs::exists(s.spool_path));
}

TEST(ReviewStoreImport, SpoolsOfLinkedWorktreesGoToTheirLogs) {
  TempRepo r;
  r.write("a.txt", "a\n");
  r.commit_all("one");
  git::Repo repo = open_repo(r);
  TempDir other;
  fs::path linked = other.path() / "wt";
  r.git({"worktree", "add", "-q", "-b", "side", linked.string()});
  std::string line = LoggedEvent::to_line(reply("ab", 1, "from side"), 1);
  write_file(linked / ".vantrel" / "spool" / "side.jsonl", line);
  EXPECT_EQ(import_spools(repo), 1u);
  EXPECT_EQ(read_file(repo.common_dir / "vantrel" / "reviews" / "side.jsonl"), line);
  EXPECT_FALSE(fs::exists(linked / ".vantrel" / "spool" / "side.jsonl"));
}

TEST(ReviewStoreImport, TrackedSpoolsAreNeitherImportedNorLoaded) {
  // A spool committed to the repository arrives with every clone; it is not
  // the person's feedback.
  TempRepo r;
  std::string line = LoggedEvent::to_line(add("c0ffee", 1, "from the repository"), 1);
  r.write(".vantrel/spool/main.jsonl", line);
  r.git({"add", "-f", ".vantrel/spool/main.jsonl"});
  r.commit_all("ship a spool");
  git::Repo repo = open_repo(r);
  ReviewStore s = ReviewStore::open(repo, "main");
  EXPECT_EQ(import_spools(repo), 0u);
  EXPECT_FALSE(fs::exists(s.log_path));
  EXPECT_EQ(read_file(s.spool_path), line);
  auto comments = s.comments();
  ASSERT_TRUE(comments);
  EXPECT_TRUE(comments->empty());
  // An untracked spool beside it is still taken.
  std::string mine = LoggedEvent::to_line(add("abc123", 2, "mine"), 2);
  write_file(s.spool_path.parent_path() / "side.jsonl", mine);
  EXPECT_EQ(import_spools(repo), 1u);
  EXPECT_EQ(read_file(repo.common_dir / "vantrel" / "reviews" / "side.jsonl"), mine);
}

TEST(ReviewStoreImport, AsideNames) {
  EXPECT_EQ(log_name_of_aside("main.jsonl.12-34-0.importing"), "main.jsonl");
  EXPECT_EQ(log_name_of_aside("a.jsonl.b.importing.jsonl.1-2-3.importing"), "a.jsonl.b.importing.jsonl");
  EXPECT_FALSE(log_name_of_aside("main.jsonl"));
  EXPECT_FALSE(log_name_of_aside("main.jsonl.importing"));
  EXPECT_FALSE(log_name_of_aside("main.txt.1-2-3.importing"));
  EXPECT_TRUE(is_aside_name("main.jsonl.1-2-3.importing", "main.jsonl"));
  // The spool of another branch whose name begins like this one is not taken.
  EXPECT_FALSE(is_aside_name("a.jsonl.b.importing.jsonl.1-2-3.importing", "a.jsonl"));
}

TEST(ReviewStoreImport, LeftoverAsideFileIsLoadedAndImported) {
  // An import that stopped after moving a spool aside leaves its lines there;
  // loading still sees them and the next import finishes the move.
  TempRepo r;
  r.write("a.txt", "a\n");
  r.commit_all("one");
  git::Repo repo = open_repo(r);
  ReviewStore s = ReviewStore::open(repo, "main");
  std::string line = LoggedEvent::to_line(add("abc123", 2, "mine"), 2);
  fs::path aside = s.spool_path.parent_path() / ("main.jsonl.77-1-0" + std::string(ASIDE_SUFFIX));
  write_file(aside, line);
  auto comments = s.comments();
  ASSERT_TRUE(comments);
  ASSERT_EQ(comments->size(), 1u);
  EXPECT_EQ(import_spools(repo), 1u);
  EXPECT_EQ(read_file(s.log_path), line);
  EXPECT_FALSE(fs::exists(aside));
}

// ---- Many processes at once ----

// Appends VANTREL_TEST_APPEND_COUNT comments (each with one reply) to the
// review of "main"; run as a child process by the tests below.
TEST(ReviewStoreChild, AppendMany) {
  const char* spec = std::getenv("VANTREL_TEST_APPEND_TOP");
  if (!spec) GTEST_SKIP() << "run by ReviewStoreConcurrency";
  if (std::getenv("VANTREL_TEST_APPEND_AS_NOBODY") && (::setgid(65534) != 0 || ::setuid(65534) != 0))
    FAIL() << "setuid";
  git::Repo repo = git::Repo::new_(spec, std::getenv("VANTREL_TEST_APPEND_GITDIR"),
                                   std::getenv("VANTREL_TEST_APPEND_GITDIR"));
  ReviewStore s = ReviewStore::open(repo, "main");
  std::string tag = std::getenv("VANTREL_TEST_APPEND_TAG");
  int count = std::atoi(std::getenv("VANTREL_TEST_APPEND_COUNT"));
  for (int i = 0; i < count; ++i) {
    std::string id = fmt::format("{}-{}", tag, i);
    AddEvent a = add(id, 100 + i, std::string(200 + (i % 7) * 300, 'x'));
    ASSERT_TRUE(s.append(a));
    ASSERT_TRUE(s.append(reply(id, 100 + i, "re " + id)));
  }
}

struct ConcurrencyResult {
  std::size_t loads = 0;
  std::string problem;
};

// Starts `procs` writer processes at once, loads the review over and over
// while they run (and, with `import`, imports spools in a loop too), and
// checks that no load ever loses a comment it saw before or shows one twice.
ConcurrencyResult run_writers(const TempRepo& r, const git::Repo& repo, int procs, int each, bool as_nobody_writers,
                              bool import) {
  ReviewStore s = ReviewStore::open(repo, "main");
  std::vector<platform::Child> children;
  for (int p = 0; p < procs; ++p) {
    platform::Command cmd("/proc/self/exe");
    cmd.args = {"--gtest_filter=ReviewStoreChild.AppendMany"};
    cmd.set_env("VANTREL_TEST_APPEND_TOP", r.str());
    cmd.set_env("VANTREL_TEST_APPEND_GITDIR", repo.git_dir.string());
    cmd.set_env("VANTREL_TEST_APPEND_TAG", fmt::format("p{}", p));
    cmd.set_env("VANTREL_TEST_APPEND_COUNT", std::to_string(each));
    if (as_nobody_writers) cmd.set_env("VANTREL_TEST_APPEND_AS_NOBODY", "1");
    cmd.out = platform::Stdio::Null;
    cmd.err = platform::Stdio::Null;
    auto child = platform::spawn(cmd);
    if (!child) return {0, child.error().to_string()};
    children.push_back(std::move(*child));
  }
  std::atomic<bool> done{false};
  std::thread importer;
  if (import) {
    importer = std::thread([&] {
      while (!done.load()) import_spools(repo);
    });
  }
  ConcurrencyResult res;
  std::set<std::string> seen;
  auto check = [&](bool final) {
    auto events = s.load_events();
    if (!events) {
      res.problem = events.error().to_string();
      return;
    }
    ++res.loads;
    std::map<std::string, int> adds, replies;
    for (const Event& e : *events) {
      if (e.op() == EventOp::Add) ++adds[e.id()];
      if (e.op() == EventOp::Reply) ++replies[e.id()];
    }
    for (const auto& [id, n] : adds)
      if (n != 1) res.problem = fmt::format("comment {} loaded {} times", id, n);
    for (const auto& [id, n] : replies)
      if (n != 1) res.problem = fmt::format("reply to {} loaded {} times", id, n);
    for (const auto& id : seen)
      if (!adds.count(id)) res.problem = fmt::format("comment {} vanished", id);
    for (const auto& [id, n] : adds) seen.insert(id);
    auto folded = fold_comments(*events);
    if (folded.size() != adds.size()) res.problem = "fold and adds differ";
    if (final && adds.size() != static_cast<std::size_t>(procs * each))
      res.problem = fmt::format("{} comments at the end, expected {}", adds.size(), procs * each);
  };
  bool running = true;
  while (running && res.problem.empty()) {
    running = false;
    for (auto& c : children) {
      auto st = c.try_wait();
      if (st && !*st) running = true;
    }
    check(false);
  }
  for (auto& c : children) {
    auto st = c.wait();
    if (!st || !st->success()) res.problem = "a writer failed";
  }
  done = true;
  if (importer.joinable()) importer.join();
  if (import) import_spools(repo);
  if (res.problem.empty()) check(true);
  return res;
}

TEST(ReviewStoreConcurrency, ManyWritersOneLog) {
  TempRepo r;
  git::Repo repo = open_repo(r);
  auto res = run_writers(r, repo, 16, 60, false, false);
  EXPECT_EQ(res.problem, "");
  EXPECT_GT(res.loads, 0u);
  // Every line of the log is whole and appears once. A writer that looked at
  // the end of the file while another one's line was still going in starts
  // its own with a line feed; the blank line that leaves is skipped by readers.
  ReviewStore s = ReviewStore::open(repo, "main");
  auto lines = lines_of(read_file(s.log_path));
  std::erase_if(lines, [](const std::string& l) { return l.empty(); });
  EXPECT_EQ(lines.size(), 16u * 60u * 2u);
  std::set<std::string> distinct(lines.begin(), lines.end());
  EXPECT_EQ(distinct.size(), lines.size());
  for (const auto& l : lines) ASSERT_TRUE(LoggedEvent::from_line(l)) << l;
}

TEST(ReviewStoreConcurrency, ManySpoolWritersWhileImporting) {
  if (!is_root()) GTEST_SKIP() << "needs root to act as another user";
  TempRepo r;
  git::Repo repo = open_repo(r);
  open_work_tree_to_others(r);
  // The writers can't write into the git folder, so every line goes to the
  // spool, while this process imports spools into the log and loads at once.
  auto res = run_writers(r, repo, 12, 50, true, true);
  EXPECT_EQ(res.problem, "");
  ReviewStore s = ReviewStore::open(repo, "main");
  // Everything ended up in the log, each whole line once.
  std::map<std::string, int> count;
  for (const auto& l : lines_of(read_file(s.log_path)))
    if (LoggedEvent::from_line(l)) ++count[l];
  EXPECT_EQ(count.size(), 12u * 50u * 2u);
  for (const auto& [l, n] : count) EXPECT_EQ(n, 1) << l;
}

}  // namespace
