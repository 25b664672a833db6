/*
 * Compiles a tree-sitter query and turns its predicate steps into tables indexed by pattern, then
 * tests matches against them. Compilation first copies the capture names, since predicates refer
 * to captures by id, and then sorts predicates into text tests, settings and property tests.
 * Errors carry a position in the query text. Only the text tests are evaluated here; settings and
 * property tests are stored for callers to read. A match must come from the same query, because
 * its pattern index selects the table row.
 */
#include "highlight/query.h"

#include <fmt/format.h>

namespace highlight {

namespace {

std::string_view error_kind(TSQueryError e) {
  switch (e) {
    case TSQueryErrorSyntax: return "invalid syntax";
    case TSQueryErrorNodeType: return "invalid node type";
    case TSQueryErrorField: return "invalid field name";
    case TSQueryErrorCapture: return "invalid capture name";
    case TSQueryErrorStructure: return "impossible pattern";
    case TSQueryErrorLanguage: return "incompatible language";
    default: return "invalid query";
  }
}

// "at line L, column C" (both from 1) for a byte offset of `source`.
std::string position(std::string_view source, std::uint32_t offset) {
  std::size_t line = 1, col = 1;
  for (std::size_t i = 0; i < offset && i < source.size(); ++i) {
    if (source[i] == '\n') {
      ++line;
      col = 1;
    } else {
      ++col;
    }
  }
  return fmt::format("line {}, column {}", line, col);
}

// The word of the query at `offset` (a node type, field or capture name).
std::string_view word_at(std::string_view source, std::uint32_t offset) {
  // Dots do not end the word, so a dotted capture name is reported whole; for "(foo) @x" and
  // offset 1 the result is "foo".
  std::size_t end = offset;
  while (end < source.size()) {
    const char c = source[end];
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '(' || c == ')' || c == '[' || c == ']' || c == '"' ||
        c == ':')
      break;
    ++end;
  }
  // The start is clamped because substr throws when it lies past the end; an offset beyond the
  // text gives an empty word.
  return source.substr(std::min<std::size_t>(offset, source.size()), end - std::min<std::size_t>(offset, source.size()));
}

// One predicate argument. The text is a view into the query's own storage or its capture names, so
// it must be copied into whatever outlives the compilation.
struct Arg {
  bool capture = false;
  std::uint32_t id = 0;
  std::string_view text;  // a string's value or a capture's name
};

// Reads the arguments after the predicate's name. A capture may stand anywhere, while strings are
// taken in order: the first is the key, the second the value. So a capture, "k" and "v" fill all
// three fields, and a lone "k" leaves value and capture unset.
Result<QueryProperty> parse_property(std::string_view op, const std::vector<Arg>& args) {
  if (args.empty() || args.size() > 3)
    return fail(fmt::format("wrong number of arguments to #{} predicate: expected 1 to 3, got {}", op, args.size()));
  QueryProperty p;
  bool have_key = false;
  for (const Arg& a : args) {
    if (a.capture) {
      if (p.capture) return fail(fmt::format("invalid arguments to #{} predicate: a second capture @{}", op, a.text));
      p.capture = a.id;
    } else if (!have_key) {
      p.key = std::string(a.text);
      have_key = true;
    } else if (!p.value) {
      p.value = std::string(a.text);
    } else {
      return fail(fmt::format("invalid arguments to #{} predicate: a third argument \"{}\"", op, a.text));
    }
  }
  // Reached when the only argument is a capture.
  if (!have_key) return fail(fmt::format("invalid arguments to #{} predicate: no key", op));
  return p;
}

// Offsets are bytes, so the source must be the text the tree was parsed from. The end is clipped:
// a node spanning bytes 2 to 10 of a 6-byte source yields bytes 2 to 5. A node that is empty or
// starts past the end yields an empty text.
std::string_view node_text(TSNode n, std::string_view source) {
  const std::uint32_t s = ts_node_start_byte(n), e = ts_node_end_byte(n);
  if (s >= source.size() || e <= s) return {};
  return source.substr(s, std::min<std::size_t>(e, source.size()) - s);
}

}  // namespace

// The query has one owner: the old one is deleted before the pointer is taken over, and the source
// is left null so that its destructor deletes nothing. The move constructor runs through here too,
// relying on query_ starting as null.
Query& Query::operator=(Query&& o) noexcept {
  if (this != &o) {
    if (query_) ts_query_delete(query_);
    query_ = o.query_;
    o.query_ = nullptr;
    capture_names_ = std::move(o.capture_names_);
    text_predicates_ = std::move(o.text_predicates_);
    settings_ = std::move(o.settings_);
    property_predicates_ = std::move(o.property_predicates_);
  }
  return *this;
}

Query::~Query() {
  if (query_) ts_query_delete(query_);
}

std::uint32_t Query::pattern_count() const { return ts_query_pattern_count(query_); }

std::uint32_t Query::start_byte_for_pattern(std::uint32_t pattern) const {
  return ts_query_start_byte_for_pattern(query_, pattern);
}

// The predicate tables keep their rows, so the indexes of the other patterns do not shift.
void Query::disable_pattern(std::uint32_t pattern) { ts_query_disable_pattern(query_, pattern); }

Result<Query> Query::compile(const TSLanguage* language, std::string_view source) {
  std::uint32_t offset = 0;
  TSQueryError error = TSQueryErrorNone;
  // Owns the query from here on, so each early return with an error also deletes it.
  Query q;
  q.query_ = ts_query_new(language, source.data(), static_cast<std::uint32_t>(source.size()), &offset, &error);
  if (!q.query_) {
    std::string detail(error_kind(error));
    // Only these errors point at a name, so only they quote the word at the offset.
    if (error == TSQueryErrorNodeType || error == TSQueryErrorField || error == TSQueryErrorCapture)
      detail += fmt::format(" \"{}\"", word_at(source, offset));
    return fail(fmt::format("{} at {}", detail, position(source, offset)));
  }
  const std::uint32_t captures = ts_query_capture_count(q.query_);
  // Capture ids run from zero, so a name's index in the vector is its id. The vector must be
  // complete before predicates are read, as their arguments keep views of these strings.
  for (std::uint32_t i = 0; i < captures; ++i) {
    std::uint32_t len = 0;
    const char* name = ts_query_capture_name_for_id(q.query_, i, &len);
    q.capture_names_.emplace_back(name, len);
  }
  auto string_value = [&](std::uint32_t id) {
    std::uint32_t len = 0;
    const char* s = ts_query_string_value_for_id(q.query_, id, &len);
    return std::string_view(s, len);
  };

  const std::uint32_t patterns = ts_query_pattern_count(q.query_);
  // Patterns without predicates get empty rows too, since the accessors and the match test index
  // by pattern without a bounds check.
  q.text_predicates_.resize(patterns);
  q.settings_.resize(patterns);
  q.property_predicates_.resize(patterns);
  for (std::uint32_t p = 0; p < patterns; ++p) {
    std::uint32_t count = 0;
    const TSQueryPredicateStep* steps = ts_query_predicates_for_pattern(q.query_, p, &count);
    std::uint32_t i = 0;
    // Steps form one flat list in which a Done step closes each predicate. The steps "eq?", @a,
    // "x", Done give one predicate with three entries, the first of them its name.
    while (i < count) {
      std::vector<Arg> all;
      for (; i < count && steps[i].type != TSQueryPredicateStepTypeDone; ++i) {
        Arg a;
        a.capture = steps[i].type == TSQueryPredicateStepTypeCapture;
        a.id = steps[i].value_id;
        a.text = a.capture ? std::string_view(q.capture_names_[a.id]) : string_value(a.id);
        all.push_back(a);
      }
      ++i;  // the Done step
      if (all.empty()) continue;
      // Gives the start of the enclosing pattern, not of the predicate itself.
      const auto where = [&] { return position(source, ts_query_start_byte_for_pattern(q.query_, p)); };
      if (all[0].capture) return fail(fmt::format("a predicate must start with its name, at {}", where()));
      const std::string_view op = all[0].text;
      const std::vector<Arg> args(all.begin() + 1, all.end());
      if (op == "eq?" || op == "not-eq?" || op == "any-eq?" || op == "any-not-eq?") {
        if (args.size() != 2)
          return fail(fmt::format("wrong number of arguments to #{} predicate: expected 2, got {}, at {}", op,
                                  args.size(), where()));
        if (!args[0].capture)
          return fail(fmt::format("first argument to #{} predicate must be a capture name, at {}", op, where()));
        TextPredicate t;
        // Two independent flags cover the four names: "positive" is the comparison result wanted,
        // "match_all" whether every node must give it. For any-not-eq? both are false: one
        // differing node is enough.
        t.positive = op == "eq?" || op == "any-eq?";
        t.match_all = op == "eq?" || op == "not-eq?";
        t.capture = args[0].id;
        if (args[1].capture) {
          t.kind = TextPredicate::Kind::EqCapture;
          t.other = args[1].id;
        } else {
          t.kind = TextPredicate::Kind::EqString;
          t.text = std::string(args[1].text);
        }
        q.text_predicates_[p].push_back(std::move(t));
      } else if (op == "match?" || op == "not-match?" || op == "any-match?" || op == "any-not-match?") {
        if (args.size() != 2)
          return fail(fmt::format("wrong number of arguments to #{} predicate: expected 2, got {}, at {}", op,
                                  args.size(), where()));
        if (!args[0].capture)
          return fail(fmt::format("first argument to #{} predicate must be a capture name, at {}", op, where()));
        if (args[1].capture)
          return fail(fmt::format("second argument to #{} predicate must be a literal, at {}", op, where()));
        // Compiled once here and reused for every match. An expression that does not compile fails
        // the whole query.
        auto regex = Regex::compile(args[1].text);
        if (!regex) return fail(fmt::format("{}, at {}", regex.error().to_string(), where()));
        TextPredicate t;
        t.kind = TextPredicate::Kind::Match;
        t.positive = op == "match?" || op == "any-match?";
        t.match_all = op == "match?" || op == "not-match?";
        t.capture = args[0].id;
        t.regex = std::move(*regex);
        q.text_predicates_[p].push_back(std::move(t));
      } else if (op == "any-of?" || op == "not-any-of?") {
        if (args.empty() || !args[0].capture)
          return fail(fmt::format("first argument to #{} predicate must be a capture name, at {}", op, where()));
        TextPredicate t;
        t.kind = TextPredicate::Kind::AnyOf;
        t.positive = op == "any-of?";
        t.capture = args[0].id;
        for (std::size_t k = 1; k < args.size(); ++k) {
          if (args[k].capture)
            return fail(fmt::format("arguments to #{} predicate must be literals, at {}", op, where()));
          // With no literals the list stays empty, so any-of? fails for every captured node and
          // not-any-of? holds.
          t.values.emplace_back(args[k].text);
        }
        q.text_predicates_[p].push_back(std::move(t));
      } else if (op == "set!") {
        auto prop = parse_property(op, args);
        if (!prop) return fail(fmt::format("{}, at {}", prop.error().to_string(), where()));
        q.settings_[p].push_back(std::move(*prop));
      } else if (op == "is?" || op == "is-not?") {
        auto prop = parse_property(op, args);
        if (!prop) return fail(fmt::format("{}, at {}", prop.error().to_string(), where()));
        // The flag records which form was written: true for is?, false for is-not?.
        q.property_predicates_[p].emplace_back(std::move(*prop), op == "is?");
      }
      // Any other predicate is not one the highlighter evaluates.
    }
  }
  return q;
}

// All predicates of the pattern must hold, and the first that fails ends the test. A pattern
// without text predicates accepts every match.
bool Query::satisfies_text_predicates(const TSQueryMatch& m, std::string_view source) const {
  for (const TextPredicate& t : text_predicates_[m.pattern_index]) {
    // The nodes of one capture (a quantified capture may hold several, or none).
    auto nodes = [&](std::uint32_t capture) {
      std::vector<TSNode> out;
      for (std::uint16_t i = 0; i < m.capture_count; ++i)
        if (m.captures[i].index == capture) out.push_back(m.captures[i].node);
      return out;
    };
    bool ok = true;
    switch (t.kind) {
      case TextPredicate::Kind::EqCapture: {
        const auto a = nodes(t.capture), b = nodes(t.other);
        if (t.match_all) {
          // Nodes are compared pairwise in capture order, so unequal counts fail, for not-eq? as
          // well. Two captures without nodes hold.
          ok = a.size() == b.size();
          for (std::size_t i = 0; ok && i < a.size(); ++i)
            ok = (node_text(a[i], source) == node_text(b[i], source)) == t.positive;
        } else {
          ok = false;
          // The any- form stops at the first pair with the wanted result and ignores nodes beyond
          // the shorter list, so an empty capture fails.
          for (std::size_t i = 0; !ok && i < a.size() && i < b.size(); ++i)
            ok = (node_text(a[i], source) == node_text(b[i], source)) == t.positive;
        }
        break;
      }
      case TextPredicate::Kind::EqString:
      case TextPredicate::Kind::Match: {
        const auto ns = nodes(t.capture);
        // This is the answer when the capture has no nodes: the plain forms hold and the any-
        // forms fail. The loop only overturns it, on the first node that decides.
        ok = t.match_all;
        for (TSNode n : ns) {
          const std::string_view text = node_text(n, source);
          const bool hit = t.kind == TextPredicate::Kind::EqString ? text == t.text : t.regex.search(text);
          if (t.match_all && hit != t.positive) {
            ok = false;
            break;
          }
          if (!t.match_all && hit == t.positive) {
            ok = true;
            break;
          }
        }
        break;
      }
      case TextPredicate::Kind::AnyOf: {
        for (TSNode n : nodes(t.capture)) {
          const std::string_view text = node_text(n, source);
          bool found = false;
          for (const std::string& v : t.values) found = found || v == text;
          // Every node must agree: any-of? fails at the first text outside the list, not-any-of?
          // at the first inside it. A capture without nodes passes both.
          if (found != t.positive) {
            ok = false;
            break;
          }
        }
        break;
      }
    }
    if (!ok) return false;
  }
  return true;
}

}  // namespace highlight
