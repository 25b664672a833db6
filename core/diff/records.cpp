/*
 * Turns the raw bytes of a diff into the texts of its records and gives the enumerations their
 * printed names. Line and file decoding share one rule: bytes that are valid UTF-8 stay as they
 * are, others are read as Latin-1, so decoding cannot fail. Paths take another way: settle_paths
 * puts a readable form in the path field and keeps the real bytes beside it, and git_path later
 * prefers those bytes.
 */
#include "diff/records.h"

#include <cstring>

#include "base/utf8.h"

namespace diff {

std::string_view to_string(LineKind k) {
  switch (k) {
    case LineKind::context: return "context";
    case LineKind::add: return "add";
    case LineKind::del: return "del";
  }
  // Reached for a value outside the enumerators, such as an integer cast to the enumeration; the
  // two overloads below end the same way.
  return "context";
}

std::string_view to_string(FileStatus s) {
  switch (s) {
    case FileStatus::added: return "added";
    case FileStatus::deleted: return "deleted";
    case FileStatus::modified: return "modified";
    case FileStatus::renamed: return "renamed";
    case FileStatus::copied: return "copied";
    case FileStatus::mode_changed: return "mode_changed";
  }
  return "modified";
}

std::string_view to_string(FileKind k) {
  switch (k) {
    case FileKind::image: return "image";
    case FileKind::svg: return "svg";
    case FileKind::pdf: return "pdf";
    case FileKind::archive: return "archive";
    case FileKind::font: return "font";
    case FileKind::audio: return "audio";
    case FileKind::video: return "video";
    case FileKind::executable: return "executable";
    case FileKind::database: return "database";
    case FileKind::document: return "document";
    case FileKind::data: return "data";
  }
  return "data";
}

const std::string& FileDiff::path() const {
  // Static, so that the reference handed out for a record with neither path stays valid after the
  // call.
  static const std::string empty;
  if (new_path) return *new_path;
  if (old_path) return *old_path;
  return empty;
}

const std::string& FileDiff::git_path() const {
  if (new_path) return new_path_bytes ? *new_path_bytes : *new_path;
  if (old_path) return old_path_bytes ? *old_path_bytes : *old_path;
  return path();
}

namespace {

// The shown form has to be built before the move, which leaves the path's old contents
// unspecified.
void settle(std::optional<std::string>& path, std::optional<std::string>& bytes) {
  if (!path || utf8::valid(*path)) return;
  std::string shown = utf8::lossy(*path);
  bytes = std::move(*path);
  path = std::move(shown);
}

}  // namespace

void settle_paths(FileDiff& f) {
  settle(f.old_path, f.old_path_bytes);
  settle(f.new_path, f.new_path_bytes);
}

std::string SideSource::debug_text() const {
  switch (kind) {
    case Kind::Commit: return "Commit(" + id + ")";
    case Kind::Index: return "Index";
    case Kind::Worktree: return "Worktree";
  }
  return "Worktree";
}

namespace {

// True when every byte is below 0x80; checks eight bytes at a time.
bool all_ascii(std::string_view s) {
  const char* p = s.data();
  std::size_t n = s.size();
  while (n >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    // The mask picks the top bit of each of the eight bytes, so the machine's byte order does not
    // matter; memcpy lets p be unaligned.
    if (w & 0x8080808080808080ull) return false;
    p += 8;
    n -= 8;
  }
  while (n--) {
    if (static_cast<unsigned char>(*p++) & 0x80) return false;
  }
  return true;
}

bool valid_utf8(std::string_view s) { return all_ascii(s) || utf8::valid(s); }

void append_latin1(std::string& out, std::string_view bytes) {
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else {
      // A byte from 0x80 up becomes two: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
}

}  // namespace

bool decode_line_into(std::string_view bytes, std::string& out) {
  out.clear();
  if (!bytes.empty() && bytes.back() == '\r') bytes.remove_suffix(1);
  if (valid_utf8(bytes)) {
    out.assign(bytes);
    return false;
  }
  // Room for a quarter of the bytes doubling; with more high bytes the string grows by itself.
  out.reserve(bytes.size() + bytes.size() / 4);
  append_latin1(out, bytes);
  return true;
}

DecodedLine decode_line(std::string_view bytes) {
  DecodedLine d;
  d.non_utf8 = decode_line_into(bytes, d.text);
  return d;
}

std::string latin1_to_text(std::string_view bytes) { return utf8::from_latin1(bytes); }

std::string decode_text(std::string bytes) {
  if (valid_utf8(bytes)) return bytes;
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  std::string_view rest(bytes);
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    // The line feed counts as part of its line, so it reaches the output and len is at least 1,
    // which ends the loop. A CR is kept here, unlike in decode_line_into.
    const std::size_t len = nl == std::string_view::npos ? rest.size() : nl + 1;
    const std::string_view line = rest.substr(0, len);
    if (valid_utf8(line)) {
      out.append(line);
    } else {
      append_latin1(out, line);
    }
    rest.remove_prefix(len);
  }
  return out;
}

std::int64_t file_time_ticks(FileTime t) {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  // The cast cuts toward zero: 199 ns gives 1 tick, 5 s gives 50,000,000.
  return std::chrono::duration_cast<Ticks>(t.time_since_epoch()).count();
}

}  // namespace diff
