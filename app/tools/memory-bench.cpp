// vantrel-memory-bench: what the app's memory does over time, in its own
// window and through its own code paths. It makes a repository with a bare
// remote in a temporary folder, opens it as a tab and then:
//
//  1. runs the background fetch loop N times (the loop's own clock is moved
//     past the fetch interval at each check, so every check fetches);
//  2. runs a git loop beside the app, as a person in a terminal does: each
//     round adds and commits, switches branch, stashes, rebases and resets,
//     and the app follows each round;
//  3. rewrites every file of the repository over and over for a while (a file
//     storm, as a build or a branch switch does), puts them back but for a
//     few small ones, and leaves the app idle.
//
// It prints the heap in use (what the program holds), the heap kept free by
// the allocator, and the resident size after each fetch and along the storm
// and the idle time after it. The heap kept free still counts the free pages
// handed back to the system (the allocator keeps their addresses); the
// resident size does not.
//
// Usage: vantrel-memory-bench [--fetches N] [--fetch-pause S] [--files N] [--commits N] [--branches N]
//                             [--tabs N] [--git-rounds N] [--round-pause S] [--settle-rounds N]
//                             [--storm-seconds S] [--idle-seconds S] [--push] [--exit-at-end]
//
// The repository has --files files (2000) in one first commit, then --commits
// small commits (3000) and --branches branches (40) along them.
//
// --fetch-pause: the idle time after each fetch's metadata is in, before
// the sample (2 s).
//
// --tabs: 2 opens a second clone of the remote in a second tab; both are
// fetched at every check.
//
// --git-rounds: the rounds of the git loop in the first tab's repository (0).
// --round-pause: the idle time after the app has followed a round (0.2 s).
//
// --settle-rounds: the fetch and the git round after which the memory counts
// as settled (50); the last round's resident size is told against it.
//
// --exit-at-end: ends the process right after the last report, without
// tearing anything down, so that a heap profiler's "leaked" list is what the
// app held at that moment.
//
// --push: a second clone pushes a commit before each fetch, so that every
// fetch brings something (by default the remote stays as it is, as for a
// person who leaves the app open overnight).
//
//   vantrel-memory-bench --fetches 20 --files 2000 --storm-seconds 120 --idle-seconds 60
//   vantrel-memory-bench --tabs 2 --push --fetches 300 --fetch-pause 0.2 --git-rounds 300 --storm-seconds 0

#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "assets/assets.h"
#include "framework/app.h"
#include "framework/executor.h"
#include "framework/timer.h"
#include "framework/window.h"
#include "keymap/keymap.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "state/settings.h"
#include "diff_view/diff_view.h"
#include "workspace/auto_fetch.h"
#include "workspace/workspace.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

int usage_error(const std::string& message) {
  std::fprintf(stderr, "vantrel-memory-bench: %s\n", message.c_str());
  return 2;
}

double resident_mb() { return double(platform::resident_bytes()) / (1024.0 * 1024.0); }

double peak_mb() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return double(usage.ru_maxrss) / 1024.0;
}

struct Sample {
  double used = 0;      // heap in use, MB
  double kept = 0;      // free but kept by the allocator, MB
  double resident = 0;  // MB
};

Sample sample() {
  const struct mallinfo2 m = mallinfo2();
  return {double(m.uordblks + m.hblkhd) / (1024.0 * 1024.0), double(m.fordblks) / (1024.0 * 1024.0), resident_mb()};
}

void report(const std::string& what, const Sample& s) {
  std::fprintf(stderr, "memory-bench: %s: heap in use %.1f MB, free but kept %.1f MB, resident %.1f MB\n",
               what.c_str(), s.used, s.kept, s.resident);
}

// How many heaps the allocator has made: one at least, and one more for
// each thread that found all others busy, up to the allocator's limit.
std::size_t allocator_heaps() {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* f = open_memstream(&text, &size);
  if (!f) return 0;
  malloc_info(0, f);
  std::fclose(f);
  std::size_t heaps = 0;
  for (const char* at = text; (at = std::strstr(at, "<heap nr=")); ++at) ++heaps;
  std::free(text);
  return heaps;
}

// Runs git in `dir`; false (with its output shown) when it fails.
bool git(const fs::path& dir, std::vector<std::string> args) {
  platform::Command cmd("git");
  cmd.arg("-C").arg(dir.string());
  for (const std::string& a : args) cmd.arg(a);
  cmd.set_env("GIT_AUTHOR_NAME", "Bench").set_env("GIT_AUTHOR_EMAIL", "bench@example.com");
  cmd.set_env("GIT_COMMITTER_NAME", "Bench").set_env("GIT_COMMITTER_EMAIL", "bench@example.com");
  auto out = platform::output(cmd);
  if (!out) {
    std::fprintf(stderr, "vantrel-memory-bench: git %s: %s\n", args.front().c_str(), out.error().to_string().c_str());
    return false;
  }
  if (!out->status.success()) {
    std::fprintf(stderr, "vantrel-memory-bench: git %s failed: %s\n", args.front().c_str(), out->err.c_str());
    return false;
  }
  return true;
}

// The commit `rev` names in `dir`, as git reads it (empty when git fails).
std::string rev_parse(const fs::path& dir, const std::string& rev) {
  platform::Command cmd("git");
  cmd.arg("-C").arg(dir.string()).arg("rev-parse").arg("--verify").arg(rev);
  auto out = platform::output(cmd);
  if (!out || !out->status.success()) return {};
  std::string id = out->out;
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
  return id;
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The text of file `i` in round `round` (0: as committed): a few dozen lines.
std::string file_text(std::size_t i, std::size_t round) {
  std::string text;
  for (std::size_t line = 0; line < 40; ++line) {
    if (round > 0 && line % 8 == round % 8)
      text += fmt::format("    changed({}, {}, {});\n", i, line, round);
    else
      text += fmt::format("    value_{}_{} = compute({}, {});\n", i, line, i * 7 + line, line * 3);
  }
  return text;
}

fs::path file_path(const fs::path& top, std::size_t i) {
  return top / fmt::format("src/mod{:02}/file{:04}.cpp", i % 40, i);
}

// The repository, its bare remote and a second clone that pushes.
struct Fixture {
  fs::path root, remote, work, peer, other;
  // `commits` more commits on main, each changing one small file, and
  // `branches` branches along them, written at once by fast-import.
  bool add_history(std::size_t commits, std::size_t branches) {
    if (commits == 0) return true;
    std::string stream;
    for (std::size_t c = 1; c <= commits; ++c) {
      const std::string text = fmt::format("history {}\n", c);
      stream += fmt::format("commit refs/heads/main\nmark :{}\ncommitter Bench <bench@example.com> {} +0000\n", c,
                            1'600'000'000 + c * 60);
      const std::string message = fmt::format("Change number {} of the history", c);
      stream += fmt::format("data {}\n{}\n", message.size(), message);
      if (c == 1) stream += "from refs/heads/main^0\n";
      stream += fmt::format("M 100644 inline history/h{:03}.txt\ndata {}\n{}\n", c % 100, text.size(), text);
    }
    for (std::size_t b = 0; b < branches; ++b)
      stream += fmt::format("reset refs/heads/topic-{:03}\nfrom :{}\n\n", b, 1 + (b * 37) % commits);
    const fs::path file = root / "history.fi";
    write_file(file, stream);
    platform::Command cmd("sh");
    cmd.arg("-c").arg("git -C \"$1\" fast-import --quiet < \"$2\" && git -C \"$1\" reset -q --hard main").arg("sh")
        .arg(work.string()).arg(file.string());
    auto out = platform::output(cmd);
    if (!out || !out->status.success()) {
      std::fprintf(stderr, "vantrel-memory-bench: fast-import failed: %s\n", out ? out->err.c_str() : "");
      return false;
    }
    return true;
  }
  bool make(std::size_t files, std::size_t commits, std::size_t branches, std::size_t tabs) {
    std::string templ = (fs::temp_directory_path() / "vantrel-memory-bench-XXXXXX").string();
    if (!mkdtemp(templ.data())) return false;
    root = templ;
    remote = root / "remote.git";
    work = root / "work";
    peer = root / "peer";
    other = root / "other";
    fs::create_directories(work);
    if (!git(root, {"init", "-q", "--bare", "-b", "main", remote.string()})) return false;
    if (!git(work, {"init", "-q", "-b", "main"})) return false;
    for (std::size_t i = 0; i < files; ++i) {
      fs::create_directories(file_path(work, i).parent_path());
      write_file(file_path(work, i), file_text(i, 0));
    }
    if (!git(work, {"add", "-A"}) || !git(work, {"commit", "-q", "-m", "Start"})) return false;
    if (!add_history(commits, branches)) return false;
    if (!git(work, {"remote", "add", "origin", remote.string()})) return false;
    if (!git(work, {"push", "-q", "-u", "origin", "main"})) return false;
    if (!git(work, {"push", "-q", "origin", "--all"})) return false;
    if (tabs > 1 && !git(root, {"clone", "-q", remote.string(), other.string()})) return false;
    return git(root, {"clone", "-q", remote.string(), peer.string()});
  }
  // One round of the git loop in the work repository: a commit on main, a
  // switch to the side branch, a change stashed, the side branch rebased
  // onto main, the change back and thrown away, and main again.
  bool git_round(std::size_t round) {
    const fs::path top = work;
    write_file(top / "loop.txt", fmt::format("round {}\n", round));
    if (!git(top, {"add", "-A"}) || !git(top, {"commit", "-q", "-m", fmt::format("Loop {}", round)})) return false;
    if (!git(top, {"switch", "-q", "side"})) return false;
    write_file(top / "side.txt", fmt::format("side work {}\n", round));
    if (!git(top, {"stash", "push", "-q"})) return false;
    if (!git(top, {"rebase", "-q", "main"})) return false;
    if (!git(top, {"stash", "pop", "-q"})) return false;
    if (!git(top, {"reset", "-q", "--hard"})) return false;
    return git(top, {"switch", "-q", "main"});
  }
  // The side branch the loop switches to: one commit of its own on main.
  bool make_side() {
    write_file(work / "side.txt", "side\n");
    return git(work, {"switch", "-q", "-c", "side"}) && git(work, {"add", "-A"}) &&
           git(work, {"commit", "-q", "-m", "Side"}) && git(work, {"switch", "-q", "main"});
  }
  ~Fixture() {
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }
};

// The fetch loop's clock: each wait ends when the benchmark says so, and
// then the clocks have moved on by the interval, so that the next check
// finds the repository due.
class StepClock final : public workspace::auto_fetch::Clock {
 public:
  explicit StepClock(std::chrono::seconds interval) : interval_(interval) {}
  workspace::auto_fetch::Instant now() override { return base_ + offset_; }
  std::int64_t unix_now() override { return unix_base_ + offset_.count(); }
  fw::Task<void> sleep(std::chrono::seconds d) override {
    ++waits;
    offset_ += std::max(d, interval_) + 1s;
    auto [task, done] = fw::make_pending<void>();
    pending_.push_back(std::move(done));
    return std::move(task);
  }
  void wake() {
    if (pending_.empty()) return;
    auto c = std::move(pending_.front());
    pending_.pop_front();
    c.complete();
  }
  std::size_t waits = 0;

 private:
  std::chrono::seconds interval_;
  workspace::auto_fetch::Instant base_ = std::chrono::steady_clock::now();
  std::int64_t unix_base_ =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::chrono::seconds offset_{0};
  std::deque<fw::Completer<void>> pending_;
};

struct Options {
  std::size_t fetches = 20;
  double fetch_pause = 2;
  std::size_t files = 2000;
  std::size_t commits = 3000;
  std::size_t branches = 40;
  std::size_t tabs = 1;
  std::size_t git_rounds = 0;
  double round_pause = 0.2;
  std::size_t settle_rounds = 50;
  double storm_seconds = 120;
  double idle_seconds = 60;
  bool push = false;
  bool exit_at_end = false;
};

const repo_view::RepoView& first_tab(fw::Entity<workspace::Workspace>& root, fw::App& app) {
  return root.read(app).tabs.front().read(app);
}

// The shown (first) tab has its metadata and diff, the others (which read
// only what their entry in the strip shows) their light metadata, and none
// loads anything.
bool settled(fw::Entity<workspace::Workspace>& root, fw::App& app) {
  const auto& tabs = root.read(app).tabs;
  if (tabs.empty()) return false;
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    const repo_view::RepoView& v = tabs[i].read(app);
    if (!v.meta.loaded || v.reload_pending || (v.meta_task && !v.meta_task->is_ready())) return false;
    if (i == 0 && (v.meta_pending || !v.diff_view)) return false;
  }
  return true;
}

// How many times each tab has loaded its metadata.
std::vector<std::uint64_t> meta_loads(fw::Entity<workspace::Workspace>& root, fw::App& app) {
  std::vector<std::uint64_t> loads;
  for (const auto& tab : root.read(app).tabs) loads.push_back(tab.read(app).meta_loads);
  return loads;
}

// The shown tab has loaded its metadata again since `before`, and all is
// settled.
bool reloaded(fw::Entity<workspace::Workspace>& root, fw::App& app, const std::vector<std::uint64_t>& before) {
  const std::vector<std::uint64_t> now = meta_loads(root, app);
  return now.size() == before.size() && !now.empty() && now.front() > before.front() && settled(root, app);
}

// The change of the resident size and of the heap in use from the settling
// round to the last, and per round.
void report_drift(const char* what, std::size_t settle, std::size_t last, const Sample& at_settle, const Sample& at_last) {
  std::fprintf(stderr,
               "memory-bench: %s %zu to %zu: resident %+.1f MB (%.1f to %.1f MB), heap in use %+.1f MB, "
               "per round %+.3f MB resident\n",
               what, settle, last, at_last.resident - at_settle.resident, at_settle.resident, at_last.resident,
               at_last.used - at_settle.used, (at_last.resident - at_settle.resident) / double(last - settle));
}

// What each tab is doing, for a report of what did not finish.
std::string tab_states(fw::Entity<workspace::Workspace>& root, fw::App& app) {
  std::string states;
  for (const auto& tab : root.read(app).tabs) {
    const repo_view::RepoView& v = tab.read(app);
    states += fmt::format(" [loads {} loaded {} pending {} reload {} loading {} diff {}]", v.meta_loads, v.meta.loaded,
                          v.meta_pending, v.reload_pending, v.meta_task && !v.meta_task->is_ready(), bool(v.diff_view));
  }
  return states;
}

fw::Task<void> wait_for(std::function<bool()> done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < until) {
    fw::Task<void> t = fw::timer(20ms);
    co_await t;
  }
}

fw::Task<void> pause(std::chrono::milliseconds d) {
  fw::Task<void> t = fw::timer(d);
  co_await t;
}

fw::Task<void> drive(fw::App& app, fw::Entity<workspace::Workspace>& root, Fixture& fx, Options o, int& code) {
  co_await wait_for([&] { return settled(root, app); }, 60s);
  if (!settled(root, app)) {
    code = usage_error("the tab did not load:" + tab_states(root, app));
    co_return;
  }
  co_await pause(500ms);
  const Sample start = sample();
  report("opened", start);

  // ---- The fetches ----
  const auto interval = std::chrono::seconds(state::Settings::global(app).fetch_interval * 60);
  auto clock = std::make_shared<StepClock>(interval);
  root.update(app, [&](workspace::Workspace& ws, fw::Context<workspace::Workspace>& cx) {
    ws.auto_fetch = cx.spawn([clock](fw::WeakEntity<workspace::Workspace> weak, fw::App& app) -> fw::Task<void> {
      co_await workspace::auto_fetch::run(weak, app, clock);
    });
  });
  co_await wait_for([&] { return clock->waits == 1; }, 10s);
  Sample first_fetch, settled_fetch, last_fetch;
  for (std::size_t i = 1; i <= o.fetches; ++i) {
    if (o.push) {
      write_file(fx.peer / "pushed.txt", fmt::format("push {}\n", i));
      if (!git(fx.peer, {"add", "-A"}) || !git(fx.peer, {"commit", "-q", "-m", fmt::format("Push {}", i)}) ||
          !git(fx.peer, {"push", "-q", "origin", "HEAD:main"})) {
        code = 1;
        co_return;
      }
    }
    const std::vector<std::uint64_t> loads = meta_loads(root, app);
    clock->wake();
    co_await wait_for([&] { return clock->waits == i + 1; }, 60s);
    // Seen once is enough: the watcher may start another load right after.
    bool loaded = false;
    co_await wait_for([&] { return loaded = loaded || reloaded(root, app, loads); }, 60s);
    if (clock->waits != i + 1 || !loaded) {
      code = usage_error(fmt::format("fetch {} did not finish (checks {}, loads before {}):{}", i, clock->waits,
                                     loads.front(), tab_states(root, app)));
      co_return;
    }
    // The app rests between fetches (five minutes in the app).
    co_await pause(std::chrono::milliseconds(long(o.fetch_pause * 1000)));
    const Sample s = sample();
    report(fmt::format("fetch {}", i), s);
    if (i == 1) first_fetch = s;
    if (i == o.settle_rounds) settled_fetch = s;
    last_fetch = s;
  }
  if (o.fetches > o.settle_rounds && o.settle_rounds > 0)
    report_drift("fetches", o.settle_rounds, o.fetches, settled_fetch, last_fetch);
  if (o.fetches > 1) {
    const double n = double(o.fetches - 1);
    std::fprintf(stderr,
                 "memory-bench: each fetch after the first: heap in use %+.3f MB, resident %+.3f MB (fetch 1 to %zu)\n",
                 (last_fetch.used - first_fetch.used) / n, (last_fetch.resident - first_fetch.resident) / n,
                 o.fetches);
  }
  // The loop rests from here on.
  root.update(app, [](workspace::Workspace& ws, fw::Context<workspace::Workspace>&) { ws.auto_fetch = {}; });

  // ---- The git loop ----
  if (o.git_rounds > 0) {
    if (!fx.make_side()) {
      code = 1;
      co_return;
    }
    co_await wait_for([&] { return settled(root, app); }, 60s);
    report("before the git loop", sample());
    Sample settled_round, last_round;
    for (std::size_t r = 1; r <= o.git_rounds; ++r) {
      const std::uint64_t loads = first_tab(root, app).meta_loads;
      // git runs beside the app, as from a terminal, while the app follows.
      std::atomic<int> result{-1};
      std::string head;
      std::thread loop([&] {
        const bool ok = fx.git_round(r);
        head = rev_parse(fx.work, "HEAD");
        result.store(ok && !head.empty() ? 1 : 0);
      });
      co_await wait_for([&] { return result.load() >= 0; }, 60s);
      loop.join();
      if (result.load() != 1) {
        code = usage_error(fmt::format("git round {} failed", r));
        co_return;
      }
      // The app has read the round's last commit.
      const auto followed = [&] {
        const repo_view::RepoView& v = first_tab(root, app);
        return v.meta_loads > loads && settled(root, app) && v.meta.head_branch == "main" && v.meta.head_id == head;
      };
      bool seen = false;
      co_await wait_for([&] { return seen = seen || followed(); }, 60s);
      if (!seen) {
        code = usage_error(fmt::format("the app did not follow git round {}:{}", r, tab_states(root, app)));
        co_return;
      }
      co_await pause(std::chrono::milliseconds(long(o.round_pause * 1000)));
      const Sample s = sample();
      report(fmt::format("git round {}", r), s);
      if (r == o.settle_rounds) settled_round = s;
      last_round = s;
    }
    if (o.git_rounds > o.settle_rounds && o.settle_rounds > 0)
      report_drift("git rounds", o.settle_rounds, o.git_rounds, settled_round, last_round);
  }

  // ---- The file storm ----
  if (o.storm_seconds > 0 && o.files > 0) {
    const Sample before = sample();
    report("before the storm", before);
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> rounds{0};
    std::thread writer([&] {
      for (std::size_t round = 1; !stop.load(); ++round) {
        for (std::size_t i = 0; i < o.files && !stop.load(); ++i) write_file(file_path(fx.work, i), file_text(i, round));
        rounds.store(round);
        std::this_thread::sleep_for(100ms);
      }
    });
    Sample peak = before;
    const auto storm_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(long(o.storm_seconds * 1000));
    int tick = 0;
    while (std::chrono::steady_clock::now() < storm_end) {
      co_await pause(1s);
      const Sample s = sample();
      if (s.used > peak.used) peak.used = s.used;
      if (s.resident > peak.resident) peak.resident = s.resident;
      if (++tick % 10 == 0) report(fmt::format("storm {} s", tick), s);
    }
    stop.store(true);
    writer.join();
    // Everything back as committed but a few small files.
    for (std::size_t i = 0; i < o.files; ++i) write_file(file_path(fx.work, i), file_text(i, 0));
    for (std::size_t i = 0; i < std::min<std::size_t>(6, o.files); ++i)
      write_file(file_path(fx.work, i), "small change\n");
    std::fprintf(stderr, "memory-bench: the storm rewrote every file %zu times; peak heap in use %.1f MB, resident %.1f MB\n",
                 rounds.load(), peak.used, peak.resident);
    co_await wait_for([&] { return settled(root, app) && first_tab(root, app).meta.changed_files <= 6; }, 60s);
    const auto idle_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(long(o.idle_seconds * 1000));
    tick = 0;
    while (std::chrono::steady_clock::now() < idle_end) {
      co_await pause(1s);
      if (++tick % 10 == 0) report(fmt::format("idle {} s", tick), sample());
    }
    const Sample after = sample();
    report("idle after the storm", after);
    std::fprintf(stderr, "memory-bench: after the storm: heap in use %+.1f MB, resident %+.1f MB from before it\n",
                 after.used - before.used, after.resident - before.resident);
  }
  {
    const repo_view::RepoView& v = first_tab(root, app);
    std::uint64_t lines = 0;
    if (v.diff_view && v.diff_view.read(app).model) lines = v.diff_view.read(app).model->total_lines;
    std::fprintf(stderr, "memory-bench: the tab shows %llu changed files, %llu lines\n",
                 static_cast<unsigned long long>(v.meta.changed_files), static_cast<unsigned long long>(lines));
  }
  // What stays once the allocator has given every free page back: the
  // app's own share of the resident size.
  const auto release_start = std::chrono::steady_clock::now();
  fw::release_free_memory();
  const double release_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - release_start).count();
  report(fmt::format("with the free memory given back (in {:.1f} ms)", release_ms), sample());
  std::fprintf(stderr, "memory-bench: peak resident %.1f MB\n", peak_mb());
  std::fprintf(stderr, "memory-bench: the allocator's heaps: %zu\n", allocator_heaps());
  if (o.exit_at_end) std::_Exit(code);
}

}  // namespace

int main(int argc, char** argv) {
  // As the app does: the figures are the app's.
  platform::share_allocator_heaps();
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--fetches" && more) o.fetches = std::strtoul(argv[++i], nullptr, 10);
    else if (a == "--fetch-pause" && more) o.fetch_pause = std::atof(argv[++i]);
    else if (a == "--files" && more) o.files = std::strtoul(argv[++i], nullptr, 10);
    else if (a == "--commits" && more) o.commits = std::strtoul(argv[++i], nullptr, 10);
    else if (a == "--branches" && more) o.branches = std::strtoul(argv[++i], nullptr, 10);
    else if (a == "--storm-seconds" && more) o.storm_seconds = std::atof(argv[++i]);
    else if (a == "--idle-seconds" && more) o.idle_seconds = std::atof(argv[++i]);
    else if (a == "--tabs" && more) o.tabs = std::strtoul(argv[++i], nullptr, 10);
    else if (a == "--git-rounds" && more) o.git_rounds = std::strtoul(argv[++i], nullptr, 10);
    else if (a == "--round-pause" && more) o.round_pause = std::atof(argv[++i]);
    else if (a == "--settle-rounds" && more) o.settle_rounds = std::strtoul(argv[++i], nullptr, 10);
    else if (a == "--push") o.push = true;
    else if (a == "--exit-at-end") o.exit_at_end = true;
    else
      return usage_error("usage: vantrel-memory-bench [--fetches N] [--fetch-pause S] [--files N] [--commits N] [--branches N] "
                         "[--tabs N] [--git-rounds N] [--round-pause S] [--settle-rounds N] [--storm-seconds S] "
                         "[--idle-seconds S] [--push] [--exit-at-end]");
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);

  Fixture fx;
  if (o.tabs < 1 || o.tabs > 2) return usage_error("--tabs takes 1 or 2");
  if (!fx.make(o.files, o.commits, o.branches, o.tabs)) return usage_error("the test repository could not be made");
  // The app's state file names the open tabs: the benchmark's own, not the person's.
  setenv("VANTREL_CONFIG_DIR", (fx.root / "config").c_str(), 1);

  int app_argc = 1;
  char* app_argv[] = {argv[0], nullptr};
  fw::App app(app_argc, app_argv);
  app.set_asset_source(std::make_shared<assets::Assets>());
  int code = 0;
  std::optional<fw::Entity<workspace::Workspace>> root;
  fw::WindowHandle handle;

  app.run([&](fw::App& app) {
    if (!fw::add_fonts(assets::fonts())) {
      code = usage_error("the bundled fonts do not load");
      app.quit();
      return;
    }
    keymap::install(app);
    state::Settings settings;
    workspace::apply_palette(settings);
    app.set_global(settings);

    fw::WindowOptions options;
    options.title = "vantrel-memory-bench";
    options.size = {1440, 900};
    workspace::Init init;
    init.auto_fetch = false;  // started below, on the benchmark's clock
    handle = fw::open_window(app, options, [&](fw::Window& window, fw::App& app) {
      root = workspace::create(window, app, init);
      return fw::make_view(*root);
    });
    if (!handle.get() || !root) {
      code = usage_error("the window does not open");
      app.quit();
      return;
    }
    root->update(app, [&](workspace::Workspace& ws, fw::Context<workspace::Workspace>& cx) {
      workspace::open_repo(ws, cx, fx.work, git::Repo::open(fx.work), true);
      if (o.tabs > 1) workspace::open_repo(ws, cx, fx.other, git::Repo::open(fx.other), false);
      workspace::update_tab_activity(ws, cx.app());
    });
    app.spawn([&](fw::App& app) -> fw::Task<void> {
         co_await drive(app, *root, fx, o, code);
         app.quit();
       }).detach();
  });
  for (fw::WindowHandle h : fw::windows()) h.update([](fw::Window& win) { win.close(); });
  return code;
}
