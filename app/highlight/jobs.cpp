/*
 * Turns file texts into packed per-line highlights within a time budget. Workers calling run_job
 * claim jobs through a shared counter, and highlight_text picks the language, drives the event
 * stream and cuts each highlighted range into line pieces. Every run that gets as far as
 * highlighting registers a flag with one process-wide watchdog thread, which raises it at the
 * deadline; the highlighter then stops with an error and the file gets no highlights.
 */
#include "highlight/jobs.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "base/panic.h"
#include "highlight/config.h"
#include "highlight/highlighter.h"
#include "highlight/languages.h"
#include "highlight/spans.h"

namespace highlight {

namespace {

using Flag = std::atomic<std::size_t>;
using Clock = std::chrono::steady_clock;

// The weak pointer leaves ownership with the running job: once highlight_text returns, the flag
// expires and the watchdog drops the entry.
struct BudgetEntry {
  Clock::time_point deadline;
  std::weak_ptr<Flag> flag;
};

struct Registry {
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<BudgetEntry> entries;  // by deadline, the first one first
  std::once_flag watchdog;
};

Registry& registry() {
  static Registry* r = new Registry;  // used by the detached watchdog until the process ends
  return *r;
}

[[noreturn]] void budget_watchdog() {
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  while (true) {
    const Clock::time_point now = Clock::now();
    // erase_if keeps the remaining entries in order, so the front is still the earliest deadline
    // when the wait is computed below.
    std::erase_if(r.entries, [&](const BudgetEntry& e) {
      const std::shared_ptr<Flag> flag = e.flag.lock();
      if (!flag) return true;  // the job has ended
      if (e.deadline <= now) {
        flag->store(1, std::memory_order_relaxed);
        return true;
      }
      return false;
    });
    if (r.entries.empty()) {
      r.wake.wait(lock);
    } else {
      // Rounded up, so 0.4 ms left waits 1 ms; rounding down would give 0 and spin until the
      // deadline.
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(r.entries.front().deadline - now);
      r.wake.wait_for(lock, wait);
    }
  }
}

void register_budget(const std::shared_ptr<Flag>& flag, std::chrono::milliseconds budget) {
  Registry& r = registry();
  std::call_once(r.watchdog, start_budget_watchdog);
  std::lock_guard lock(r.mutex);
  const Clock::time_point deadline = Clock::now() + budget;
  const auto at = std::upper_bound(r.entries.begin(), r.entries.end(), deadline,
                                   [](Clock::time_point d, const BudgetEntry& e) { return d < e.deadline; });
  // A new first deadline wakes the watchdog, which may be waiting for a later one.
  const bool first = at == r.entries.begin();
  // `first` is computed before this because insert may invalidate `at`.
  r.entries.insert(at, {deadline, flag});
  if (first) r.wake.notify_one();
}

// The last line whose start is at or before `pos`.
std::size_t line_of(const std::vector<std::size_t>& starts, std::size_t pos) {
  return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), pos) - starts.begin()) - 1;
}

}  // namespace

void start_budget_watchdog() {
  std::thread t;
  try {
    t = std::thread(budget_watchdog);
  } catch (const std::system_error& e) {
    panic(std::string("can't start the highlight watchdog: ") + e.what());
  }
  // Linux keeps 15 bytes of a thread name: "highlight-budget" loses its last letter.
  pthread_setname_np(t.native_handle(), std::string(WATCHDOG_THREAD_NAME).substr(0, 15).c_str());
  // A std::thread destroyed while joinable ends the process. The name is set before this, since
  // detaching gives up the native handle.
  t.detach();
}

std::optional<LineHighlights> highlight_text(std::string_view path, std::string_view text,
                                             std::span<const std::uint8_t> wanted, std::chrono::milliseconds budget) {
  if (text.size() > MAX_HIGHLIGHT_BYTES) return std::nullopt;
  std::optional<std::size_t> language = language_for_path(path);
  if (!language) language = language_for_shebang(text);
  if (!language) return std::nullopt;
  if (*language == OBJC && !looks_like_objc(text)) return std::nullopt;
  const HighlightConfiguration* config = config_for(*language);
  if (!config) return std::nullopt;

  // Declared before the Highlighter, which holds a raw pointer to it, and so destroyed after it.
  // Finding the configuration above doesn't count against the budget.
  const auto flag = std::make_shared<Flag>(0);
  register_budget(flag, budget);

  Highlighter h(*config, text, flag.get(), [](std::string_view name) -> const HighlightConfiguration* {
    const auto index = language_for_name(name);
    return index ? config_for(*index) : nullptr;
  });

  std::vector<std::size_t> line_starts{0};
  // A final newline opens one more, empty line: "a\n" gives starts {0, 2} and two lines.
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') line_starts.push_back(i + 1);
  const std::size_t line_count = line_starts.size();
  SpanPacker packer(text, line_count);
  std::vector<std::uint8_t> stack;

  HighlightEvent e;
  while (true) {
    const Highlighter::Step step = h.next(e);
    // Pieces already packed are discarded, so a file is highlighted completely or not at all.
    if (step == Highlighter::Step::Error) return std::nullopt;
    if (step == Highlighter::Step::Done) break;
    switch (e.kind) {
      case HighlightEvent::Kind::Start: stack.push_back(e.highlight); break;
      case HighlightEvent::Kind::End:
        if (!stack.empty()) stack.pop_back();
        break;
      case HighlightEvent::Kind::Source: {
        if (stack.empty()) break;
        const std::uint8_t id = stack.back();
        std::size_t start = e.start;
        const std::size_t end = std::min(e.end, text.size());
        std::size_t line = line_of(line_starts, start);
        // Cuts the range at newlines, which belong to no piece: in "ab\ncd" the range 0 to 5
        // becomes columns 0 to 2 on both lines. Empty pieces and lines not marked 1 in `wanted`,
        // or beyond its end, are skipped.
        while (start < end) {
          const bool last = line + 1 >= line_count;
          const std::size_t line_end = last ? text.size() : line_starts[line + 1] - 1;
          const std::size_t piece_end = std::min(end, line_end);
          if (piece_end > start && line < wanted.size() && wanted[line] == 1) {
            const std::size_t s = line_starts[line];
            packer.add(line, s, static_cast<std::uint32_t>(start - s), static_cast<std::uint32_t>(piece_end - s), id);
          }
          if (last) break;
          ++line;
          start = line_starts[line];
        }
        break;
      }
    }
  }
  return std::move(packer).finish();
}

std::vector<model::ContentResult> run_job(std::span<const model::ContentJob> jobs, std::atomic<std::size_t>& next,
                                          std::chrono::milliseconds budget) {
  std::vector<model::ContentResult> results;
  while (true) {
    // The atomic increment gives each index to one caller, so several workers can share `next`.
    // Results follow the order of claiming, hence the position stored in each.
    const std::size_t i = next.fetch_add(1);
    if (i >= jobs.size()) return results;
    const model::ContentJob& job = jobs[i];
    results.push_back({job.position, job.side, highlight_text(job.path, job.text, job.needed_lines, budget)});
  }
}

model::Highlighter highlighter(std::chrono::milliseconds budget) {
  // Captures the budget by value, because the callable outlives this call.
  return model::Highlighter([budget](std::span<const model::ContentJob> jobs, std::atomic<std::size_t>& next) {
    return run_job(jobs, next, budget);
  });
}

}  // namespace highlight
