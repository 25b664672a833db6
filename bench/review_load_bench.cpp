// Loading and folding a branch's review: a log of 10,000 events holding 2,000
// comments (each with replies, a status change or an edit), read from disk,
// ordered and folded into comment threads. Target: under 50 ms.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_git.h"
#include "git/runner.h"
#include "platform/process.h"
#include "review/load.h"
#include "review/store.h"
#include "review/threads.h"

namespace fs = std::filesystem;

namespace {

// A repository on disk with a filled review log. Members are initialised in the order they are
// declared, so folder has to come before dir; it is also destroyed last, after repo and store.
struct ReviewFixture {
  bench_support::TempFolder folder{"vantrel-review-bench"};
  fs::path dir = folder.path();
  git::Repo repo;
  review::ReviewStore store;
  std::size_t bytes = 0;

  ReviewFixture(int comments, int events) {
    bench_support::git_or_die(dir, {"init", "-q", "-b", "main"});
    repo = git::Repo::new_(dir, dir / ".git", dir / ".git");
    store = review::ReviewStore::open(repo, "main");

    std::string log;
    std::vector<std::string> ids;
    std::int64_t ts = 1'700'000'000;
    // The same moment as ts, in microseconds. Both grow with every event, ts by 1 and us by 1000,
    // so the two agree on the order of the log.
    std::uint64_t us = 1'700'000'000'000'000ull;
    for (int i = 0; i < comments; ++i) {
      review::AddEvent a;
      // The multiplier is odd, so keeping the low 24 bits gives different ids for different i
      // below 2^24: 0 becomes 000000 and 1 becomes 3779b1. The comment count checked after the
      // load relies on distinct ids.
      a.id = fmt::format("{:06x}", (i * 2654435761u) & 0xFFFFFF);
      a.ts = ts + i;
      a.author = "Ann Example";
      a.kind = i % 3 == 0 ? review::CommentKind::Suggestion : review::CommentKind::Comment;
      // 40 and 97 share no factor, so the pair repeats only after 3,880 comments and each of the
      // 2,000 gets a path of its own.
      a.file = fmt::format("src/module_{}/file_{}.cpp", i % 40, i % 97);
      a.line = static_cast<std::uint32_t>(10 + i % 500);
      a.end_line = a.line + 2;
      a.body = fmt::format("Comment {}: this branch should check the result before using it, "
                           "and say why in a short note.",
                           i);
      if (i % 3 == 0) a.suggestion = "  if (!result) return result.error();\n  use(*result);";
      a.anchor.lines = {"  auto result = load(path);", "  use(*result);", "  return {};"};
      a.anchor.before = {"Result<void> run(const Path& path) {", "  // load and use", "  trace(path);"};
      a.anchor.after = {"}", "", "Result<void> other() {"};
      a.target = "branch";
      ids.push_back(a.id);
      log += review::LoggedEvent::to_line(a, us + static_cast<std::uint64_t>(i) * 1000);
    }
    for (int j = 0; j < events - comments; ++j) {
      // Needs at least one comment, since the remainder divides by their number. As 2,000 is a
      // multiple of 4, a comment meets the same case on each of its four turns: comments 0 and 1
      // get four replies each, comment 2 four status events, comment 3 four edits.
      const std::string& id = ids[static_cast<std::size_t>(j) % ids.size()];
      std::int64_t t = ts + comments + j;
      std::uint64_t u = us + static_cast<std::uint64_t>(comments + j) * 1000;
      switch (j % 4) {
        case 0:
        case 1:
          log += review::LoggedEvent::to_line(
              review::ReplyEvent{id, t, "agent", fmt::format("Done in the next commit ({}).", j),
                                 review::Via{"claude", std::string("session-1")}},
              u);
          break;
        case 2:
          log += review::LoggedEvent::to_line(review::StatusEvent{id, t, "agent", review::Status::Resolved, {}}, u);
          break;
        default: {
          review::EditEvent e;
          e.id = id;
          e.ts = t;
          e.author = "Ann Example";
          e.body = "Edited: please also add a test.";
          e.moved = review::Moved{12, 14, {{"a", "b", "c"}, {"x"}, {"y"}}};
          log += review::LoggedEvent::to_line(e, u);
        }
      }
    }
    bytes = log.size();
    // Written in one go; a failed write ends the program, so a short log is never timed.
    if (!review::append_to_file(store.log_path, log)) std::abort();
  }
};

void BM_LoadAndFold10kEvents(benchmark::State& state) {
  ReviewFixture fx(2000, 10000);
  std::size_t comments = 0;
  for (auto _ : state) {
    auto c = fx.store.comments();
    if (!c) state.SkipWithError("load failed");
    comments = c->size();
    benchmark::DoNotOptimize(c);
  }
  // Checked once after the loop: if the fold lost or split comments, the time would mean nothing.
  if (comments != 2000) state.SkipWithError("wrong comment count");
  state.counters["log_bytes"] = static_cast<double>(fx.bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fx.bytes));
}
BENCHMARK(BM_LoadAndFold10kEvents)->Unit(benchmark::kMillisecond);

// The line reader alone (parsing every line strictly), without the file or the fold.
void BM_ReadLines10kEvents(benchmark::State& state) {
  ReviewFixture fx(2000, 10000);
  // Read before the loop, so file access stays out of the time.
  auto text = review::read_whole(fx.store.log_path);
  if (!text) std::abort();
  for (auto _ : state) {
    review::LineReader reader;
    reader.read(*text);
    auto records = reader.take();
    benchmark::DoNotOptimize(records);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text->size()));
}
BENCHMARK(BM_ReadLines10kEvents)->Unit(benchmark::kMillisecond);

}  // namespace
