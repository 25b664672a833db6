/*
 * Turns Fluent source text into messages and formats them with arguments. parse() normalizes the
 * text and runs a recursive descent Parser over it, in which pattern() and placeable() call each
 * other because a variant's value is again a pattern. An error inside a message is thrown as a
 * Failure and caught per entry in run(), so one broken message doesn't stop the rest. Bundle
 * stores messages by id, and format() walks the pattern tree, appending to a single output string.
 * The Scope passed along that walk carries the arguments, the error list and the chain of open
 * messages.
 */
#include "i18n/fluent.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace i18n::fluent {

namespace {

constexpr std::string_view FSI = "\u2068";
constexpr std::string_view PDI = "\u2069";
// Placeables nested deeper than this (through message references) stop
// being formatted.
constexpr int MAX_DEPTH = 64;

// Carries a parse error from nested parsing up to run(), which turns pos into a line number.
struct Failure {
  std::size_t pos;
  std::string message;
};

// Plain ASCII comparisons, so the result doesn't depend on the C locale and the bytes of non-ASCII
// characters don't count as letters.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_id_char(char c) { return is_alpha(c) || is_digit(c) || c == '_' || c == '-'; }

// Reads the source with one cursor, pos_. Methods that look ahead save it and put it back. src_ is
// only a view, so the text must outlive the parser.
class Parser {
 public:
  explicit Parser(std::string_view src) : src_(src) {}

  Resource run() {
    Resource res;
    std::string comment;
    while (pos_ < src_.size()) {
      char c = src_[pos_];
      if (c == '\n') {
        // A blank line parts a comment from what follows.
        comment.clear();
        ++pos_;
      } else if (c == '#') {
        std::size_t start = pos_;
        int level = 0;
        while (pos_ < src_.size() && src_[pos_] == '#' && level < 3) ++pos_, ++level;
        // A fourth "#" in a row ends up here as an error, while a bare "#" at the line end is an
        // empty comment.
        if (pos_ < src_.size() && src_[pos_] != ' ' && src_[pos_] != '\n') {
          res.errors.push_back({line_of(start), "a comment needs a space after its \"#\""});
          skip_junk();
          comment.clear();
          continue;
        }
        if (pos_ < src_.size() && src_[pos_] == ' ') ++pos_;
        std::size_t end = src_.find('\n', pos_);
        if (end == std::string_view::npos) end = src_.size();
        std::string text(src_.substr(pos_, end - pos_));
        pos_ = end < src_.size() ? end + 1 : end;
        // Only single "#" comments attach to a message. Consecutive ones are joined with a line
        // break, and a "##" or "###" line discards what was collected.
        if (level == 1) {
          if (!comment.empty()) comment += '\n';
          comment += text;
        } else {
          comment.clear();
        }
      } else if (is_alpha(c)) {
        std::size_t start = pos_;
        try {
          Message m = message();
          m.comment = std::move(comment);
          res.messages.push_back(std::move(m));
        } catch (const Failure& f) {
          res.errors.push_back({line_of(f.pos), f.message});
          // Skipping restarts at the entry's first line, not at the failure, because parsing may
          // have run into later lines. With "a = { $x" followed by "b = y", the error is found at
          // "b", yet b is still read as a message.
          pos_ = start;
          skip_junk();
        }
        // A moved-from string has unspecified content, so it is cleared before reuse.
        comment.clear();
      } else {
        res.errors.push_back({line_of(pos_), c == '-' ? "terms are not supported" : "expected a message or a comment"});
        ++pos_;
        skip_junk();
        comment.clear();
      }
    }
    return res;
  }

 private:
  [[noreturn]] void fail(std::string message) const { throw Failure{pos_, std::move(message)}; }

  std::size_t line_of(std::size_t pos) const {
    return 1 + static_cast<std::size_t>(std::count(src_.begin(), src_.begin() + static_cast<long>(std::min(pos, src_.size())), '\n'));
  }

  // Gives a NUL past the end, so callers can compare without a bounds check. at_end() is what
  // tells the real end from a NUL in the source.
  char peek(std::size_t ahead = 0) const { return pos_ + ahead < src_.size() ? src_[pos_ + ahead] : '\0'; }
  bool at_end() const { return pos_ >= src_.size(); }

  // Past the rest of the line and every following line that cannot start an
  // entry.
  void skip_junk() {
    while (!at_end()) {
      std::size_t nl = src_.find('\n', pos_);
      if (nl == std::string_view::npos) {
        pos_ = src_.size();
        return;
      }
      pos_ = nl + 1;
      char c = peek();
      // Blank lines, indented lines and a closing "}" are skipped as the rest of the entry. A "-"
      // stops the skipping so that run() reports that line on its own.
      if (is_alpha(c) || c == '#' || c == '-') return;
    }
  }

  void skip_blank_inline() {
    while (peek() == ' ') ++pos_;
  }
  void skip_blank() {
    while (peek() == ' ' || peek() == '\n') ++pos_;
  }

  std::string identifier() {
    if (!is_alpha(peek())) fail("expected an identifier");
    std::size_t start = pos_;
    while (is_id_char(peek())) ++pos_;
    return std::string(src_.substr(start, pos_ - start));
  }

  Message message() {
    Message m;
    m.id = identifier();
    skip_blank_inline();
    if (peek() != '=') fail("expected \"=\" after the message id");
    ++pos_;
    skip_blank_inline();
    Pattern p = pattern();
    if (!at_end() && peek() != '\n') fail("unexpected \"" + std::string(1, peek()) + "\"");
    // An attribute on the next line is not supported.
    std::size_t save = pos_;
    if (peek() == '\n') {
      ++pos_;
      skip_blank();
      if (peek() == '.') fail("attributes are not supported");
      // This was only a look ahead; the cursor returns to the line end, where run() is to go on.
      pos_ = save;
    }
    // A message needs a value, whereas placeable() accepts an empty pattern for a variant.
    if (p.empty()) fail("the message \"" + m.id + "\" has no value");
    if (!at_end()) ++pos_;  // the line end
    m.value = std::move(p);
    return m;
  }

  // One piece of a pattern before it is dedented.
  struct Raw {
    enum Kind { Text, Indent, Place } kind;
    std::string text;
    std::size_t newlines = 0;  // Indent: the line breaks before the indented line
    std::size_t indent = 0;    // Indent: its spaces
    Placeable placeable;
  };

  // A pattern from here to the end of its last line (not consuming that line
  // end): the inline part and every indented continuation line.
  Pattern pattern() {
    std::vector<Raw> raw;
    while (true) {
      // The rest of the current line.
      while (!at_end() && peek() != '\n') {
        char c = peek();
        if (c == '{') {
          // A placeable may span several lines; their indentation is handled inside it and doesn't
          // count towards this pattern's.
          raw.push_back(Raw{Raw::Place, {}, 0, 0, placeable()});
        } else if (c == '}') {
          fail("a \"}\" without its \"{\"");
        } else {
          std::size_t start = pos_;
          while (!at_end() && peek() != '\n' && peek() != '{' && peek() != '}') ++pos_;
          raw.push_back(Raw{Raw::Text, std::string(src_.substr(start, pos_ - start)), 0, 0, {}});
        }
      }
      if (at_end()) break;
      // Is the next non-blank line a continuation?
      std::size_t save = pos_;
      std::size_t newlines = 0;
      std::size_t indent = 0;
      while (peek() == '\n') {
        ++pos_;
        ++newlines;
        indent = 0;
        while (peek() == ' ') ++pos_, ++indent;
      }
      char c = peek();
      // These characters open a variant, an attribute or the closing brace, so an indented line
      // that starts with one is not text. The cursor goes back to the line end before it, which is
      // where callers expect it.
      if (indent == 0 || at_end() || c == '[' || c == '*' || c == '.' || c == '}') {
        pos_ = save;
        break;
      }
      raw.push_back(Raw{Raw::Indent, {}, newlines, indent, {}});
    }
    return dedent(raw);
  }

  // Removes the smallest indent from all continuation lines. For a value on two lines indented by
  // 4 and 6, "one" and "two", common is 4: the first line gets no line break and no spaces, the
  // second a line break and 2 spaces, giving "one", LF, "  two". Without continuation lines common
  // stays at npos and is not used.
  static Pattern dedent(const std::vector<Raw>& raw) {
    std::size_t common = std::string::npos;
    for (const auto& r : raw)
      if (r.kind == Raw::Indent) common = std::min(common, r.indent);
    Pattern out;
    std::string text;
    bool started = false;
    for (const auto& r : raw) {
      switch (r.kind) {
        case Raw::Text:
          text += r.text;
          started = true;
          break;
        case Raw::Indent:
          // A block pattern starts at its first line: no line break before it.
          if (started) text.append(r.newlines, '\n');
          text.append(r.indent - common, ' ');
          started = true;
          break;
        case Raw::Place:
          // Text gathered so far has to go out before the placeable to keep the order of the
          // pieces.
          if (!text.empty()) out.emplace_back(std::move(text));
          text.clear();
          out.emplace_back(r.placeable);
          started = true;
          break;
      }
    }
    // The pattern's trailing blanks and line breaks are not part of it.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
    if (!text.empty()) out.emplace_back(std::move(text));
    return out;
  }

  Placeable placeable() {
    ++pos_;  // "{"
    skip_blank();
    auto e = std::make_shared<Expression>(inline_expression());
    skip_blank();
    if (peek() == '-' && peek(1) == '>') {
      pos_ += 2;
      // resolve_selector() looks the selector up by name among the arguments, so it has to be a
      // variable.
      if (e->kind != Expression::Variable) fail("only a variable can be a selector");
      auto select = std::make_shared<Expression>();
      select->kind = Expression::Select;
      select->selector = e;
      skip_blank_inline();
      if (peek() != '\n') fail("the variants of a selector start on the next line");
      int defaults = 0;
      // A variant's pattern() stops before a line that opens with "[", "*" or "}", which brings
      // the loop back here. The closing brace therefore needs a line of its own: on the variant's
      // line, pattern() would fail on it.
      while (true) {
        skip_blank();
        bool is_default = peek() == '*';
        if (is_default) ++pos_;
        if (peek() != '[') {
          if (is_default) fail("expected \"[\" after \"*\"");
          break;
        }
        ++pos_;
        skip_blank();
        Variant v;
        v.is_default = is_default;
        v.key = variant_key();
        skip_blank();
        if (peek() != ']') fail("expected \"]\" after the variant key");
        ++pos_;
        skip_blank_inline();
        v.value = pattern();
        defaults += is_default;
        select->variants.push_back(std::move(v));
      }
      if (select->variants.empty()) fail("a selector needs variants");
      // format_expression() relies on this: when no key matches it takes the default, which has to
      // exist.
      if (defaults != 1) fail("a selector needs exactly one default variant");
      e = select;
      skip_blank();
    }
    if (peek() != '}') fail("expected \"}\"");
    ++pos_;
    return Placeable{e};
  }

  VariantKey variant_key() {
    VariantKey k;
    // Takes an optional minus and a fraction, as in -1.5. A dot with no digit after it is not
    // consumed, so "1." fails at the check for "]".
    if (is_digit(peek()) || (peek() == '-' && is_digit(peek(1)))) {
      std::size_t start = pos_;
      if (peek() == '-') ++pos_;
      while (is_digit(peek())) ++pos_;
      if (peek() == '.' && is_digit(peek(1))) {
        ++pos_;
        while (is_digit(peek())) ++pos_;
      }
      k.numeric = true;
      k.number = std::stod(std::string(src_.substr(start, pos_ - start)));
      return k;
    }
    k.name = identifier();
    return k;
  }

  Expression inline_expression() {
    Expression e;
    char c = peek();
    if (c == '$') {
      ++pos_;
      e.kind = Expression::Variable;
      e.name = identifier();
      return e;
    }
    if (is_alpha(c)) {
      e.kind = Expression::MessageReference;
      e.name = identifier();
      if (peek() == '.') fail("attributes are not supported");
      if (peek() == '(') fail("functions are not supported");
      return e;
    }
    if (c == '-') fail("terms are not supported");
    if (c == '"' || is_digit(c)) fail("literals are not supported");
    if (c == '{') fail("nested placeables are not supported");
    // fail() doesn't return, so no return statement has to follow.
    fail("expected a variable or a message reference");
  }

  std::string_view src_;
  std::size_t pos_ = 0;
};

}  // namespace

Resource parse(std::string_view source) {
  // Line ends are LF; a CR before one is dropped.
  std::string text;
  text.reserve(source.size());
  // A CR without an LF after it stays in the text.
  for (std::size_t i = 0; i < source.size(); ++i)
    if (!(source[i] == '\r' && i + 1 < source.size() && source[i + 1] == '\n')) text += source[i];
  // A leading byte order mark is not a letter, so run() would otherwise report the first line as
  // an error and lose its message.
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  // The parser views text, which lives until run() returns; the resource holds its own copies of
  // the strings.
  return Parser(text).run();
}

// -1 counts as "one" just like 1; 0, 1.5 and 2 are "other".
std::string_view english_plural_category(double n) { return (n == 1 || n == -1) ? "one" : "other"; }

std::string format_number(double n) {
  // The cast is defined only for a finite value within range, hence the checks before it; whole
  // doubles below 1e15 are exact. 3.0 is written as 3 here, while 2.5 takes the branch below.
  if (std::isfinite(n) && n == std::floor(n) && std::fabs(n) < 1e15) return fmt::format("{}", static_cast<long long>(n));
  return fmt::format("{}", n);
}

// emplace() leaves an existing entry alone, so an id repeated within one resource is refused as
// well.
std::vector<std::string> Bundle::add_resource(const Resource& resource) {
  std::vector<std::string> refused;
  for (const auto& m : resource.messages)
    if (!messages_.emplace(m.id, m).second) refused.push_back(m.id);
  return refused;
}

bool Bundle::has_message(std::string_view id) const { return messages_.find(id) != messages_.end(); }

// The pointer stays valid across later add_resource() calls, since std::map doesn't move its nodes
// when it grows. format_expression() compares these pointers to recognize a message.
const Message* Bundle::message(std::string_view id) const {
  auto it = messages_.find(id);
  return it == messages_.end() ? nullptr : &it->second;
}

// The state of one format() call, handed down by reference. stack is the chain of messages being
// formatted right now, outermost first; errors may be null, in which case problems are dropped.
struct Bundle::Scope {
  const Args& args;
  std::vector<std::string>* errors;
  std::vector<const Message*> stack;

  void error(std::string e) const {
    if (errors) errors->push_back(std::move(e));
  }
  const ArgValue* arg(std::string_view name) const {
    // The last of several arguments with one name wins.
    for (auto it = args.rbegin(); it != args.rend(); ++it)
      if (it->name == name) return &it->value;
    return nullptr;
  }
};

std::optional<std::string> Bundle::format(std::string_view id, const Args& args,
                                          std::vector<std::string>* errors) const {
  const Message* m = message(id);
  if (!m || !m->value) return std::nullopt;
  Scope scope{args, errors, {m}};
  std::string out;
  format_pattern(*m->value, scope, out);
  return out;
}

void Bundle::format_pattern(const Pattern& pattern, Scope& scope, std::string& out) const {
  // With "{ $n } files" and 2, the marks surround the 2; a pattern that is only "{ $n }" gets
  // none.
  bool isolate = use_isolating_ && pattern.size() > 1;
  for (const auto& el : pattern) {
    if (const auto* text = std::get_if<std::string>(&el)) {
      out += transform_ ? transform_(*text) : *text;
      continue;
    }
    const Expression& e = *std::get<Placeable>(el).expression;
    // A select is not wrapped as a whole: its chosen variant comes through this method again and
    // is isolated by its own element count.
    bool wrap = isolate && e.kind != Expression::Select;
    if (wrap) out += FSI;
    format_expression(e, scope, out);
    if (wrap) out += PDI;
  }
}

void Bundle::format_expression(const Expression& e, Scope& scope, std::string& out) const {
  switch (e.kind) {
    case Expression::Variable: {
      const ArgValue* v = scope.arg(e.name);
      if (!v) {
        scope.error("unknown variable: $" + e.name);
        out += "{$" + e.name + "}";
      } else if (const auto* s = std::get_if<std::string>(v)) {
        out += *s;
      } else {
        out += format_number(std::get<double>(*v));
      }
      return;
    }
    case Expression::MessageReference: {
      const Message* m = message(e.name);
      if (!m || !m->value) {
        scope.error("unknown message: " + e.name);
        out += "{" + e.name + "}";
        return;
      }
      // Looks for the message among those still open. The depth limit also bounds long chains that
      // contain no cycle.
      if (std::find(scope.stack.begin(), scope.stack.end(), m) != scope.stack.end() ||
          scope.stack.size() >= static_cast<std::size_t>(MAX_DEPTH)) {
        scope.error("cyclic reference: " + e.name);
        out += "{???}";
        return;
      }
      scope.stack.push_back(m);
      format_pattern(*m->value, scope, out);
      // Popped so that a message can be used twice side by side, as in "{ a } { a }", without
      // counting as a cycle.
      scope.stack.pop_back();
      return;
    }
    case Expression::Select: {
      auto selector = resolve_selector(*e.selector, scope);
      const Variant* chosen = nullptr;
      for (const auto& v : e.variants) {
        bool match = false;
        if (const auto* n = std::get_if<double>(&selector)) {
          // A numeric key is compared by value and an identifier key by plural category, so 2
          // matches [2] and [other] but not [few].
          match = v.key.numeric ? v.key.number == *n : v.key.name == english_plural_category(*n);
        } else if (const auto* s = std::get_if<std::string>(&selector)) {
          // Text doesn't match a numeric key: the argument "1" doesn't select [1].
          match = !v.key.numeric && v.key.name == *s;
        }
        if (match) {
          chosen = &v;
          break;
        }
      }
      if (!chosen)
        for (const auto& v : e.variants)
          if (v.is_default) chosen = &v;
      format_pattern(chosen->value, scope, out);
      return;
    }
  }
}

// A missing argument is recorded as an error and becomes monostate, which matches no key and so
// leads to the default variant.
std::variant<std::monostate, std::string, double> Bundle::resolve_selector(const Expression& e, Scope& scope) const {
  const ArgValue* v = scope.arg(e.name);
  if (!v) {
    scope.error("unknown variable: $" + e.name);
    return std::monostate{};
  }
  if (const auto* s = std::get_if<std::string>(v)) return *s;
  return std::get<double>(*v);
}

}  // namespace i18n::fluent
