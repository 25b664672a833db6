/*
 * Turns one line of text into a BatchComment with a small, strict JSON reader. parse_batch_line
 * checks that the bytes are UTF-8, then walks the top-level object or array itself, using a Reader
 * as its cursor. A field's value is read by parse_value into a Value and handed to store_field,
 * which checks the type and fills the matching member. Fields are known by their index in FIELDS.
 * A step that fails records a message and a column in the Reader and returns false, and
 * parse_batch_line turns that record into the returned error.
 */
#include "cli/batch_line.h"

#include <array>
#include <limits>

#include <fmt/format.h>

#include "base/utf8.h"

namespace cli {

namespace {

// The order is a contract: an index here is also the case number in store_field, the slot in
// `seen` and the position in an array line, so 4 means `body` in all of them. Moving a name means
// changing store_field and the required indexes with it.
constexpr std::array<std::string_view, 9> FIELDS = {"file", "line", "end_line", "side", "body",
                                                    "kind", "severity", "suggest", "author"};

struct Failure {
  std::string message;
  std::size_t column;  // 1-based
};

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  std::optional<Failure> error;

  bool at_end() const { return pos_ >= s_.size(); }
  void skip_ws() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }
  // The end of the text reads as '\0', which matches no JSON token, so callers compare without a
  // bounds check and use at_end() to choose the message.
  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  std::size_t column() const { return pos_ == 0 ? 1 : pos_; }  // the last consumed character
  // Points at the character not yet consumed, for errors about an unexpected one. For `{x` the
  // cursor stands at 1 after the brace, so the bad key is reported at column 2.
  std::size_t next_column() const { return pos_ + 1; }

  bool fail_here(std::string message, std::size_t col) {
    // The first error wins. The false result lets a parsing step record its error and fail in one
    // return statement.
    if (!error) error = Failure{std::move(message), col};
    return false;
  }

  bool expect(char c, const char* what) {
    skip_ws();
    if (peek() != c) return fail_here(at_end() ? "EOF while parsing " + std::string(what) : fmt::format("expected `{}`", c), next_column());
    ++pos_;
    return true;
  }

  // Steps over the opening quote unchecked, so callers test for it first. Decoded text is appended
  // to `out`, which should arrive empty and may hold part of the string after a failure.
  bool parse_string(std::string& out) {
    // At the opening quote.
    ++pos_;
    while (true) {
      if (at_end()) return fail_here("EOF while parsing a string", column());
      char c = s_[pos_++];
      if (c == '"') return true;
      // The cast matters where char is signed: bytes of 0x80 and above would be negative there,
      // and non-ASCII text would be refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return fail_here("control character (\\u0000-\\u001F) found while parsing a string", column());
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (at_end()) return fail_here("EOF while parsing a string", column());
      char e = s_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (pos_ + 1 < s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') {
              pos_ += 2;
              std::uint32_t lo = 0;
              if (!hex4(lo)) return false;
              if (lo < 0xDC00 || lo > 0xDFFF) return fail_here("lone leading surrogate in hex escape", column());
              // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
              // 0x1F600.
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            } else {
              return fail_here("lone leading surrogate in hex escape", column());
            }
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return fail_here("lone trailing surrogate in hex escape", column());
          }
          utf8::append(out, static_cast<char32_t>(cp));
          break;
        }
        default:
          return fail_here("invalid escape", column());
      }
    }
  }

  // Shifts four digits into `cp`, which must start at 0: `00e9` gives 0xE9.
  bool hex4(std::uint32_t& cp) {
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return fail_here("EOF while parsing a string", column());
      char h = s_[pos_++];
      cp <<= 4;
      if (h >= '0' && h <= '9') cp |= h - '0';
      else if (h >= 'a' && h <= 'f') cp |= h - 'a' + 10;
      else if (h >= 'A' && h <= 'F') cp |= h - 'A' + 10;
      else return fail_here("invalid escape", column());
    }
    return true;
  }

  // A value of any kind, skipped; its description for type errors.
  struct Value {
    enum Kind { Null, Bool, Int, Float, String, Array, Object } kind = Null;
    // Also the exact spelling of a number, which describe() quotes in messages.
    std::string text;         // String
    bool negative = false;    // Int
    std::uint64_t number = 0; // Int magnitude
    bool overflow = false;
    bool flag = false;
  };

  // Nested contents are checked for syntax and dropped, so an array or object yields just its
  // kind. On success the cursor stands right after the value, which the error columns in
  // store_field rely on.
  bool parse_value(Value& v, int depth = 0) {
    skip_ws();
    if (at_end()) return fail_here("EOF while parsing a value", column());
    // Bounds the recursion, so that a long run of `[` cannot exhaust the stack. The outermost
    // value has depth 0, and depth 65 is the first refused.
    if (depth > 64) return fail_here("recursion limit exceeded", next_column());
    char c = peek();
    if (c == '"') {
      v.kind = Value::String;
      return parse_string(v.text);
    }
    if (c == '{' || c == '[') {
      v.kind = c == '{' ? Value::Object : Value::Array;
      char close = c == '{' ? '}' : ']';
      ++pos_;
      skip_ws();
      // The empty container is settled here, so the loop can demand an element after every comma:
      // `[1,]` fails with "expected value".
      if (peek() == close) {
        ++pos_;
        return true;
      }
      while (true) {
        if (c == '{') {
          skip_ws();
          if (peek() != '"') return fail_here(at_end() ? "EOF while parsing an object" : "key must be a string", next_column());
          std::string key;
          if (!parse_string(key)) return false;
          if (!expect(':', "an object")) return false;
        }
        Value inner;
        if (!parse_value(inner, depth + 1)) return false;
        skip_ws();
        if (peek() == ',') {
          ++pos_;
          continue;
        }
        if (peek() == close) {
          ++pos_;
          return true;
        }
        return fail_here(at_end() ? (c == '{' ? "EOF while parsing an object" : "EOF while parsing a list")
                                  : (c == '{' ? "expected `,` or `}`" : "expected `,` or `]`"),
                         at_end() ? column() : next_column());
      }
    }
    if (c == '-' || (c >= '0' && c <= '9')) return parse_number(v);
    for (auto [word, kind, flag] : {std::tuple{"null", Value::Null, false}, std::tuple{"true", Value::Bool, true},
                                    std::tuple{"false", Value::Bool, false}}) {
      std::string_view w(word);
      // substr stops at the end of the text, so a cut-off `tru` just compares unequal. What
      // follows the word is the caller's concern: `nullx` fails there, at the `x`.
      if (s_.substr(pos_, w.size()) == w) {
        pos_ += w.size();
        v.kind = kind;
        v.flag = flag;
        return true;
      }
    }
    return fail_here("expected value", next_column());
  }

  bool parse_number(Value& v) {
    std::size_t start = pos_;
    if (peek() == '-') {
      v.negative = true;
      ++pos_;
    }
    if (!(peek() >= '0' && peek() <= '9')) return fail_here("invalid number", next_column());
    std::uint64_t n = 0;
    bool leading_zero = peek() == '0';
    while (peek() >= '0' && peek() <= '9') {
      unsigned d = peek() - '0';
      // Tested before multiplying: n * 10 + d passes the maximum exactly when n is above (max - d)
      // / 10. The loop still runs on to consume the remaining digits, but the wrapped `number` is
      // then meaningless.
      if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) v.overflow = true;
      n = n * 10 + d;
      ++pos_;
      // JSON allows no digits after a leading zero. `01` ends here as 0, and the caller rejects
      // the `1`.
      if (leading_zero) break;
    }
    v.kind = Value::Int;
    v.number = n;
    if (peek() == '.' || peek() == 'e' || peek() == 'E') {
      v.kind = Value::Float;
      if (peek() == '.') {
        ++pos_;
        if (!(peek() >= '0' && peek() <= '9')) return fail_here("invalid number", next_column());
        while (peek() >= '0' && peek() <= '9') ++pos_;
      }
      if (peek() == 'e' || peek() == 'E') {
        ++pos_;
        if (peek() == '+' || peek() == '-') ++pos_;
        if (!(peek() >= '0' && peek() <= '9')) return fail_here("invalid number", next_column());
        while (peek() >= '0' && peek() <= '9') ++pos_;
      }
    }
    v.text = std::string(s_.substr(start, pos_ - start));
    // An integer too large for 64 bits is treated as floating point, so the wrapped magnitude is
    // never taken for a line number.
    if (v.overflow) v.kind = Value::Float;
    return true;
  }

  // Counts consumed bytes, so columns are byte positions: a two-byte character advances them by
  // two.
  std::size_t pos_ = 0;

 private:
  std::string_view s_;
};

std::string describe(const Reader::Value& v) {
  switch (v.kind) {
    case Reader::Value::Null: return "null";
    case Reader::Value::Bool: return fmt::format("boolean `{}`", v.flag ? "true" : "false");
    case Reader::Value::Int: return fmt::format("integer `{}`", v.text);
    case Reader::Value::Float: return fmt::format("floating point `{}`", v.text);
    case Reader::Value::String: return fmt::format("string \"{}\"", v.text);
    case Reader::Value::Array: return "sequence";
    case Reader::Value::Object: return "map";
  }
  return "value";
}

// Stores one field's value; false (with the error set) when its type is wrong.
bool store_field(Reader& r, BatchComment& out, std::size_t field, const Reader::Value& v) {
  // The column is the value's last character, provided the caller has not yet skipped whitespace
  // after it.
  auto type_error = [&](const char* expected) {
    return r.fail_here(fmt::format("invalid type: {}, expected {}", describe(v), expected), r.column());
  };
  auto optional_string = [&](std::optional<std::string>& slot) {
    // An explicit null leaves the slot empty, the same as leaving the field out.
    if (v.kind == Reader::Value::Null) return true;
    if (v.kind != Reader::Value::String) return type_error("a string");
    slot = v.text;
    return true;
  };
  auto u32 = [&](std::uint32_t& slot) {
    if (v.kind != Reader::Value::Int) return type_error("u32");
    // `-0` passes because its magnitude is 0.
    if ((v.negative && v.number != 0) || v.number > std::numeric_limits<std::uint32_t>::max())
      return r.fail_here(fmt::format("invalid value: integer `{}`, expected u32", v.text), r.column());
    slot = static_cast<std::uint32_t>(v.number);
    return true;
  };
  switch (field) {
    case 0:
      if (v.kind != Reader::Value::String) return type_error("a string");
      out.file = v.text;
      return true;
    case 1: return u32(out.line);
    case 2: {
      if (v.kind == Reader::Value::Null) return true;
      // The lambda needs a plain integer, so end_line is set only once the number has been
      // accepted.
      std::uint32_t n = 0;
      if (!u32(n)) return false;
      out.end_line = n;
      return true;
    }
    case 3: return optional_string(out.side);
    case 4:
      if (v.kind != Reader::Value::String) return type_error("a string");
      out.body = v.text;
      return true;
    case 5: return optional_string(out.kind);
    case 6: return optional_string(out.severity);
    case 7: return optional_string(out.suggest);
    case 8: return optional_string(out.author);
  }
  // Sets no error, so callers must keep `field` below FIELDS.size().
  return false;
}

}  // namespace

Result<BatchComment> parse_batch_line(std::string_view text) {
  // Text only: bytes that are not UTF-8 are refused, never stored replaced.
  if (!utf8::valid(text))
    return fail(fmt::format("invalid UTF-8 at line 1 column {}", utf8::valid_prefix(text) + 1));
  Reader r(text);
  BatchComment out;
  // Call only after an error has been recorded, since it is dereferenced here.
  auto failed = [&]() -> Result<BatchComment> {
    return fail(fmt::format("{} at line 1 column {}", r.error->message, r.error->column));
  };
  r.skip_ws();
  if (r.at_end()) {
    r.fail_here("EOF while parsing a value", r.column());
    return failed();
  }
  char c = r.peek();
  if (c == '{') {
    ++r.pos_;
    bool seen[9] = {};
    r.skip_ws();
    bool empty = r.peek() == '}';
    if (empty) ++r.pos_;
    while (!empty) {
      r.skip_ws();
      if (r.peek() != '"') {
        r.fail_here(r.at_end() ? "EOF while parsing an object" : "key must be a string", r.next_column());
        return failed();
      }
      std::string key;
      if (!r.parse_string(key)) return failed();
      std::size_t field = FIELDS.size();
      for (std::size_t i = 0; i < FIELDS.size(); ++i)
        if (key == FIELDS[i]) field = i;
      // A second spelling of the same field, so a line with both `suggest` and `suggestion` is
      // refused as a duplicate.
      if (key == "suggestion") field = 7;
      if (field == FIELDS.size()) {
        r.fail_here(fmt::format("unknown field `{}`, expected one of `file`, `line`, `end_line`, `side`, `body`, "
                                "`kind`, `severity`, `suggest`, `suggestion`, `author`",
                                key),
                    r.column());
        return failed();
      }
      if (seen[field]) {
        r.fail_here(fmt::format("duplicate field `{}`", FIELDS[field]), r.column());
        return failed();
      }
      seen[field] = true;
      if (!r.expect(':', "an object")) return failed();
      Reader::Value v;
      if (!r.parse_value(v)) return failed();
      if (!store_field(r, out, field, v)) return failed();
      r.skip_ws();
      if (r.peek() == ',') {
        ++r.pos_;
        continue;
      }
      if (r.peek() == '}') {
        ++r.pos_;
        break;
      }
      r.fail_here(r.at_end() ? "EOF while parsing an object" : "expected `,` or `}`",
                  r.at_end() ? r.column() : r.next_column());
      return failed();
    }
    // Indexes of `file`, `line` and `body`. The first one absent is named, so `{}` reports `file`
    // at column 2.
    for (std::size_t required : {0, 1, 4})
      if (!seen[required]) {
        r.fail_here(fmt::format("missing field `{}`", FIELDS[required]), r.column());
        return failed();
      }
  } else if (c == '[') {
    ++r.pos_;
    std::size_t count = 0;
    r.skip_ws();
    bool empty = r.peek() == ']';
    if (empty) ++r.pos_;
    while (!empty) {
      Reader::Value v;
      if (!r.parse_value(v)) return failed();
      // Checked after the tenth value is parsed, so a malformed one reports its own syntax error
      // first.
      if (count >= FIELDS.size()) {
        r.fail_here("trailing characters", r.column());
        return failed();
      }
      if (!store_field(r, out, count, v)) return failed();
      ++count;
      r.skip_ws();
      if (r.peek() == ',') {
        ++r.pos_;
        continue;
      }
      if (r.peek() == ']') {
        ++r.pos_;
        break;
      }
      r.fail_here(r.at_end() ? "EOF while parsing a list" : "expected `,` or `]`",
                  r.at_end() ? r.column() : r.next_column());
      return failed();
    }
    // `body` is the fifth position, so five values are the least: `["a",2,null,null,"b"]` is
    // accepted with end_line and side empty.
    if (count < 5) {
      r.fail_here(fmt::format("invalid length {}, expected struct BatchComment with 9 elements", count), r.column());
      return failed();
    }
  } else {
    // Any other value is parsed first, so that the message can describe it or give its syntax
    // error.
    Reader::Value v;
    if (!r.parse_value(v)) return failed();
    r.fail_here(fmt::format("invalid type: {}, expected struct BatchComment", describe(v)), r.column());
    return failed();
  }
  r.skip_ws();
  if (!r.at_end()) {
    r.fail_here("trailing characters", r.next_column());
    return failed();
  }
  return out;
}

}  // namespace cli
