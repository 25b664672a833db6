// The regular expressions of the shipped query files' match predicates, each
// read as the query compiler reads its string and (for the Lua-pattern form)
// rewritten as the configurations rewrite it: every one compiles, and every
// literal alternative of an alternation matches the text it spells.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "highlight/predicates.h"
#include "highlight/query_files.h"
#include "highlight/regex.h"

namespace {

struct Predicate {
  std::string file;
  std::size_t line = 0;
  std::string name;     // without the "#"
  std::string pattern;  // the string's characters, escapes undone
};

// A query string's characters, as the query compiler reads them.
std::string unescape(std::string_view body) {
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\' || i + 1 == body.size()) {
      out += body[i];
      continue;
    }
    switch (const char e = body[++i]) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '0': out += '\0'; break;
      default: out += e; break;
    }
  }
  return out;
}

bool is_match_predicate(std::string_view name) {
  return name.ends_with("match?");  // match?, not-match?, any-match?, lua-match? and their forms
}

// Every match predicate of a query text: "(#name @capture "string")", comments skipped.
std::vector<Predicate> match_predicates(std::string_view file, std::string_view text) {
  std::vector<Predicate> out;
  std::size_t line = 1;
  std::string pending;  // the name of the predicate whose string comes next
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
    } else if (c == ';') {
      while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
    } else if (c == '#') {
      std::size_t end = i + 1;
      while (end < text.size() && text[end] != ' ' && text[end] != '\n' && text[end] != ')' && text[end] != '\t') ++end;
      const std::string_view name = text.substr(i + 1, end - i - 1);
      pending = is_match_predicate(name) ? std::string(name) : std::string();
      i = end - 1;
    } else if (c == '"') {
      std::size_t end = i + 1;
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      if (!pending.empty())
        out.push_back({std::string(file), line, pending, unescape(text.substr(i + 1, end - i - 1))});
      pending.clear();
      i = end;
    } else if (c == ')') {
      pending.clear();
    }
  }
  return out;
}

// The text a piece of an expression matches when it is literal (plain
// characters and backslash-escaped punctuation), or none.
std::optional<std::string> literal(std::string_view re) {
  std::string out;
  for (std::size_t i = 0; i < re.size(); ++i) {
    const char c = re[i];
    if (c == '\\') {
      if (i + 1 == re.size()) return std::nullopt;
      const char e = re[++i];
      if ((e >= 'a' && e <= 'z') || (e >= 'A' && e <= 'Z') || (e >= '0' && e <= '9')) return std::nullopt;
      out += e;
    } else if (std::string_view("^$.[]()|*+?{}").find(c) != std::string_view::npos) {
      return std::nullopt;
    } else {
      out += c;
    }
  }
  return out;
}

// For each group "(a|b|…)" of `re` whose alternatives, and the expression's
// text around it (without a leading "^" and a trailing "$"), are literal:
// the texts it must match, one per alternative.
std::vector<std::string> alternative_subjects(std::string_view re) {
  std::vector<std::string> out;
  std::vector<std::size_t> opens;
  for (std::size_t i = 0; i < re.size(); ++i) {
    if (re[i] == '\\') {
      ++i;
      continue;
    }
    if (re[i] == '(') opens.push_back(i);
    if (re[i] != ')' || opens.empty()) continue;
    const std::size_t open = opens.back();
    opens.pop_back();
    std::string_view before = re.substr(0, open), after = re.substr(i + 1);
    if (before.starts_with('^')) before.remove_prefix(1);
    if (after.ends_with('$')) after.remove_suffix(1);
    const auto pre = literal(before), post = literal(after);
    if (!pre || !post) continue;
    std::string_view inner = re.substr(open + 1, i - open - 1);
    std::vector<std::string> alternatives;
    bool all_literal = true;
    std::size_t start = 0;
    for (std::size_t k = 0; k <= inner.size(); ++k) {
      if (k < inner.size() && inner[k] == '\\') {
        ++k;
        continue;
      }
      if (k == inner.size() || inner[k] == '|') {
        const auto alt = literal(inner.substr(start, k - start));
        if (!alt) all_literal = false;
        else alternatives.push_back(*pre + *alt + *post);
        start = k + 1;
      }
    }
    if (all_literal && alternatives.size() > 1) out.insert(out.end(), alternatives.begin(), alternatives.end());
  }
  return out;
}

std::vector<Predicate> shipped_predicates() {
  std::vector<Predicate> all;
  for (const highlight::QueryFile& f : highlight::QUERY_FILES) {
    auto found = match_predicates(f.path, f.text);
    all.insert(all.end(), found.begin(), found.end());
  }
  return all;
}

TEST(ShippedQueryPatterns, TheScanFindsThePredicates) {
  // The scan itself: a predicate with an escaped quote, a comment and a
  // Lua pattern, and the Makefile query's target pattern among the real ones.
  const auto found = match_predicates(
      "x", "; (#match? @a \"comment\")\n((a) @a (#not-match? @a \"^\\\"(b|c)$\"))\n((a) @b (#lua-match? @b \"%d\"))");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].name, "not-match?");
  EXPECT_EQ(found[0].pattern, "^\"(b|c)$");
  EXPECT_EQ(found[0].line, 2u);
  EXPECT_EQ(found[1].name, "lua-match?");
  EXPECT_EQ(alternative_subjects("^\\.(PHONY|SUFFIXES)$"), (std::vector<std::string>{".PHONY", ".SUFFIXES"}));
  EXPECT_TRUE(alternative_subjects("^(raise(_notrace)?|failwith)$").empty());  // not literal

  bool make_targets = false;
  for (const Predicate& p : shipped_predicates())
    make_targets = make_targets || (p.file == "tree-sitter-make/queries/highlights.scm" &&
                                    p.pattern.starts_with("^(all|install|install-html|"));
  EXPECT_TRUE(make_targets);
}

TEST(ShippedQueryPatterns, EveryPatternCompilesAndMatchesEachAlternative) {
  const auto predicates = shipped_predicates();
  ASSERT_FALSE(predicates.empty());
  std::size_t alternatives = 0;
  for (const Predicate& p : predicates) {
    const std::string where = p.file + ":" + std::to_string(p.line) + " #" + p.name + " \"" + p.pattern + "\"";
    std::string regex = p.pattern;
    if (p.name.find("lua-match?") != std::string::npos) {
      const auto translated = highlight::lua_pattern_to_regex(p.pattern);
      ASSERT_TRUE(translated) << where;
      regex = *translated;
    }
    const auto compiled = highlight::Regex::compile(regex);
    ASSERT_TRUE(compiled) << where << ": " << compiled.error().to_string();
    for (const std::string& subject : alternative_subjects(regex)) {
      EXPECT_TRUE(compiled->search(subject)) << where << " does not match \"" << subject << "\"";
      ++alternatives;
    }
  }
  EXPECT_GT(alternatives, 0u);
}

}  // namespace
