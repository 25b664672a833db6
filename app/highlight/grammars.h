#pragma once
// What each language of the table gives the highlighter: its grammar and the
// texts of its highlights, injections and locals queries.

#include <tree_sitter/api.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace highlight {

struct LanguageQueries {
  std::string highlights;
  std::string injections;
  std::string locals;
  const TSLanguage* language = nullptr;
};

// The grammar and queries of language `index`; none for a language this
// build has no grammar for (it stays uncoloured).
std::optional<LanguageQueries> language_queries(std::size_t index);

// The query edits some languages need before their texts compile or colour well.
std::string edit_markdown_highlights(std::string text);
std::string edit_markdown_injections(std::string text);
// The injections of .vue files, over the HTML grammar.
extern const std::string_view VUE_INJECTIONS;

}  // namespace highlight
