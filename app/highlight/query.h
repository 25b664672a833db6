#pragma once
// A compiled tree-sitter query with its predicates read: the text predicates
// that decide whether a match counts (eq?, match?, any-of? and their negated
// and any- forms), the properties that set! gives a pattern, and the is? and
// is-not? property tests. Other predicates are kept by nobody and ignored.

#include <tree_sitter/api.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "highlight/regex.h"

namespace highlight {

struct QueryProperty {
  std::string key;
  std::optional<std::string> value;
  std::optional<std::uint32_t> capture;
};

struct TextPredicate {
  enum class Kind { EqCapture, EqString, Match, AnyOf };
  Kind kind = Kind::EqString;
  std::uint32_t capture = 0;
  std::uint32_t other = 0;         // EqCapture: the second capture
  std::string text;                // EqString
  Regex regex;                     // Match
  std::vector<std::string> values; // AnyOf
  bool positive = true;
  bool match_all = true;  // false for the any- forms
};

class Query {
 public:
  // Compiles `source` for `language`; the error is the compiler's, with the
  // line and column where it stopped.
  static Result<Query> compile(const TSLanguage* language, std::string_view source);

  Query() = default;
  Query(Query&& o) noexcept { *this = std::move(o); }
  Query& operator=(Query&& o) noexcept;
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  ~Query();

  const TSQuery* get() const { return query_; }
  TSQuery* get() { return query_; }
  std::uint32_t pattern_count() const;
  std::uint32_t start_byte_for_pattern(std::uint32_t pattern) const;
  const std::vector<std::string>& capture_names() const { return capture_names_; }
  const std::vector<QueryProperty>& property_settings(std::uint32_t pattern) const { return settings_[pattern]; }
  const std::vector<std::pair<QueryProperty, bool>>& property_predicates(std::uint32_t pattern) const {
    return property_predicates_[pattern];
  }
  void disable_pattern(std::uint32_t pattern);

  // Whether a match holds every text predicate of its pattern over `source`.
  bool satisfies_text_predicates(const TSQueryMatch& match, std::string_view source) const;

 private:
  TSQuery* query_ = nullptr;
  std::vector<std::string> capture_names_;
  std::vector<std::vector<TextPredicate>> text_predicates_;
  std::vector<std::vector<QueryProperty>> settings_;
  std::vector<std::vector<std::pair<QueryProperty, bool>>> property_predicates_;
};

}  // namespace highlight
