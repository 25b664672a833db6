#pragma once
// The highlighter: parses a text with a configuration's grammar, runs its
// query, follows injections into nested languages (each parsed over its
// included ranges only) and local-variable scopes, and yields the text as a
// stream of events: highlight start, source range, highlight end.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "highlight/config.h"

namespace highlight {

struct HighlightEvent {
  enum class Kind { Start, Source, End };
  Kind kind = Kind::Source;
  std::uint8_t highlight = 0;  // Start: the highlight id
  std::size_t start = 0, end = 0;  // Source: byte range of the text, end exclusive
};

enum class HighlightError { Cancelled, InvalidLanguage };

// Maps an injection's language name to a configuration, or null for none.
using InjectionCallback = std::function<const HighlightConfiguration*(std::string_view name)>;

class Highlighter {
 public:
  // The flag (when given) stops the highlighter once it holds a non-zero
  // value: checked while parsing, while running queries and every 100 steps
  // of the event loop.
  Highlighter(const HighlightConfiguration& config, std::string_view source,
              const std::atomic<std::size_t>* cancel, InjectionCallback injections);
  ~Highlighter();
  Highlighter(const Highlighter&) = delete;
  Highlighter& operator=(const Highlighter&) = delete;

  enum class Step { Event, Done, Error };
  // The next event into `out`; Done at the end; Error (see error()) when the
  // highlighter stopped.
  Step next(HighlightEvent& out);
  HighlightError error() const { return error_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  HighlightError error_ = HighlightError::Cancelled;
};

}  // namespace highlight
