#pragma once
// Plain value records of one parsed diff: files, hunks and lines, plus the
// text decoding every diff line goes through.
//
// All records own their texts and move between threads by value.

#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace diff {

// Kind of one hunk line; the codes are shared with the app's line table.
enum class LineKind : std::uint8_t {
  context = 0,
  add = 1,
  del = 2,
};

enum class FileStatus : std::uint8_t {
  added = 0,
  deleted = 1,
  modified = 2,
  renamed = 3,
  copied = 4,
  mode_changed = 5,
};

enum class FileKind : std::uint8_t {
  image = 0,
  svg = 1,
  pdf = 2,
  archive = 3,
  font = 4,
  audio = 5,
  video = 6,
  executable = 7,
  database = 8,
  document = 9,
  data = 10,
};

// Names used in JSON and text output.
std::string_view to_string(LineKind k);
std::string_view to_string(FileStatus s);
std::string_view to_string(FileKind k);

// A detected type of file. `label` always points into the program's own
// static tables (see binary.h); it is never built at run time.
struct FileType {
  FileKind kind = FileKind::data;
  std::string_view label;

  friend bool operator==(const FileType& a, const FileType& b) {
    return a.kind == b.kind && a.label == b.label;
  }
};

struct DiffLine {
  LineKind kind = LineKind::context;
  std::optional<std::uint32_t> old_no;  // none for added lines
  std::optional<std::uint32_t> new_no;  // none for removed lines
  std::string text;                     // without prefix, line end and one trailing CR; valid UTF-8
  bool no_newline = false;              // last line of its side, with no line end after it

  friend bool operator==(const DiffLine&, const DiffLine&) = default;
};

struct Hunk {
  std::uint32_t old_start = 0;
  std::uint32_t old_count = 0;
  std::uint32_t new_start = 0;
  std::uint32_t new_count = 0;
  std::string section;  // function context after " @@", leading white space removed
  std::vector<DiffLine> lines;

  friend bool operator==(const Hunk&, const Hunk&) = default;
};

// Last-write time of a work-tree file.
using FileTime = std::filesystem::file_time_type;

struct FileDiff {
  std::optional<std::string> old_path;  // none for an added file
  std::optional<std::string> new_path;  // none for a deleted file
  // The names' own bytes, kept only where they are not UTF-8: the paths
  // above then show them with U+FFFD, and git is given these bytes.
  std::optional<std::string> old_path_bytes;
  std::optional<std::string> new_path_bytes;
  FileStatus status = FileStatus::modified;
  bool binary = false;
  bool untracked = false;
  std::optional<std::string> old_mode;  // six octal digits as git prints them
  std::optional<std::string> new_mode;
  std::optional<std::uint8_t> similarity;
  std::uint32_t additions = 0;
  std::uint32_t deletions = 0;
  bool non_utf8 = false;
  std::optional<std::string> old_oid;  // none when all zeros
  std::optional<std::string> new_oid;
  std::optional<std::uint64_t> old_size;
  std::optional<std::uint64_t> new_size;
  std::optional<FileType> file_type;
  bool too_large = false;
  bool lfs = false;
  // git lists the file as changed, but its text conversion prints the same
  // text for both sides, so it has no lines to show.
  bool conversion_unchanged = false;
  std::optional<FileTime> mtime;  // untracked files read from disk only; never written out
  std::vector<Hunk> hunks;

  // The path shown for the file: the new path, else the old one, else "".
  const std::string& path() const;
  // The same path as git names it: its bytes where they are not UTF-8.
  const std::string& git_path() const;
  // The old and new path as git names them.
  const std::optional<std::string>& git_old_path() const { return old_path_bytes ? old_path_bytes : old_path; }
  const std::optional<std::string>& git_new_path() const { return new_path_bytes ? new_path_bytes : new_path; }

  friend bool operator==(const FileDiff&, const FileDiff&) = default;
};

// One side of a comparison.
struct SideSource {
  enum class Kind : std::uint8_t { Commit = 0, Index = 1, Worktree = 2 };
  Kind kind = Kind::Worktree;
  std::string id;  // commit or tree id, only for Commit

  static SideSource commit(std::string id) { return SideSource{Kind::Commit, std::move(id)}; }
  static SideSource index() { return SideSource{Kind::Index, {}}; }
  static SideSource worktree() { return SideSource{Kind::Worktree, {}}; }

  bool is_commit() const { return kind == Kind::Commit; }
  bool is_index() const { return kind == Kind::Index; }
  bool is_worktree() const { return kind == Kind::Worktree; }

  // "Commit(<id>)", "Index" or "Worktree".
  std::string debug_text() const;

  friend bool operator==(const SideSource&, const SideSource&) = default;
};

// ---- Text decoding -------------------------------------------------------

struct DecodedLine {
  std::string text;
  bool non_utf8 = false;
};

// Drops one trailing CR; returns the rest unchanged when it is valid UTF-8,
// else as Latin-1 (flag set).
DecodedLine decode_line(std::string_view bytes);

// Appends the decoded line to `out` (cleared first) and returns the non-UTF-8
// flag; the allocation-free form of decode_line for hot loops.
bool decode_line_into(std::string_view bytes, std::string& out);

// Every byte as the character of the same code point.
std::string latin1_to_text(std::string_view bytes);

// A whole file's contents as text: valid UTF-8 comes back unchanged (moved,
// not copied); otherwise each line (cut after 0x0A) that is valid UTF-8 is
// kept and each other line is taken as Latin-1.
std::string decode_text(std::string bytes);

// ---- Paths that are not UTF-8 ----------------------------------------------

// Moves each path of the record that is not UTF-8 into its bytes field and
// puts its shown form in its place. Paths already settled stay as they are.
void settle_paths(FileDiff& f);

// ---- Content hash --------------------------------------------------------
//
// Feeds a record into any hasher with `void write(const void* data, size_t n)`,
// field by field in declaration order: texts as bytes plus 0xFF, optionals as
// a 64-bit presence word plus the value, enumerations as 64-bit words, bools as
// one byte, numbers little-endian at their width, lists as a 64-bit length
// plus their elements, mtime as 100-ns ticks.

namespace hash_detail {

template <class H, class T>
void write_le(H& h, T v) {
  static_assert(std::is_integral_v<T>);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  h.write(&v, sizeof v);
}

template <class H>
void write_text(H& h, std::string_view s) {
  h.write(s.data(), s.size());
  const unsigned char ff = 0xFF;
  h.write(&ff, 1);
}

template <class H>
void write_bool(H& h, bool b) {
  const unsigned char c = b ? 1 : 0;
  h.write(&c, 1);
}

template <class H, class T, class F>
void write_opt(H& h, const std::optional<T>& o, F&& f) {
  write_le<H, std::uint64_t>(h, o ? 1 : 0);
  if (o) f(*o);
}

template <class H, class E>
void write_enum(H& h, E e) {
  write_le<H, std::uint64_t>(h, static_cast<std::uint64_t>(e));
}

}  // namespace hash_detail

// Ticks of 100 ns of a file time (the unit the content hash uses).
std::int64_t file_time_ticks(FileTime t);

template <class H>
void hash_into(H& h, const FileType& t) {
  using namespace hash_detail;
  write_enum(h, t.kind);
  write_text(h, t.label);
}

template <class H>
void hash_into(H& h, const DiffLine& l) {
  using namespace hash_detail;
  write_enum(h, l.kind);
  write_opt(h, l.old_no, [&](std::uint32_t v) { write_le(h, v); });
  write_opt(h, l.new_no, [&](std::uint32_t v) { write_le(h, v); });
  write_text(h, l.text);
  write_bool(h, l.no_newline);
}

template <class H>
void hash_into(H& h, const Hunk& hk) {
  using namespace hash_detail;
  write_le(h, hk.old_start);
  write_le(h, hk.old_count);
  write_le(h, hk.new_start);
  write_le(h, hk.new_count);
  write_text(h, hk.section);
  write_le<H, std::uint64_t>(h, hk.lines.size());
  for (const DiffLine& l : hk.lines) hash_into(h, l);
}

template <class H>
void hash_into(H& h, const FileDiff& f) {
  using namespace hash_detail;
  auto text = [&](const std::string& s) { write_text(h, s); };
  write_opt(h, f.old_path, text);
  write_opt(h, f.new_path, text);
  write_opt(h, f.old_path_bytes, text);
  write_opt(h, f.new_path_bytes, text);
  write_enum(h, f.status);
  write_bool(h, f.binary);
  write_bool(h, f.untracked);
  write_opt(h, f.old_mode, text);
  write_opt(h, f.new_mode, text);
  write_opt(h, f.similarity, [&](std::uint8_t v) { write_le(h, v); });
  write_le(h, f.additions);
  write_le(h, f.deletions);
  write_bool(h, f.non_utf8);
  write_opt(h, f.old_oid, text);
  write_opt(h, f.new_oid, text);
  write_opt(h, f.old_size, [&](std::uint64_t v) { write_le(h, v); });
  write_opt(h, f.new_size, [&](std::uint64_t v) { write_le(h, v); });
  write_opt(h, f.file_type, [&](const FileType& t) { hash_into(h, t); });
  write_bool(h, f.too_large);
  write_bool(h, f.lfs);
  write_bool(h, f.conversion_unchanged);
  write_opt(h, f.mtime, [&](FileTime t) { write_le<H, std::uint64_t>(h, static_cast<std::uint64_t>(file_time_ticks(t))); });
  write_le<H, std::uint64_t>(h, f.hunks.size());
  for (const Hunk& hk : f.hunks) hash_into(h, hk);
}

// A side as the content keys feed it: its variant number as a 64-bit word,
// then for Commit the id's bytes and 0xFF.
template <class H>
void hash_into(H& h, const SideSource& s) {
  using namespace hash_detail;
  write_enum(h, s.kind);
  if (s.is_commit()) write_text(h, s.id);
}

}  // namespace diff
