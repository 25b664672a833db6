#pragma once
// Measurements for tuning, switched on from the environment and otherwise
// free: VANTREL_BENCH_SCROLL makes the diff pane scroll by itself and report
// its frame times on standard error every 2 s or so; VANTREL_BENCH_LOAD makes
// the diff loads report how long their stages took.
//
//   if (auto speed = bench::scroll_speed()) offset = bench::scripted_offset(offset, total, height, *speed);
//   ...
//   if (bench::scroll_speed()) bench::record_frame(frame_times, painted_lines, previews);
//
// Both switches are read once per process, at their first query.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace diff_view::bench {

using Clock = std::chrono::steady_clock;

// The scroll step in px per frame for a value of VANTREL_BENCH_SCROLL
// (nullptr: unset): none when unset or not UTF-8; the whole value read as a
// decimal number; 1500 when it does not read as one (an empty value too).
std::optional<float> parse_scroll_speed(const char* value);
// The process's scroll step (none: the scroll benchmark is off).
std::optional<float> scroll_speed();
// Whether VANTREL_BENCH_LOAD is set (whatever its value): the diff loads then
// write their stage timings (the load tasks and the tab's applying of a
// loaded diff write those lines).
bool load_enabled();

// The scroll offset after one scripted step of `speed` px: back to 0 once the
// offset has reached the limit (the total height less half the viewport).
double scripted_offset(double offset, double total_height, double viewport_height, double speed);

// Sorts millisecond samples ascending (never NaN).
void sort_samples(std::vector<double>& samples);

// A duration in milliseconds with its fractions; 0 for a negative one.
double millis(Clock::duration d);

struct PreviewCounts {
  std::uint64_t decoded = 0;
  std::uint64_t evicted = 0;
  std::uint64_t bytes_held = 0;
};

// Frame statistics of one reporting window.
class FrameStats {
 public:
  // Adds one painted frame: `element_ms` spent from the start of the
  // element's prepaint to the end of its paint, `at` the time of this frame.
  // Returns the report line (with its line feed) when the window is at least
  // 2 whole seconds old and holds more than 10 intervals; the window then
  // starts again at `at`.
  std::optional<std::string> add(double element_ms, Clock::time_point at, std::uint64_t line_rows,
                                 const PreviewCounts& previews);

  std::size_t frames() const { return element_.size(); }
  std::size_t intervals() const { return intervals_.size(); }

 private:
  bool started_ = false;
  std::vector<double> intervals_, element_;
  Clock::time_point window_start_{};
  std::optional<Clock::time_point> last_frame_;
  std::uint64_t line_rows_ = 0;
};

// The report line of sorted samples (element samples count as the frames).
std::string report_line(std::vector<double> intervals, std::vector<double> element, std::uint64_t line_rows,
                        const PreviewCounts& previews);

// When the element's prepaint and paint of one frame began and ended. The
// window prepaints and paints the other views between the two, so the
// element's own time is the two spans together, not their whole stretch.
struct ElementTimes {
  Clock::time_point prepaint_start{}, prepaint_end{}, paint_start{}, paint_end{};
};
// The element's own milliseconds of one frame: its prepaint's and its
// paint's, each 0 when its end lies before its start.
double element_ms(const ElementTimes& t);

// Records one painted frame in the process's statistics (its element time
// from `times`, whose paint end is taken now) and writes a report to
// standard error when one is due.
void record_frame(ElementTimes times, std::uint64_t line_rows, const PreviewCounts& previews);

}  // namespace diff_view::bench
