// Choosing the next diff to prefetch, building it on real repositories, and
// the chunks and languages of the whole-file load.

#include "repo_view/load/prefetch.h"

#include <gtest/gtest.h>

#include <set>

#include "highlight/languages.h"
#include "repo_view/load/contents.h"
#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace load {
namespace {

using testing_support::TempRepo;

// A straight chain listed newest first, so a commit's newer neighbour has the lower index and its
// older one the higher. The ids are ten characters long and differ from the first on, which lets
// the cases below expect labels cut to eight, as "bbbbbbbb".
std::vector<history::CommitRecord> three_commits() {
  std::vector<history::CommitRecord> c(3);
  c[0].id = "cccccccccc";
  c[0].parents = {"bbbbbbbbbb"};
  c[1].id = "bbbbbbbbbb";
  c[1].parents = {"aaaaaaaaaa"};
  c[2].id = "aaaaaaaaaa";
  return c;
}

// The choice's label, or "" for none.
std::string chosen(const PrefetchFacts& f) {
  auto c = choose_prefetch(f);
  return c ? c->label : "";
}

TEST(PrefetchChoice, HoveredThenNeighboursThenTheBranchsChanges) {
  auto commits = three_commits();
  std::set<std::string> cached;  // old-side ids of cached commit diffs
  PrefetchFacts f;
  f.commits = &commits;
  f.status_generation = 4;
  // Captures the set by reference, so refilling it for a case changes the answers without
  // installing the callback again. A commit's diff is looked up by the id on its new side.
  f.cached_or_shown = [&](const LoadRequest& r) { return cached.contains(r.new_side.is_commit() ? r.new_side.id : ""); };

  // One row of the table: the facts that vary between cases and the label expected, where an empty
  // one means that nothing is to be prefetched.
  struct Case {
    const char* name;
    std::optional<std::string> pending, viewed, base;
    std::set<std::string> cached;
    std::optional<std::uint64_t> last_all_generation;
    std::string want;
  };
  const std::string a = "aaaaaaaaaa", b = "bbbbbbbbbb", c = "cccccccccc";
  // The rows walk down the order of preference. With b viewed, c comes first; with c cached, a;
  // with both cached, the branch, provided there is a base. The branch is left out once it was
  // asked for at generation 4, the current one, while a request from generation 3 no longer
  // counts.
  for (const Case& k : std::initializer_list<Case>{
           {"hovered", b, c, "main", {}, {}, "bbbbbbbb"},
           {"hovered but cached: the viewed newest's older neighbour", a, c, "main", {a}, {}, "bbbbbbbb"},
           {"newest viewed: only its older neighbour", {}, c, "main", {}, {}, "bbbbbbbb"},
           {"oldest viewed: only its newer neighbour", {}, a, "main", {}, {}, "bbbbbbbb"},
           {"middle viewed: the newer first", {}, b, "main", {}, {}, "cccccccc"},
           {"middle viewed, newer cached", {}, b, "main", {c}, {}, "aaaaaaaa"},
           {"neighbours cached: the branch", {}, b, "main", {a, c}, {}, "branch"},
           {"neighbours cached, no base", {}, b, {}, {a, c}, {}, ""},
           {"branch known for this generation", {}, b, "main", {a, c}, 4, ""},
           {"branch known for an older generation", {}, b, "main", {a, c}, 3, "branch"},
           {"nothing viewed", {}, {}, "main", {}, {}, ""},
           {"viewed commit not listed", {}, "dddd", "main", {}, {}, ""},
       }) {
    f.pending_commit = k.pending;
    f.viewed_commit = k.viewed;
    f.base = k.base;
    cached = k.cached;
    // Cleared for each row, or the request of an earlier one would still hold the branch back
    // here.
    f.last_all_request.reset();
    // The placeholder of a failed attempt serves as the last request, so these rows also show that
    // a failure is not tried again within its generation.
    if (k.last_all_generation) f.last_all_request = failed_branch_request(f.options, *k.last_all_generation);
    EXPECT_EQ(chosen(f), k.want) << k.name;
  }
}

TEST(PrefetchChoice, TheBranchsPlaceholdersMatchNoRealKey) {
  model::DiffOptions o;
  LoadRequest failed = failed_branch_request(o, 9);
  EXPECT_EQ(failed.generation, 9u);
  auto commits = three_commits();
  PrefetchFacts f;
  f.commits = &commits;
  f.viewed_commit = "bbbbbbbbbb";
  f.base = "main";
  f.status_generation = 9;
  // Reports everything as cached, which rules out both neighbours of b. The branch must be offered
  // all the same.
  f.cached_or_shown = [](const LoadRequest&) { return true; };
  auto c = choose_prefetch(f);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->placeholder_on_failure);
  EXPECT_TRUE(std::holds_alternative<target::Target>(c->what));
  EXPECT_NE(c->request, failed);
  for (const auto& rec : commits)
    EXPECT_NE(c->request, make_request(target::ResolvedTarget::for_history_commit(rec), o, 9));
}

TEST(PrefetchJob, BuildsACommitWithItsDetailsAndTheBranchsChanges) {
  TempRepo r;
  r.write("a.txt", "one\ntwo\n");
  r.commit_all("base");
  r.git({"checkout", "-q", "-b", "topic"});
  r.write("a.txt", "one\nTWO\n");
  std::string id = r.commit_all("edit");
  // Left uncommitted, so the commit's diff does not contain it. The comparison of the work tree
  // with main does, which makes two files there: the edited a.txt and this one.
  r.write("b.txt", "new\n");
  git::Repo repo = testing_support::open_repo(r);

  history::CommitRecord rec;
  rec.id = id;
  rec.parents = {r.rev("main")};
  rec.subject = "edit";
  // Copies the repository handle into each job, so the three runs below differ only in target and
  // label.
  auto job = [&](PrefetchTarget what, std::string label) {
    PrefetchJob j;
    j.repo = repo;
    j.what = std::move(what);
    j.head_branch = "topic";
    j.label = std::move(label);
    return j;
  };
  auto commit = run_prefetch_job(job(target::ResolvedTarget::for_history_commit(rec), "x"));
  ASSERT_TRUE(commit) << commit.error().message();
  ASSERT_TRUE(commit->details);
  EXPECT_EQ(commit->details->id, id);
  EXPECT_EQ(commit->diff.model->total_lines, 3u);  // one context line, one removed, one added
  // A search limited to position 0 tests for a prefix; the elapsed time that follows varies from
  // run to run and is left unchecked.
  EXPECT_EQ(prefetch_line(*commit).rfind("prefetch: x 3 lines in ", 0), 0u);

  auto branch = run_prefetch_job(job(target::Target::branch("main"), "branch"));
  ASSERT_TRUE(branch) << branch.error().message();
  EXPECT_FALSE(branch->details);
  EXPECT_EQ(branch->resolved.base, "main");
  EXPECT_TRUE(branch->resolved.new_side.is_worktree());
  EXPECT_EQ(branch->diff.model->files.size(), 2u);

  // A base that does not resolve has to come back as an error, not as an empty diff.
  auto failed = run_prefetch_job(job(target::Target::branch("no-such-base"), "branch"));
  EXPECT_FALSE(failed);
}

TEST(ContentsPlan, ChunksOf64AndOneWarmUpPerLanguageNotBuilt) {
  // 130 is two full chunks and a rest: 0 to 63, 64 to 127, then 128 and 129.
  std::vector<std::size_t> files(130);
  for (std::size_t i = 0; i < files.size(); ++i) files[i] = i;
  auto chunks = content_chunks(files);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].size(), 64u);
  EXPECT_EQ(chunks[1].front(), 64u);
  EXPECT_EQ(chunks[2], (std::vector<std::size_t>{128, 129}));
  EXPECT_TRUE(content_chunks({}).empty());

  // Forty Python files and a single Rust one, so a result with one entry per file would be easy to
  // tell from one entry per language.
  model::DiffModel m;
  for (int i = 0; i < 40; ++i) {
    auto f = std::make_shared<model::FileModel>();
    f->path = model::SharedText("src/f" + std::to_string(i) + ".py");
    m.files.push_back(f);
  }
  auto rs = std::make_shared<model::FileModel>();
  rs->path = model::SharedText("lib.rs");
  m.files.push_back(rs);
  std::vector<std::size_t> all(m.files.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  auto py = highlight::language_for_path("a.py");
  auto rust = highlight::language_for_path("lib.rs");
  // Both lookups must succeed before they are dereferenced below.
  ASSERT_TRUE(py && rust);
  // The callback tells whether a language is already built. With none built, both are returned in
  // the order their first files appear; with Python built, Rust alone is left.
  EXPECT_EQ(languages_to_warm(m, all, [](std::size_t) { return false; }), (std::vector<std::size_t>{*py, *rust}));
  EXPECT_EQ(languages_to_warm(m, all, [&](std::size_t l) { return l == *py; }), (std::vector<std::size_t>{*rust}));
  EXPECT_EQ(syntax_line(0, 0), "syntax: 0 files in 0 ms\n");
}

}  // namespace
}  // namespace load
