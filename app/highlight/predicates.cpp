#include "highlight/predicates.h"

#include <fmt/format.h>

#include "highlight/regex.h"

namespace highlight {

namespace {

bool is_ascii_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The POSIX class of a Lua class letter (either case), or empty.
std::string_view class_name(char c) {
  switch (c | 0x20) {
    case 'a': return "alpha";
    case 'c': return "cntrl";
    case 'd': return "digit";
    case 'g': return "graph";
    case 'l': return "lower";
    case 'p': return "punct";
    case 's': return "space";
    case 'u': return "upper";
    case 'w': return "alnum";
    case 'x': return "xdigit";
    default: return {};
  }
}

// A byte as an expression escape that means the same inside and outside a set.
std::string hex_escape(unsigned char c) { return fmt::format("\\x{{{:x}}}", c); }

class Translator {
 public:
  explicit Translator(std::string_view p) : p_(p) {}

  std::optional<std::string> run() {
    bool can_quantify = false;  // the last item is one that a repetition applies to
    while (i_ < p_.size()) {
      const unsigned char c = static_cast<unsigned char>(p_[i_]);
      if (c == '^' && i_ == 0) {
        out_ += '^';
        ++i_;
        continue;
      }
      if (c == '%') {
        if (i_ + 1 >= p_.size()) {  // a lone '%' at the end is dropped
          ++i_;
          continue;
        }
        const char e = p_[i_ + 1];
        if (e == 'b') {
          if (i_ + 3 >= p_.size()) return std::nullopt;
          if (!balanced(p_[i_ + 2], p_[i_ + 3])) return std::nullopt;
          i_ += 4;
          can_quantify = false;
          continue;
        }
        if (e == 'f') {
          i_ += 2;
          if (i_ >= p_.size() || p_[i_] != '[') return std::nullopt;
          auto set = read_set();
          if (!set) return std::nullopt;
          // A frontier: the character before is not in the set, the one after
          // is; Lua reads the bounds of the subject as the byte 0.
          const std::string in = (set->negated ? "[^" : "[") + set->body + "]";
          const std::string out = (set->negated ? "[" : "[^") + set->body + "]";
          auto in_regex = Regex::compile(in);
          if (!in_regex) return std::nullopt;
          if (in_regex->search(std::string_view("\0", 1)))
            out_ += "(?<=" + out + ")(?=" + in + "|\\z)";
          else
            out_ += "(?<!" + in + ")(?=" + in + ")";
          can_quantify = false;
          continue;
        }
        auto item = escape_item(false);
        if (!item) return std::nullopt;
        out_ += *item;
        can_quantify = true;
        continue;
      }
      if (c == '[') {
        auto set = read_set();
        if (!set) return std::nullopt;
        out_ += set->negated ? "[^" : "[";
        out_ += set->body;
        out_ += ']';
        can_quantify = true;
        continue;
      }
      if (c == '-' || c == '*' || c == '+' || c == '?') {
        ++i_;
        if (can_quantify) {
          out_ += c == '-' ? std::string("*?") : std::string(1, static_cast<char>(c));
          can_quantify = false;
        } else {
          // Nothing to repeat (the start, after "^", "(", ")" or another
          // repetition): Lua reads the character itself.
          out_ += '\\';
          out_ += static_cast<char>(c);
          can_quantify = true;
        }
        continue;
      }
      ++i_;
      switch (c) {
        case '(':
        case ')':
          out_ += static_cast<char>(c);
          can_quantify = false;
          break;
        case '^':
          out_ += "\\^";
          can_quantify = true;
          break;
        case '{':
        case '|':
        case '}':
        case '\\':
          out_ += '\\';
          out_ += static_cast<char>(c);
          can_quantify = true;
          break;
        case '$':
          if (i_ == p_.size()) {
            out_ += '$';
            can_quantify = false;
          } else {
            out_ += "\\$";
            can_quantify = true;
          }
          break;
        default:
          out_ += static_cast<char>(c);
          // A repetition after a multi-byte character applies to the whole
          // character in the expression and to its last byte in Lua; only
          // ASCII is repeated alike.
          can_quantify = c < 0x80;
          break;
      }
    }
    return std::move(out_);
  }

 private:
  struct Set {
    bool negated = false;
    std::string body;
  };

  // "%x" at i_ (inside a set or not): the expression text for it; moves past it.
  std::optional<std::string> escape_item(bool in_set) {
    const char e = p_[i_ + 1];
    i_ += 2;
    if (const std::string_view name = class_name(e); !name.empty()) {
      const bool negated = e >= 'A' && e <= 'Z';
      const std::string cls = fmt::format("[:{}{}:]", negated ? "^" : "", name);
      return in_set ? cls : "[" + cls + "]";
    }
    if (e == 'z' || e == 'Z') {
      if (e == 'Z') return in_set ? std::optional<std::string>() : std::optional<std::string>("[^\\x{0}]");
      return std::string("\\x{0}");
    }
    const unsigned char u = static_cast<unsigned char>(e);
    if (u >= '1' && u <= '9' && !in_set) return fmt::format("\\g{{{}}}", e);
    if (is_ascii_alnum(u)) return std::string(1, e);
    if (u >= 0x80) return std::nullopt;
    return std::string{'\\', e};
  }

  // A set starting at the '[' at i_; moves past its ']'.
  std::optional<Set> read_set() {
    Set s;
    ++i_;
    if (i_ < p_.size() && p_[i_] == '^') {
      s.negated = true;
      ++i_;
    }
    bool first = true;
    while (true) {
      if (i_ >= p_.size()) return std::nullopt;  // no closing ']'
      const unsigned char c = static_cast<unsigned char>(p_[i_]);
      if (c == ']' && !first) {
        ++i_;
        return s;
      }
      first = false;
      if (c == '%') {
        if (i_ + 1 >= p_.size()) return std::nullopt;
        auto item = escape_item(true);
        if (!item) return std::nullopt;
        s.body += *item;
        continue;
      }
      ++i_;
      if (c == ']' || c == '[' || c == '\\' || c == '^')
        s.body += hex_escape(c);
      else
        s.body += static_cast<char>(c);
    }
  }

  // "%bxy": x, then text balanced in x and y, then y.
  bool balanced(char x, char y) {
    const auto ux = static_cast<unsigned char>(x), uy = static_cast<unsigned char>(y);
    if (ux >= 0x80 || uy >= 0x80) return false;
    const std::string ex = hex_escape(ux), ey = hex_escape(uy);
    if (x == y) {
      out_ += ex + "[^" + ex + "]*" + ey;
      return true;
    }
    const std::string group = fmt::format("b{}", ++groups_);
    out_ += fmt::format("(?<{0}>{1}(?:[^{1}{2}]++|(?&{0}))*+{2})", group, ex, ey);
    return true;
  }

  std::string_view p_;
  std::size_t i_ = 0;
  std::string out_;
  int groups_ = 0;
};

// The characters of a query string body (between its quotes), escapes undone.
std::string unescape_query_string(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\\' && i + 1 < body.size()) {
      const char e = body[++i];
      switch (e) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case '0': out += '\0'; break;
        default: out += e; break;
      }
    } else {
      out += body[i];
    }
  }
  return out;
}

void append_query_string(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default: out += c; break;
    }
  }
}

}  // namespace

std::optional<std::string> lua_pattern_to_regex(std::string_view pattern) {
  auto regex = Translator(pattern).run();
  // What Lua would reject (an unbalanced group, say) the expression engine rejects too.
  if (!regex || !Regex::compile(*regex)) return std::nullopt;
  return regex;
}

std::optional<std::string> translate_predicates(std::string_view query) {
  static constexpr std::string_view kLua = "lua-match?";
  std::size_t at = query.find(kLua);
  if (at == std::string_view::npos) return std::nullopt;
  std::string out;
  out.reserve(query.size() + 64);
  std::size_t pos = 0;
  while (at != std::string_view::npos) {
    out.append(query.substr(pos, at - pos));
    out += "match?";
    pos = at + kLua.size();
    const std::size_t open = query.find('"', pos);
    if (open == std::string_view::npos) break;  // the rest is copied unchanged
    out.append(query.substr(pos, open + 1 - pos));
    // The pattern ends at the next quote that is not escaped.
    std::size_t close = open + 1;
    while (close < query.size() && query[close] != '"') close += query[close] == '\\' ? 2 : 1;
    close = std::min(close, query.size());
    const std::string pattern = unescape_query_string(query.substr(open + 1, close - open - 1));
    const auto regex = lua_pattern_to_regex(pattern);
    append_query_string(out, regex ? std::string_view(*regex) : NEVER_MATCHES);
    if (close < query.size()) out += '"';
    pos = std::min(close + 1, query.size());
    at = query.find(kLua, pos);
  }
  out.append(query.substr(pos));
  return out;
}

}  // namespace highlight
