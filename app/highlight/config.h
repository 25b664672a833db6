#pragma once
// Highlight configurations: a grammar with its injections, locals and
// highlights queries compiled into one query, the captures mapped to the
// recognised highlight names. One slot per language, built on first use.

#include <tree_sitter/api.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "highlight/query.h"

namespace highlight {

inline constexpr std::uint32_t NO_CAPTURE = UINT32_MAX;

struct HighlightConfiguration {
  const TSLanguage* language = nullptr;
  std::string language_name;
  Query query;  // injections, then locals, then highlights patterns
  std::optional<Query> combined_injections_query;
  std::uint32_t locals_pattern_index = 0;      // patterns below it are injections
  std::uint32_t highlights_pattern_index = 0;  // patterns below it (and not injections) are locals
  std::vector<std::optional<std::uint8_t>> highlight_indices;  // per capture of `query`
  std::vector<bool> non_local_variable_patterns;               // patterns with (#is-not? local)
  std::uint32_t injection_content_capture_index = NO_CAPTURE;
  std::uint32_t injection_language_capture_index = NO_CAPTURE;
  std::uint32_t local_def_capture_index = NO_CAPTURE;
  std::uint32_t local_def_value_capture_index = NO_CAPTURE;
  std::uint32_t local_ref_capture_index = NO_CAPTURE;
  std::uint32_t local_scope_capture_index = NO_CAPTURE;

  // Compiles the three texts (in the order injections, locals, highlights) for
  // `language`, and maps every capture to a highlight name.
  static Result<HighlightConfiguration> build(const TSLanguage* language, std::string_view name,
                                              std::string_view highlights, std::string_view injections,
                                              std::string_view locals);
};

// Builds the configuration of language `index`: its queries with their
// "lua-match?" predicates rewritten; none when the build has no grammar for
// it, or when its queries do not compile (the failure line is written to
// standard error).
std::optional<HighlightConfiguration> configuration(std::size_t index);

// The configuration of language `index` (0 to 69), built on the first call by
// exactly one thread while others wait; none when building failed.
const HighlightConfiguration* config_for(std::size_t index);

// Whether language `index`'s slot has been built (successfully or not).
bool config_built(std::size_t index);

// Starts a detached thread that builds language `index`'s configuration,
// unless its slot is built already.
void prebuild_config(std::size_t index);

}  // namespace highlight
