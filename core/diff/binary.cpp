/*
 * Decides from a bounded sample of content whether a changed file is binary and what type it has,
 * and builds the diff of an untracked file from its bytes. Both classifiers read samples from the
 * worktree when the new side lives there; for the rest they gather blob ids, fetch them in one
 * batch and match the answers back by position. Leading bytes are tried before the file extension
 * when a type is chosen. A file whose sample cannot be had is left as it was, or not binary,
 * without stopping the others.
 */
#include "diff/binary.h"

#include <array>
#include <cstring>

#include <fmt/format.h>

#include "base/utf8.h"
#include "git/objects.h"
#include "git/runner.h"

namespace diff {

namespace {

struct ExtRow {
  std::string_view exts;  // space-separated
  std::string_view label;
  FileKind kind;
};

// Searched from the top, so the first row that lists an extension wins. Extensions must be lower
// case, as the lookup folds the name before comparing. The kind may be broader than the label:
// HEIC and AVIF are named as images but filed as data.
constexpr ExtRow kExtensions[] = {
    {"png apng", "PNG image", FileKind::image},
    {"jpg jpeg jpe jfif", "JPEG image", FileKind::image},
    {"gif", "GIF image", FileKind::image},
    {"webp", "WebP image", FileKind::image},
    {"bmp dib", "BMP image", FileKind::image},
    {"ico cur", "Icon", FileKind::image},
    {"tif tiff", "TIFF image", FileKind::image},
    {"tga", "TGA image", FileKind::image},
    {"qoi", "QOI image", FileKind::image},
    {"pbm pgm ppm pnm", "PNM image", FileKind::image},
    {"svg", "SVG image", FileKind::svg},
    {"heic heif", "HEIC image", FileKind::data},
    {"avif", "AVIF image", FileKind::data},
    {"psd", "Photoshop document", FileKind::data},
    {"icns", "macOS icon", FileKind::data},
    {"pdf", "PDF document", FileKind::pdf},
    {"zip", "ZIP archive", FileKind::archive},
    {"gz tgz", "gzip archive", FileKind::archive},
    {"bz2 tbz2", "bzip2 archive", FileKind::archive},
    {"xz txz", "xz archive", FileKind::archive},
    {"zst", "Zstandard archive", FileKind::archive},
    {"7z", "7-Zip archive", FileKind::archive},
    {"rar", "RAR archive", FileKind::archive},
    {"tar", "tar archive", FileKind::archive},
    {"jar war aar", "Java archive", FileKind::archive},
    {"whl", "Python wheel", FileKind::archive},
    {"apk", "Android package", FileKind::archive},
    {"dmg", "Disk image", FileKind::archive},
    {"iso", "ISO image", FileKind::archive},
    {"deb rpm", "Package", FileKind::archive},
    {"ttf", "TrueType font", FileKind::font},
    {"otf", "OpenType font", FileKind::font},
    {"woff woff2", "Web font", FileKind::font},
    {"eot", "Embedded OpenType font", FileKind::font},
    {"mp3", "MP3 audio", FileKind::audio},
    {"wav", "WAV audio", FileKind::audio},
    {"ogg oga opus", "Ogg audio", FileKind::audio},
    {"flac", "FLAC audio", FileKind::audio},
    {"m4a aac", "AAC audio", FileKind::audio},
    {"mp4 m4v", "MP4 video", FileKind::video},
    {"mov", "QuickTime video", FileKind::video},
    {"webm", "WebM video", FileKind::video},
    {"mkv", "Matroska video", FileKind::video},
    {"avi", "AVI video", FileKind::video},
    {"exe msi", "Windows executable", FileKind::executable},
    {"dll", "Windows library", FileKind::executable},
    {"so", "Shared library", FileKind::executable},
    {"dylib", "macOS library", FileKind::executable},
    {"a lib", "Static library", FileKind::executable},
    {"o obj", "Object file", FileKind::executable},
    {"wasm", "WebAssembly module", FileKind::executable},
    {"class", "Java class", FileKind::executable},
    {"pyc", "Python bytecode", FileKind::executable},
    {"sqlite sqlite3 db", "SQLite database", FileKind::database},
    {"docx doc odt rtf pages", "Word document", FileKind::document},
    {"xlsx xls ods numbers", "Spreadsheet", FileKind::document},
    {"pptx ppt odp key", "Presentation", FileKind::document},
    {"bin dat", "Binary data", FileKind::data},
};
// Breaks the build when a row is added or lost without the count being changed too.
static_assert(std::size(kExtensions) == 58);

// Compares whole words, so "jp" does not match the row "jpg jpeg jpe jfif". At the last word sp is
// npos and substr takes all that is left.
bool row_lists(std::string_view exts, std::string_view ext) {
  while (!exts.empty()) {
    const std::size_t sp = exts.find(' ');
    if (exts.substr(0, sp) == ext) return true;
    if (sp == std::string_view::npos) break;
    exts.remove_prefix(sp + 1);
  }
  return false;
}

// The size test must come first, because compare throws when `off` lies past the end.
bool at(std::string_view s, std::size_t off, std::string_view bytes) {
  return s.size() >= off + bytes.size() && s.compare(off, bytes.size(), bytes) == 0;
}

using namespace std::string_view_literals;

std::optional<std::string> worktree_sample(const git::Repo& repo, const std::string& path) {
  return git::read_worktree_file_limited(repo, path, kSampleBytes);
}

// The request of a file's content: its new blob, else its old blob.
const std::optional<std::string>& content_oid(const FileDiff& f) { return f.new_oid ? f.new_oid : f.old_oid; }

// One sign is enough: a PDF whose sample is plain ASCII still counts as binary through its
// signature.
bool binary_sample(std::string_view sample) {
  return has_nul(sample) || file_type_by_magic(sample) || !valid_utf8_sample(sample);
}

// Content outranks the name: PNG bytes in a file called notes.txt give "PNG image".
std::optional<FileType> type_of_sample(std::string_view sample, const FileDiff& f) {
  if (auto t = file_type_by_magic(sample)) return t;
  return file_type_by_extension(f.path());
}

}  // namespace

std::optional<FileType> file_type_by_extension(std::string_view path) {
  const std::size_t sep = path.find_last_of("/\\");
  const std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
  const std::size_t dot = name.rfind('.');
  // A dot in first place marks a hidden name, not an extension: ".gitignore" gives none, while
  // "a.tar.gz" gives "gz".
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view raw = name.substr(dot + 1);
  // buf holds eight characters and no listed extension is longer, so a longer one could not match
  // anyway.
  if (raw.empty() || raw.size() > 8) return std::nullopt;
  char buf[8];
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    buf[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view ext(buf, raw.size());
  for (const ExtRow& row : kExtensions) {
    if (row_lists(row.exts, ext)) return FileType{row.kind, row.label};
  }
  return std::nullopt;
}

std::optional<FileType> file_type_by_magic(std::string_view s) {
  if (s.size() < 2) return std::nullopt;
  auto t = [](FileKind k, std::string_view label) { return std::optional<FileType>(FileType{k, label}); };
  if (at(s, 0, "\x89PNG\r\n\x1a\n"sv)) return t(FileKind::image, "PNG image");
  if (at(s, 0, "\xFF\xD8\xFF"sv)) return t(FileKind::image, "JPEG image");
  if (at(s, 0, "GIF87a"sv) || at(s, 0, "GIF89a"sv)) return t(FileKind::image, "GIF image");
  // RIFF is a container shared by several formats. The four bytes at offset 8 tell them apart, and
  // the length field between is skipped.
  if (at(s, 0, "RIFF"sv) && at(s, 8, "WEBP"sv)) return t(FileKind::image, "WebP image");
  if (at(s, 0, "RIFF"sv) && at(s, 8, "WAVE"sv)) return t(FileKind::audio, "WAV audio");
  // Two letters are weak evidence, so at least 26 bytes are asked for too; a short text that
  // starts with "BM" is not taken for an image.
  if (s.size() >= 26 && at(s, 0, "BM"sv)) return t(FileKind::image, "BMP image");
  // The sv suffix keeps the zero bytes in the literal; as a plain C string this signature would
  // end before its first byte.
  if (at(s, 0, "\x00\x00\x01\x00"sv)) return t(FileKind::image, "Icon");
  if (at(s, 0, "II\x2A\x00"sv) || at(s, 0, "MM\x00\x2A"sv)) return t(FileKind::image, "TIFF image");
  if (at(s, 0, "%PDF-"sv)) return t(FileKind::pdf, "PDF document");
  if (at(s, 0, "PK\x03\x04"sv) || at(s, 0, "PK\x05\x06"sv)) return t(FileKind::archive, "ZIP archive");
  if (at(s, 0, "\x1F\x8B"sv)) return t(FileKind::archive, "gzip archive");
  if (at(s, 0, "7z\xBC\xAF\x27\x1C"sv)) return t(FileKind::archive, "7-Zip archive");
  if (at(s, 0, "Rar!\x1A\x07"sv)) return t(FileKind::archive, "RAR archive");
  if (at(s, 0, "\x7F" "ELF"sv)) return t(FileKind::executable, "ELF executable");
  if (at(s, 0, "\xCF\xFA\xED\xFE"sv) || at(s, 0, "\xCE\xFA\xED\xFE"sv) || at(s, 0, "\xCA\xFE\xBA\xBE"sv))
    return t(FileKind::executable, "Mach-O executable");
  if (at(s, 0, "MZ"sv)) return t(FileKind::executable, "Windows executable");
  if (at(s, 0, "\x00" "asm"sv)) return t(FileKind::executable, "WebAssembly module");
  if (at(s, 0, "SQLite format 3\x00"sv)) return t(FileKind::database, "SQLite database");
  if (at(s, 0, "wOFF"sv) || at(s, 0, "wOF2"sv)) return t(FileKind::font, "Web font");
  if (at(s, 0, "OTTO"sv)) return t(FileKind::font, "OpenType font");
  if (at(s, 0, "\x00\x01\x00\x00"sv)) return t(FileKind::font, "TrueType font");
  if (at(s, 0, "fLaC"sv)) return t(FileKind::audio, "FLAC audio");
  if (at(s, 0, "OggS"sv)) return t(FileKind::audio, "Ogg audio");
  if (at(s, 0, "ID3"sv)) return t(FileKind::audio, "MP3 audio");
  // Must stay ahead of the next test, which accepts every "ftyp" brand.
  if (at(s, 4, "ftyp"sv) && at(s, 8, "qt"sv)) return t(FileKind::video, "QuickTime video");
  if (at(s, 4, "ftyp"sv)) return t(FileKind::video, "MP4 video");
  if (at(s, 0, "\x1A\x45\xDF\xA3"sv)) return t(FileKind::video, "Matroska video");
  return std::nullopt;
}

bool has_nul(std::string_view sample) {
  // Caps the search at kSampleBytes even when a whole file is passed, as untracked_file_diff()
  // does. The test for n > 0 keeps the possibly null data of an empty view away from memchr.
  const std::size_t n = std::min(sample.size(), kSampleBytes);
  return n > 0 && std::memchr(sample.data(), 0, n) != nullptr;
}

bool valid_utf8_sample(std::string_view s) {
  const std::size_t p = utf8::valid_prefix(s);
  if (p == s.size()) return true;
  const auto lead = static_cast<unsigned char>(s[p]);
  // A byte that cannot lead a sequence is wrong wherever it stands. Without this test a final 0xFF
  // would pass as cut off, since its bad length of 1 also reaches the end.
  if (lead < 0xC2 || lead > 0xF4) return false;
  char32_t cp;
  std::size_t bad = 0;
  // Fails here by design, as p is where the valid prefix stopped; only `bad` is wanted. In ten
  // bytes ending in E2 82, p is 8 and bad is 2, which reaches the end and passes. Ending in E2 41,
  // bad is 1 and 9 is not 10.
  utf8::decode(s, p, cp, bad);
  // Cut off by the end of the sample rather than broken by a wrong byte.
  return p + bad == s.size();
}

// Drops the hunks together with their line counts, so that no totals remain for lines the diff no
// longer holds.
void make_binary(FileDiff& f) {
  f.binary = true;
  f.non_utf8 = false;
  f.hunks.clear();
  f.additions = 0;
  f.deletions = 0;
}

// Returns one flag per file in the order of `files` and leaves the diffs unchanged. The pointers
// must not be null. Files with a textconv driver keep false and are not sampled.
std::vector<bool> classify_binary_files(const git::Repo& repo, bool new_is_worktree, std::span<FileDiff* const> files,
                                        bool textconv) {
  const std::size_t n = files.size();
  std::vector<bool> driver(n, false);
  if (textconv && n > 0) {
    std::vector<std::string> paths;
    paths.reserve(n);
    for (const FileDiff* f : files) paths.push_back(f->path());
    const std::vector<bool> flags = git::textconv_paths(repo, paths);
    // If fewer flags come back than paths were sent, the remaining files count as having no
    // driver.
    for (std::size_t i = 0; i < n && i < flags.size(); ++i) driver[i] = flags[i];
  }
  // A file without a new path has nothing in the worktree, so it is sampled from a blob instead.
  auto from_worktree = [&](const FileDiff& f) { return new_is_worktree && f.new_path.has_value(); };

  std::vector<std::string> requests;
  // Place of each file's blob in `requests`, which has no entry for skipped files: if file 0 is
  // skipped, file 1 may own request 0.
  std::vector<std::optional<std::size_t>> request_of(n);
  for (std::size_t i = 0; i < n; ++i) {
    const FileDiff& f = *files[i];
    if (driver[i] || f.non_utf8 || from_worktree(f)) continue;
    if (const auto& oid = content_oid(f)) {
      request_of[i] = requests.size();
      requests.push_back(*oid);
    }
  }
  git::BatchContents answers;
  if (!requests.empty()) {
    // On failure `answers` stays empty, so the bounds test in the loop below leaves these files
    // without a sample.
    if (auto r = git::cat_file_batch(repo, requests, kSampleBytes, git::kNoLimit)) answers = std::move(*r);
  }

  std::vector<bool> binary(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    const FileDiff& f = *files[i];
    // Tested before non_utf8, so a driver wins even for text that is not UTF-8.
    if (driver[i]) continue;
    if (f.non_utf8) {
      binary[i] = true;
      continue;
    }
    std::optional<std::string> sample;
    if (from_worktree(f)) {
      sample = worktree_sample(repo, *f.new_path);
    } else if (request_of[i] && *request_of[i] < answers.size()) {
      sample = answers[*request_of[i]];
    }
    if (!sample) continue;
    binary[i] = binary_sample(*sample);
  }
  return binary;
}

// Sets file_type in place and leaves the binary flag alone. The number in each pair is not used
// here.
void classify_binary_file(const git::Repo& repo, bool new_is_worktree,
                          std::span<std::pair<std::size_t, FileDiff>> files) {
  std::vector<std::string> requests;
  std::vector<std::size_t> owners;
  for (std::size_t i = 0; i < files.size(); ++i) {
    FileDiff& f = files[i].second;
    if (new_is_worktree && f.new_path) {
      if (auto sample = worktree_sample(repo, *f.new_path)) {
        f.file_type = type_of_sample(*sample, f);
        continue;
      }
    }
    // Also reached when the worktree read gave nothing, so a blob can still supply the type.
    if (const auto& oid = content_oid(f)) {
      requests.push_back(*oid);
      // Grows in step with `requests`: owners[k] is the index in `files` that answer k belongs to.
      owners.push_back(i);
    }
  }
  if (requests.empty()) return;
  auto answers = git::cat_file_batch(repo, requests, kSampleBytes, git::kNoLimit);
  // The types already set from the worktree stay; the other files keep the type they came with.
  if (!answers) return;
  for (std::size_t k = 0; k < owners.size() && k < answers->size(); ++k) {
    const auto& sample = (*answers)[k];
    if (!sample) continue;
    FileDiff& f = files[owners[k]].second;
    f.file_type = type_of_sample(*sample, f);
  }
}

// Works on the full content, not a sample, and turns each line into an addition in a single hunk.
FileDiff untracked_file_diff(std::string path, std::string bytes) {
  FileDiff f;
  f.status = FileStatus::added;
  f.untracked = true;
  f.binary = has_nul(bytes);
  f.file_type = file_type_by_magic(bytes);
  // Needs `path`, so it has to run before the move into new_path.
  if (!f.file_type) f.file_type = file_type_by_extension(path);
  f.new_path = std::move(path);
  // Binary and empty files get no hunk. The code below relies on there being a last character and
  // a last line.
  if (f.binary || bytes.empty()) return f;

  // Checked on the raw bytes, before they are moved into decode_text().
  f.non_utf8 = !utf8::valid(bytes);
  const std::string text = decode_text(std::move(bytes));
  Hunk h;
  h.old_start = 0;
  h.old_count = 0;
  h.new_start = 1;
  std::string_view rest(text);
  std::uint32_t no = 0;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    // Without a further newline nl is npos and substr takes the rest. "a\r\nb" gives the lines "a"
    // and "b", numbered 1 and 2.
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    DiffLine& l = h.lines.emplace_back();
    l.kind = LineKind::add;
    l.new_no = ++no;
    l.text.assign(line);
  }
  // A final newline adds no empty line in the loop, so the last line made is the one that lacks
  // its newline.
  if (text.back() != '\n') h.lines.back().no_newline = true;
  h.new_count = no;
  f.additions = no;
  f.hunks.push_back(std::move(h));
  return f;
}

// Steps are of 1000, not 1024: 999 gives "999 B" and 1536 gives "1.5 KB".
std::string size_text(std::uint64_t n) {
  if (n < 1000) return fmt::format("{} B", n);
  static constexpr std::array<std::string_view, 5> kUnits = {"KB", "MB", "GB", "TB", "PB"};
  double v = static_cast<double>(n) / 1000.0;
  std::size_t unit = 0;
  // From 999.95 on, one decimal would round to 1000.0, so 999960 bytes become "1.0 MB". Values
  // past the last unit stay in PB.
  while (v >= 999.95 && unit + 1 < kUnits.size()) {
    v /= 1000.0;
    ++unit;
  }
  return fmt::format("{:.1f} {}", v, kUnits[unit]);
}

std::optional<std::string> size_change_text(std::optional<std::uint64_t> old_size,
                                            std::optional<std::uint64_t> new_size) {
  if (old_size && new_size) {
    if (*old_size == *new_size) return size_text(*old_size) + " (same size)";
    const bool grew = *new_size > *old_size;
    // The smaller size is taken from the larger, since an unsigned difference would wrap round.
    // The sign is written apart: 2000 to 1500 ends in "500 B" behind a minus.
    const std::uint64_t d = grew ? *new_size - *old_size : *old_size - *new_size;
    return size_text(*old_size) + " \u2192 " + size_text(*new_size) + " (" + (grew ? "+" : "\u2212") + size_text(d) +
           ")";
  }
  // With one side known its size stands alone, without an arrow; with neither the result is none.
  if (old_size) return size_text(*old_size);
  if (new_size) return size_text(*new_size);
  return std::nullopt;
}

}  // namespace diff
