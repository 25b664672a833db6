/*
 * Reads the benchmark switches, computes the scripted scroll and turns frame times into report
 * lines. For each painted frame record_frame works out the element's time and adds it to one
 * FrameStats shared by the whole process; when a window is complete, add hands its samples to
 * report_line, which summarises both lists. Apart from the two switch readers and record_frame,
 * the functions work on their arguments and their object alone, so they can be tested with made-up
 * values and times.
 */
#include "diff_view/bench/bench.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <numeric>

#include "base/utf8.h"

namespace diff_view::bench {

std::optional<float> parse_scroll_speed(const char* value) {
  if (!value) return std::nullopt;
  const std::string_view text(value);
  if (!utf8::valid(text)) return std::nullopt;
  constexpr float FALLBACK = 1500;
  // from_chars accepts a minus sign but no plus, so one plus is removed first. "++4" and "+-3"
  // keep theirs and end at the fallback.
  std::string_view digits = text;
  // A plus sign is allowed where a minus sign would be.
  if (digits.size() > 1 && digits[0] == '+' && digits[1] != '+' && digits[1] != '-') digits.remove_prefix(1);
  float v = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // The number must reach the end of the text: "40 " stops at the space and gives 1500.
  if (ec != std::errc() || end != digits.data() + digits.size()) return FALLBACK;
  return v;
}

std::optional<float> scroll_speed() {
  static const std::optional<float> speed = parse_scroll_speed(std::getenv("VANTREL_BENCH_SCROLL"));
  return speed;
}

bool load_enabled() {
  static const bool enabled = std::getenv("VANTREL_BENCH_LOAD") != nullptr;
  return enabled;
}

double scripted_offset(double offset, double total_height, double viewport_height, double speed) {
  // 10,000 px of rows in a 900 px viewport give 9,550. A step of 1,500 from 9,000 is cut to 9,550,
  // and the next one starts over at 0.
  const double limit = std::max(0.0, total_height - viewport_height * 0.5);
  if (offset >= limit) return 0;
  return std::min(offset + speed, limit);
}

void sort_samples(std::vector<double>& samples) {
  if (samples.size() <= 20) {
    for (std::size_t i = 1; i < samples.size(); ++i)
      for (std::size_t j = i; j > 0 && samples[j - 1] > samples[j]; --j) std::swap(samples[j - 1], samples[j]);
    return;
  }
  std::sort(samples.begin(), samples.end());
}

double millis(Clock::duration d) {
  if (d.count() < 0) return 0;
  return std::chrono::duration<double, std::milli>(d).count();
}

namespace {

struct Summary {
  double avg = 0, p99 = 0, max = 0;
};

// Sorts the caller's samples in place. An empty list gives zeros, which avoids a division by zero.
Summary summarise(std::vector<double>& samples) {
  Summary s;
  if (samples.empty()) return s;
  sort_samples(samples);
  const std::size_t n = samples.size();
  s.avg = std::accumulate(samples.begin(), samples.end(), 0.0) / double(n);
  // The index is rounded down: 200 samples take index 198, 11 samples take index 10, the largest.
  s.p99 = samples[std::min(n * 99 / 100, n - 1)];
  s.max = samples.back();
  return s;
}

}  // namespace

std::string report_line(std::vector<double> intervals, std::vector<double> element, std::uint64_t line_rows,
                        const PreviewCounts& previews) {
  const Summary i = summarise(intervals);
  const Summary e = summarise(element);
  return fmt::format(
      "bench: {} frames, interval avg {:.2f}ms p99 {:.2f}ms max {:.2f}ms | diff element cpu avg {:.2f}ms p99 "
      "{:.2f}ms max {:.2f}ms | {} line rows visible | previews {} decoded {} evicted {:.1f} MB held\n",
      element.size(), i.avg, i.p99, i.max, e.avg, e.p99, e.max, line_rows, previews.decoded, previews.evicted,
      double(previews.bytes_held) / 1e6);
}

std::optional<std::string> FrameStats::add(double element_ms, Clock::time_point at, std::uint64_t line_rows,
                                           const PreviewCounts& previews) {
  // The very first frame has no predecessor and adds no interval. last_frame_ survives a report,
  // so later windows hold as many intervals as frames.
  if (!started_) {
    started_ = true;
    window_start_ = at;
  } else if (last_frame_) {
    intervals_.push_back(millis(at - *last_frame_));
  }
  last_frame_ = at;
  element_.push_back(element_ms);
  line_rows_ = line_rows;
  // The cast drops fractions, so 1.99 s counts as 1.
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(at - window_start_);
  if (age.count() < 2 || intervals_.size() <= 10) return std::nullopt;
  std::string line = report_line(std::move(intervals_), std::move(element_), line_rows_, previews);
  // A moved-from vector has an unspecified content; clearing makes it surely empty.
  intervals_.clear();
  element_.clear();
  window_start_ = at;
  line_rows_ = 0;
  return line;
}

double element_ms(const ElementTimes& t) {
  return millis(t.prepaint_end - t.prepaint_start) + millis(t.paint_end - t.paint_start);
}

void record_frame(ElementTimes times, std::uint64_t line_rows, const PreviewCounts& previews) {
  times.paint_end = Clock::now();
  const double element = element_ms(times);
  static std::mutex mutex;
  static FrameStats stats;
  // Held while writing too, so reports of two threads cannot mix.
  std::lock_guard lock(mutex);
  if (auto line = stats.add(element, Clock::now(), line_rows, previews)) {
    std::fputs(line->c_str(), stderr);
    std::fflush(stderr);
  }
}

}  // namespace diff_view::bench
