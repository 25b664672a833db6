#pragma once
// A small Fluent runtime: the part of the Fluent syntax and formatting rules
// that the app's catalogue uses.
//
// Syntax: comments ("#", "##", "###"), messages ("id = value", values on one
// or several indented lines), placeables with variables ("{ $count }"),
// message references ("{ month-short }") and select expressions on a
// variable or a message, whose variant keys are identifiers or numbers, the
// default variant marked with "*". No terms, attributes or functions: an
// entry that uses them is reported as an error and left out.
//
// Formatting: a number argument is written as plain decimal digits; a number
// selector matches a numeric key of equal value, else the key of its English
// plural category ("one" for 1, "other" otherwise); a text selector matches
// an identifier key equal to it; otherwise the default variant is taken. A
// missing argument is written as "{$name}", a missing message as "{id}".

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "i18n/i18n.h"

namespace i18n::fluent {

struct Expression;

struct Placeable {
  std::shared_ptr<const Expression> expression;
};

// A literal text piece or a placeable.
using PatternElement = std::variant<std::string, Placeable>;
using Pattern = std::vector<PatternElement>;

struct VariantKey {
  bool numeric = false;
  std::string name;   // an identifier key
  double number = 0;  // a numeric key
};

struct Variant {
  VariantKey key;
  Pattern value;
  bool is_default = false;
};

struct Expression {
  enum Kind { Variable, MessageReference, Select };
  Kind kind = Variable;
  std::string name;  // the variable (without "$") or the message id
  std::shared_ptr<const Expression> selector;  // Select only
  std::vector<Variant> variants;               // Select only
};

struct Message {
  std::string id;
  std::optional<Pattern> value;
  std::string comment;  // the "#" comment right above it, without the "# "
};

struct ParseError {
  std::size_t line = 0;  // 1-based
  std::string message;
};

struct Resource {
  std::vector<Message> messages;
  std::vector<ParseError> errors;  // one per entry left out
};

// Parses a Fluent source. Broken entries are skipped up to the next line that
// can start an entry, and reported.
Resource parse(std::string_view source);

// The plural category of a number in English: "one" or "other".
std::string_view english_plural_category(double n);

// A number as the catalogue writes it: plain decimal digits, no grouping.
std::string format_number(double n);

class Bundle {
 public:
  explicit Bundle(std::string locale) : locale_(std::move(locale)) {}

  const std::string& locale() const { return locale_; }

  // Adds the resource's messages. An id the bundle already has keeps its first
  // message; the ids so refused are returned.
  std::vector<std::string> add_resource(const Resource& resource);

  bool has_message(std::string_view id) const;
  const Message* message(std::string_view id) const;

  // The message's value formatted with the arguments; nothing when the
  // bundle has no message with a value under the id. Problems met while
  // formatting (a missing argument or message, a cycle) go to `errors`.
  std::optional<std::string> format(std::string_view id, const Args& args,
                                    std::vector<std::string>* errors = nullptr) const;

  // Unicode isolation marks (U+2068 ... U+2069) around inserted values in
  // patterns of more than one element. On by default.
  void set_use_isolating(bool on) { use_isolating_ = on; }
  // A function applied to every literal text piece of a pattern (never to
  // argument values).
  void set_transform(std::function<std::string(std::string_view)> transform) { transform_ = std::move(transform); }

 private:
  struct Scope;
  void format_pattern(const Pattern& pattern, Scope& scope, std::string& out) const;
  void format_expression(const Expression& e, Scope& scope, std::string& out) const;
  std::variant<std::monostate, std::string, double> resolve_selector(const Expression& e, Scope& scope) const;

  std::string locale_;
  std::map<std::string, Message, std::less<>> messages_;
  bool use_isolating_ = true;
  std::function<std::string(std::string_view)> transform_;
};

}  // namespace i18n::fluent
