#include "git/errors.h"

#include "base/utf8.h"

namespace git {

namespace {

bool is_space_cp(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Byte length of the white-space character starting at pos, or 0.
std::size_t space_at(std::string_view s, std::size_t pos) {
  char32_t cp = 0;
  std::size_t bad = 0;
  std::size_t n = utf8::decode(s, pos, cp, bad);
  return (n > 0 && is_space_cp(cp)) ? n : 0;
}

// Byte length of the white-space character ending at `end`, or 0.
std::size_t space_before(std::string_view s, std::size_t end) {
  for (std::size_t len = 1; len <= 4 && len <= end; ++len) {
    std::size_t start = end - len;
    unsigned char lead = static_cast<unsigned char>(s[start]);
    if ((lead & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    return space_at(s, start) == len ? len : 0;
  }
  return 0;
}

std::string quote_debug(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string_view trim(std::string_view text) {
  std::size_t b = 0;
  while (b < text.size()) {
    std::size_t n = space_at(text, b);
    if (n == 0) break;
    b += n;
  }
  std::size_t e = text.size();
  while (e > b) {
    std::size_t n = space_before(text, e);
    if (n == 0) break;
    e -= n;
  }
  return text.substr(b, e - b);
}

GitError new_git_error(std::vector<std::string> args, std::string_view stderr_bytes) {
  return GitError{std::move(args), utf8::lossy(stderr_bytes)};
}

std::string display(const GitError& e) {
  std::string text = "git";
  for (const auto& a : e.args) {
    text += ' ';
    text += utf8::lossy(a);
  }
  text += " failed: ";
  text += trim(e.stderr_text);
  return text;
}

std::string debug(const GitError& e) {
  std::string out = "GitError { args: [";
  for (std::size_t i = 0; i < e.args.size(); ++i) {
    if (i) out += ", ";
    out += quote_debug(utf8::lossy(e.args[i]));
  }
  out += "], stderr: ";
  out += quote_debug(e.stderr_text);
  out += " }";
  return out;
}

std::string error_text(std::string_view stderr_text, std::string_view stdout_text) {
  std::string_view source = trim(stderr_text).empty() ? stdout_text : stderr_text;
  std::string joined;
  bool first = true;
  std::size_t pos = 0;
  while (pos < source.size()) {
    std::size_t nl = source.find('\n', pos);
    std::string_view line = nl == std::string_view::npos ? source.substr(pos) : source.substr(pos, nl - pos);
    pos = nl == std::string_view::npos ? source.size() : nl + 1;
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("hint:")) continue;
    if (line.size() >= 7) {
      if (line.starts_with("error: ")) {
        line.remove_prefix(7);
      } else if (line.starts_with("fatal: ")) {
        line.remove_prefix(7);
      }
    }
    if (!first) joined += '\n';
    joined += line;
    first = false;
  }
  std::string out(trim(joined));
  if (out.empty()) return "git failed without saying why";
  return out;
}

std::string error_message(const Error& e) {
  if (const GitError* g = e.git_error()) return error_text(g->stderr_text, "");
  return error_text(e.to_string(), "");
}

}  // namespace git
