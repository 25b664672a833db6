#pragma once
// Regular expressions of the queries' "match?" predicates (PCRE2, UTF and
// Unicode properties), usable from any thread at once.

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace highlight {

class Regex {
 public:
  // Compiles `pattern`; the error names the position and PCRE2's reason.
  static Result<Regex> compile(std::string_view pattern);
  // A regular expression that matches nothing.
  static Regex never();

  // Whether the expression matches anywhere in `text` (not anchored). A
  // subject that is not valid UTF-8, or a search that runs past the matcher's
  // limits, counts as no match.
  bool search(std::string_view text) const;

 private:
  struct Code;
  std::shared_ptr<const Code> code_;
};

}  // namespace highlight
