#pragma once
// The rewrite of "lua-match?" predicates (Lua patterns) into "match?"
// predicates (regular expressions) in a query text.

#include <optional>
#include <string>
#include <string_view>

namespace highlight {

// The query text with every "lua-match?" turned into "match?" and its pattern
// into an equivalent regular expression; none when the text holds no
// "lua-match?" (it is then used as it is). A pattern that cannot be
// translated becomes an expression that matches nothing, so only that
// predicate fails, never the whole query.
std::optional<std::string> translate_predicates(std::string_view query);

// One Lua pattern as a regular expression (the pattern's own characters, not
// the query's quoted form); none when it cannot be translated.
std::optional<std::string> lua_pattern_to_regex(std::string_view pattern);

// The expression written for a pattern that cannot be translated.
inline constexpr std::string_view NEVER_MATCHES = "(?!)";

}  // namespace highlight
