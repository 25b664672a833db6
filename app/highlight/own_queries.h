#pragma once
// Query texts of our own, for grammars that publish none of a kind they need.

#include <string_view>

namespace highlight {

// Highlights of the HCL grammar.
extern const std::string_view HCL_HIGHLIGHTS;
// Highlights of the Groovy grammar.
extern const std::string_view GROOVY_HIGHLIGHTS;
// Highlights of the Jinja2 grammar (which sees statements and expressions whole).
extern const std::string_view JINJA_HIGHLIGHTS;

}  // namespace highlight
