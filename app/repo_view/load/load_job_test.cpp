// The background diff load on real repositories: the early snapshot, the
// finished diff with the commit's details, failures, the sequence stamp, and
// line counts against git's own diff.

#include "repo_view/load/load_job.h"

#include <gtest/gtest.h>

#include <mutex>
#include <sstream>

#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace load {
namespace {

using testing_support::TempRepo;

// The numbers make the lines of one text differ, and the "old" and "new" texts have no line in
// common, so a rewrite replaces every line.
std::string numbered(int n, std::string_view word) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += std::string(word) + " " + std::to_string(i) + "\n";
  return s;
}

// The lock is needed because an early snapshot arrives on the forwarder thread and the last
// message on the calling one. The sink keeps this object's address, so it must outlive the run.
// Tests read `got` without the lock, as run_load_job joins its threads before it returns.
struct Collected {
  std::mutex m;
  std::vector<LoadEnvelope> got;
  LoadSink sink() {
    return [this](LoadEnvelope e) {
      std::lock_guard l(m);
      got.push_back(std::move(e));
      return true;
    };
  }
};

// The lines git prints inside hunks (context, added, removed) for a diff.
std::uint64_t git_diff_lines(const TempRepo& r, const std::vector<std::string>& args) {
  // A colour code at the start of a line would hide the marker counted below, and a configured
  // external diff could print another format.
  std::vector<std::string> a{"diff", "--no-color", "--no-ext-diff"};
  a.insert(a.end(), args.begin(), args.end());
  std::istringstream in(r.git(a));
  std::uint64_t n = 0;
  // Counting starts at a hunk header and stops at the next file, so the "---" and "+++" lines of a
  // file header aren't taken for removed and added ones.
  bool in_hunk = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("diff --git")) in_hunk = false;
    else if (line.starts_with("@@")) in_hunk = true;
    else if (in_hunk && !line.empty() && (line[0] == ' ' || line[0] == '+' || line[0] == '-')) ++n;
  }
  return n;
}

LoadJob job_for(const TempRepo& r, target::Target t, std::uint64_t seq) {
  LoadJob job;
  job.repo = testing_support::open_repo(r);
  job.target = std::move(t);
  job.sequence = seq;
  job.status_generation = 77;
  return job;
}

// Each of the six files has 150 lines removed and 150 added, 1,800 in all, enough for the early
// snapshot to go out while the diff is still incomplete.
TEST(LoadJob, ALargeDiffSendsOneEarlySnapshotThenTheDiffAndTheCommitsDetails) {
  TempRepo r;
  for (int f = 0; f < 6; ++f) r.write("f" + std::to_string(f) + ".txt", numbered(150, "old"));
  r.commit_all("base");
  for (int f = 0; f < 6; ++f) r.write("f" + std::to_string(f) + ".txt", numbered(150, "new"));
  std::string id = r.commit_all("rewrite");
  LoadJob job = job_for(r, target::Target::commit(id), 5);
  job.single_commit = id;
  Collected c;
  run_load_job(std::move(job), c.sink());
  ASSERT_EQ(c.got.size(), 2u);
  for (const auto& e : c.got) EXPECT_EQ(e.sequence, 5u);
  auto* early = std::get_if<model::LoadMessage::Partial>(&c.got[0].message.value);
  ASSERT_TRUE(early);
  std::uint64_t early_lines = model::total_lines(early->model.model->files);
  EXPECT_GE(early_lines, model::kPartialLines);
  auto* done = std::get_if<model::LoadMessage::Done>(&c.got[1].message.value);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status_generation, 77u);
  ASSERT_TRUE(done->commit);
  EXPECT_EQ(done->commit->id, id);
  EXPECT_EQ(done->model.model->total_lines, git_diff_lines(r, {id + "^", id}));
  EXPECT_LT(early_lines, done->model.model->total_lines);
  EXPECT_EQ(early_line(early->model).rfind("early: " + std::to_string(early_lines) + " lines in ", 0), 0u);
}

// The facts hold a commit id for the default base only, so a chosen base gets the hint just when
// its name is the same: "main" gets none beside "origin/main", which may be at another commit.
TEST(LoadJob, TheDefaultBasesCommitGoesWithTheTargetWhenItIsTheBaseTaken) {
  const meta::HeadFacts facts{"feature", "h1", "origin/main", "b1"};
  struct Case {
    std::optional<std::string> chosen;
    std::optional<std::string> base_id;
    std::string base;
    std::optional<target::BaseCommit> hint;
  } cases[] = {
      {std::nullopt, "b1", "origin/main", target::BaseCommit{"origin/main", "b1"}},
      {"origin/main", "b1", "origin/main", target::BaseCommit{"origin/main", "b1"}},
      {"main", "b1", "main", std::nullopt},
      {std::nullopt, std::nullopt, "origin/main", std::nullopt},
  };
  for (const Case& c : cases) {
    LoadJob job;
    job.chosen_base = c.chosen;
    meta::HeadFacts f = facts;
    f.default_base_id = c.base_id;
    ASSERT_TRUE(take_head_facts(job, f));
    EXPECT_EQ(job.target, target::Target::branch(c.base, false));
    EXPECT_EQ(job.input.base_hint, c.hint) << c.chosen.value_or("(default)");
  }
}

// One line removed and one added are too few for a Partial, and without single_commit no details
// are read.
TEST(LoadJob, ASmallDiffSendsOnlyTheFinishedDiff) {
  TempRepo r;
  r.write("a.txt", "one\n");
  r.commit_all("base");
  r.write("a.txt", "two\n");
  Collected c;
  run_load_job(job_for(r, target::Target::worktree(), 1), c.sink());
  ASSERT_EQ(c.got.size(), 1u);
  auto* done = std::get_if<model::LoadMessage::Done>(&c.got[0].message.value);
  ASSERT_TRUE(done);
  EXPECT_FALSE(done->commit);
  EXPECT_EQ(done->model.model->total_lines, git_diff_lines(r, {"HEAD"}));
}

// The details read fails here too but adds no message: first_details gives none, and only the
// build's error is sent.
TEST(LoadJob, AFailedBuildIsSentAsTheError) {
  TempRepo r;
  r.write("a.txt", "one\n");
  r.commit_all("base");
  LoadJob job = job_for(r, target::Target::commit("no-such-commit"), 9);
  job.single_commit = "no-such-commit";
  Collected c;
  run_load_job(std::move(job), c.sink());
  ASSERT_EQ(c.got.size(), 1u);
  EXPECT_EQ(c.got[0].sequence, 9u);
  EXPECT_TRUE(std::holds_alternative<model::LoadMessage::Failed>(c.got[0].message.value));
}

// The line count a load reports is the number of lines git prints for the
// same sides and context.
TEST(LoadJob, LineCountsMatchGitsDiffAtEachContext) {
  TempRepo r;
  r.write("a.txt", numbered(300, "line"));
  r.write("b.txt", numbered(40, "keep"));
  r.commit_all("base");
  std::string a = numbered(300, "line");
  a.replace(a.find("line 50\n"), 8, "LINE 50\n");
  a.replace(a.find("line 200\n"), 9, "");
  r.write("a.txt", a);
  r.write("b.txt", numbered(40, "keep") + "tail\n");
  r.write("c.txt", "new file\nsecond\n");
  r.git({"add", "c.txt"});
  std::string id = r.commit_all("edits");
  for (std::uint32_t context : {0u, 3u, 9999u}) {
    LoadJob job = job_for(r, target::Target::commit(id), 1);
    job.options.context = context;
    Collected c;
    run_load_job(std::move(job), c.sink());
    ASSERT_EQ(c.got.size(), 1u);
    auto* done = std::get_if<model::LoadMessage::Done>(&c.got[0].message.value);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->model.model->total_lines, git_diff_lines(r, {"-U" + std::to_string(context), id + "^", id}))
        << "context " << context;
  }
}

}  // namespace
}  // namespace load
