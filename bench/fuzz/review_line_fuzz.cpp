// The review log's line reader and writer, and the waiting marker's: a line
// the reader takes writes out as one line that reads back the same, and any
// event made from the input's bytes writes a line that reads back as itself.

#include <string>
#include <vector>

#include "base/utf8.h"
#include "review/records.h"
#include "support.h"
#include "targets.h"

namespace fuzz {

namespace {

using namespace review;

// A valid UTF-8 text from the input (the writer's texts are UTF-8).
std::string take_text(Bytes& in) { return utf8::lossy(in.bytes(40)); }

std::optional<std::string> take_opt(Bytes& in) {
  if (!in.flag()) return std::nullopt;
  return take_text(in);
}

std::vector<std::string> take_list(Bytes& in) {
  std::vector<std::string> out(in.byte() % 4);
  for (auto& s : out) s = take_text(in);
  return out;
}

std::optional<Via> take_via(Bytes& in) {
  if (!in.flag()) return std::nullopt;
  Via v;
  v.client = take_text(in);
  v.session = take_opt(in);
  return v;
}

Anchor take_anchor(Bytes& in) { return Anchor{take_list(in), take_list(in), take_list(in)}; }

std::optional<Moved> take_moved(Bytes& in) {
  if (!in.flag()) return std::nullopt;
  return Moved{static_cast<std::uint32_t>(in.u64()), static_cast<std::uint32_t>(in.u64()), take_anchor(in)};
}

std::optional<Severity> take_severity(Bytes& in) {
  const std::uint8_t b = in.byte() % 5;
  if (b == 4) return std::nullopt;
  return static_cast<Severity>(b);
}

template <class E>
void take_common(Bytes& in, E& e) {
  e.id = take_text(in);
  e.ts = static_cast<std::int64_t>(in.u64());
  e.author = take_text(in);
}

Event take_event(Bytes& in) {
  switch (in.byte() % 6) {
    case 0: {
      AddEvent e;
      take_common(in, e);
      e.kind = static_cast<CommentKind>(in.byte() % 3);
      e.severity = take_severity(in);
      e.file = take_text(in);
      e.side = static_cast<Side>(in.byte() % 2);
      e.line = static_cast<std::uint32_t>(in.u64());
      e.end_line = static_cast<std::uint32_t>(in.u64());
      e.body = take_text(in);
      e.suggestion = take_opt(in);
      e.anchor = take_anchor(in);
      e.target = take_opt(in);
      e.via = take_via(in);
      return e;
    }
    case 1: {
      ReplyEvent e;
      take_common(in, e);
      e.body = take_text(in);
      e.via = take_via(in);
      return e;
    }
    case 2: {
      StatusEvent e;
      take_common(in, e);
      e.status = static_cast<Status>(in.byte() % 3);
      e.via = take_via(in);
      return e;
    }
    case 3: {
      EditEvent e;
      take_common(in, e);
      e.body = take_opt(in);
      e.moved = take_moved(in);
      e.suggestion = take_opt(in);
      e.severity = take_severity(in);
      e.range = take_moved(in);
      e.via = take_via(in);
      return e;
    }
    case 4: {
      HandoffEvent e;
      take_common(in, e);
      e.note = take_opt(in);
      e.tree = take_opt(in);
      return e;
    }
    default: {
      AckEvent e;
      take_common(in, e);
      e.via = take_via(in);
      return e;
    }
  }
}

// The written line: one line feed, at the end, and UTF-8.
std::string_view line_body(const std::string& line) {
  check(line.ends_with('\n') && line.find('\n') == line.size() - 1, "a written event is one line");
  check(utf8::valid(line), "a written event is UTF-8");
  return std::string_view(line).substr(0, line.size() - 1);
}

// The text with one more entry, ignored by every record, whose float value
// only the full JSON reader takes (the fast one leaves such texts to it); none
// when the text is not an object's start.
std::optional<std::string> with_float_entry(std::string_view t) {
  constexpr std::string_view ws = " \t\n\r";
  const std::size_t start = t.find_first_not_of(ws);
  if (start == std::string_view::npos || t[start] != '{') return std::nullopt;
  const std::size_t next = t.find_first_not_of(ws, start + 1);
  const bool empty = next != std::string_view::npos && t[next] == '}';
  std::string out(t.substr(0, start + 1));
  out += empty ? "\"_fuzz_\":1.5" : "\"_fuzz_\":1.5,";
  out += t.substr(start + 1);
  return out;
}

}  // namespace

int review_line(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = text(data, size);

  // Both JSON readers take the same lines, as the same events.
  const auto first = LoggedEvent::from_line(bytes);
  if (const auto alt = with_float_entry(bytes)) {
    const auto full = LoggedEvent::from_line(*alt);
    check(first.has_value() == full.has_value(), "both JSON readers take the same log lines");
    if (first && full) check(*first == *full, "both JSON readers read the same event");
    const auto w1 = Waiting::from_json(bytes);
    const auto w2 = Waiting::from_json(*alt);
    check(w1.has_value() == w2.has_value(), "both JSON readers take the same markers");
    if (w1 && w2) check(*w1 == *w2, "both JSON readers read the same marker");
  }

  if (const auto& read = first) {
    const std::uint64_t ts_us = read->ts_us.value_or(0);
    const std::string line = LoggedEvent::to_line(read->event, ts_us);
    auto again = LoggedEvent::from_line(line_body(line));
    check(again.has_value(), "a read event, written again, reads back");
    if (again) {
      check(again->event == read->event, "a read event, written again, reads back the same");
      check(again->ts_us == ts_us, "the written line keeps ts_us");
      check(LoggedEvent::to_line(again->event, ts_us) == line, "writing is stable");
    }
  }

  if (auto read = Waiting::from_json(bytes)) {
    const std::string json = Waiting::to_json(*read);
    auto again = Waiting::from_json(json);
    check(again.has_value() && *again == *read, "a read marker, written again, reads back the same");
  }

  Bytes in(bytes);
  const Event made = take_event(in);
  const std::uint64_t ts_us = in.u64();
  const std::string line = LoggedEvent::to_line(made, ts_us);
  auto read = LoggedEvent::from_line(line_body(line));
  check(read.has_value(), "a written event reads back");
  if (read) check(read->event == made && read->ts_us == ts_us, "a written event reads back the same");
  return 0;
}

}  // namespace fuzz
