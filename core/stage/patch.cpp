/*
 * Cuts git's diff of one file down to the lines a person picked and writes the result as a patch
 * that is meant to be applied forward or in reverse. file_diff_for_patch gets the diff in a fixed
 * form; build_patch parses it, finds the picks by side and line number, drops or neutralises the
 * other changes, repairs the "no newline" marks and works out new hunk ranges. Parsed lines are
 * views into the diff text, so that text has to outlive them. A picked addition or removal that
 * isn't found with the same text fails the whole build, so a file that changed meanwhile doesn't
 * get a patch for the wrong lines.
 */
#include "stage/patch.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include "base/utf8.h"
#include "diff/header.h"

namespace stage {

namespace {

constexpr std::string_view kBadHunkHeader = "couldn't read git's hunk header";
constexpr std::string_view kUnexpectedLine = "git's diff has a combined or unexpected line (is the file in conflict?)";
constexpr std::string_view kConflicts = "This file has conflicts; stage it whole once they're resolved";
constexpr std::string_view kBinary = "A binary file can only be staged whole";
constexpr std::string_view kSymlink = "A symbolic link can only be staged whole";
constexpr std::string_view kSubmodule = "A submodule can only be staged whole";

// The sign is kept apart from the text so that the cut can turn a removal or an addition into
// context without touching the bytes.
struct PatchLine {
  char kind = ' ';        // ' ', '+' or '-'
  std::string_view text;  // after the sign, without the line feed (a carriage return stays)
  bool no_newline = false;
};

// The starts and counts are git's own figures and serve to place the hunk; the counts that are
// written out are taken again from the lines left after the cut.
struct PatchHunk {
  std::uint32_t old_start = 0;
  std::uint32_t old_count = 0;
  std::uint32_t new_start = 0;
  std::uint32_t new_count = 0;
  std::vector<PatchLine> lines;
  bool only_removals = true;  // git's hunk had no line other than removals
};

// The header is everything before the first "@@ " line. A diff without such a line, like that of a
// binary file or a combined one, lands there whole, and build_patch recognises it by those lines.
struct ParsedDiff {
  std::vector<std::string_view> header;
  std::vector<PatchHunk> hunks;
};

Result<PatchHunk> parse_hunk_header(std::string_view after_at) {
  const std::optional<diff::HunkHeader> header = diff::parse_hunk_header(after_at);
  if (!header) return fail(std::string(kBadHunkHeader));
  PatchHunk h;
  h.old_start = header->old_start;
  h.old_count = header->old_count;
  h.new_start = header->new_start;
  h.new_count = header->new_count;
  return h;
}

Result<ParsedDiff> parse(std::string_view diff) {
  ParsedDiff parsed;
  std::size_t pos = 0;
  while (pos < diff.size()) {
    // A last line without a line feed is still read, and a line feed at the very end adds no empty
    // line, because the loop stops once pos reaches the size.
    std::size_t nl = diff.find('\n', pos);
    std::string_view line = diff.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? diff.size() : nl + 1;

    // Content lines carry a sign in front, so file text that itself begins with "@@ " reads " @@ "
    // or "+@@ " here and isn't mistaken for a hunk header.
    if (line.starts_with("@@ ")) {
      // The hunk header is read as text; a line that isn't UTF-8 can't hold valid ranges anyway.
      std::string header_text = utf8::lossy(line.substr(3));
      parsed.hunks.push_back(VT_TRY(parse_hunk_header(header_text)));
      continue;
    }
    // "--- " and "+++ " are file names only before the first hunk. Inside one, "--- x" is the
    // removal of the line "-- x".
    if (parsed.hunks.empty()) {
      parsed.header.push_back(line);
      continue;
    }
    PatchHunk& hunk = parsed.hunks.back();
    // With diff.suppressBlankEmpty git writes an empty context line without its space. It has to
    // be kept, since it counts on both sides.
    if (line.empty()) {
      hunk.lines.push_back(PatchLine{' ', {}, false});
      continue;
    }
    switch (line.front()) {
      case ' ':
      case '+':
      case '-':
        hunk.lines.push_back(PatchLine{line.front(), line.substr(1), false});
        break;
      case '\\':
        // The marker speaks of the line just before it, so it becomes a flag there and takes no
        // part in the line counts.
        if (!hunk.lines.empty()) hunk.lines.back().no_newline = true;
        break;
      default:
        // Once a hunk has begun, the "diff --git" line of a second file ends up here as well.
        return fail(std::string(kUnexpectedLine));
    }
  }
  return parsed;
}

bool header_has(const std::vector<std::string_view>& header, std::string_view prefix) {
  return std::any_of(header.begin(), header.end(), [&](std::string_view l) { return l.starts_with(prefix); });
}

// The kind sits above the 32 bits of the line number, so removal 7 and addition 7 get different
// keys in one map.
std::uint64_t pick_key(diff::LineKind kind, std::uint32_t line) {
  return (static_cast<std::uint64_t>(kind) << 32) | line;
}

// Whether a header shows the mode (a link's or a submodule's) on either side.
bool header_names_mode(const std::vector<std::string_view>& header, std::string_view mode) {
  for (std::string_view l : header) {
    // The index line ends with the mode when both sides share it, as in "index 1a2b..3c4d 120000";
    // a changed, new or deleted mode has a line of its own.
    const bool mode_line = l.starts_with("old mode ") || l.starts_with("new mode ") ||
                           l.starts_with("new file mode ") || l.starts_with("deleted file mode ") ||
                           l.starts_with("index ");
    // The space in front is required so that an object id that happens to end in the same digits
    // isn't read as a mode.
    if (mode_line && l.ends_with(mode) && l.size() > mode.size() && l[l.size() - mode.size() - 1] == ' ')
      return true;
  }
  return false;
}

// Marks that survive the cut, by the rule that a "no newline" marker belongs
// to the last line of each side.
void repair_no_newline(std::vector<PatchLine>& lines) {
  // later_not_add[i]: some line after i is not an addition; later_not_del likewise.
  const std::size_t n = lines.size();
  std::vector<char> later_not_add(n, 0), later_not_del(n, 0);
  bool a = false, b = false;
  // Each slot is written before its own line updates a and b, so a line doesn't count as following
  // itself. A context line belongs to both sides and sets both.
  for (std::size_t i = n; i-- > 0;) {
    later_not_add[i] = a;
    later_not_del[i] = b;
    if (lines[i].kind != '+') a = true;
    if (lines[i].kind != '-') b = true;
  }
  std::vector<PatchLine> out;
  out.reserve(n + 2);
  for (std::size_t i = 0; i < n; ++i) {
    PatchLine l = lines[i];
    if (!l.no_newline) {
      out.push_back(l);
      continue;
    }
    // A means that the old side goes on after this line, B that the new side does; a mark may stay
    // only on a side that ends here.
    const bool A = later_not_add[i];
    const bool B = later_not_del[i];
    if (l.kind == '+') {
      l.no_newline = !B;
      out.push_back(l);
    } else if (l.kind == '-') {
      l.no_newline = !A;
      out.push_back(l);
    } else if (A == B) {
      l.no_newline = !A;
      out.push_back(l);
    } else {
      // The line ends one side but not the other, so it is split. If the old file is "a" without a
      // line feed and only an added "b" after it was picked, context "a" has A false and B true:
      // it becomes "-a" with the mark and "+a" without it, followed by "+b".
      out.push_back(PatchLine{'-', l.text, !A});
      out.push_back(PatchLine{'+', l.text, !B});
    }
  }
  lines = std::move(out);
}

}  // namespace

// Each line keeps its line feed, so joining them gives the bytes back: "a\nb" yields "a\n" and
// "b", and empty input yields no lines. The views point into bytes, which the caller has to keep
// alive.
std::vector<std::string_view> file_lines(std::string_view bytes) {
  std::vector<std::string_view> lines;
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t nl = bytes.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? bytes.size() : nl + 1;
    lines.push_back(bytes.substr(pos, end - pos));
    pos = end;
  }
  return lines;
}

// Drops the line feed and then at most one carriage return, in that order, so "x\r\n" and "x\n"
// show alike. build_patch compares this form with a pick's text, so a change here must also hold
// for whatever fills in the picks.
std::string shown_line(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return diff::decode_text(std::string(line));
}

// The sign must be the token's first character: "-3,2" with '-' gives start 3 and count 2, while
// "+3,2" with '-' gives none.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_range(std::string_view token, char sign) {
  if (token.empty() || token.front() != sign) return std::nullopt;
  const std::optional<diff::Range> range = diff::parse_range(token.substr(1));
  if (!range) return std::nullopt;
  return std::pair{range->start, range->count};
}

// The first line with the prefix decides. A quoted path keeps its quotes and its a/ or b/, because
// the strip text isn't at its start; build_patch deals with that form.
std::optional<std::string> header_path(const std::vector<std::string_view>& header, std::string_view prefix,
                                       std::string_view strip) {
  for (std::string_view l : header) {
    if (!l.starts_with(prefix)) continue;
    std::string_view rest = l.substr(prefix.size());
    // git ends the name with a tab when the path has a space in it; the tab isn't part of the
    // name.
    if (rest.ends_with('\t')) rest.remove_suffix(1);
    if (rest == "/dev/null") return std::nullopt;
    if (rest.size() > 1 && rest.starts_with(strip)) rest.remove_prefix(strip.size());
    return std::string(rest);
  }
  return std::nullopt;
}

// The options override the person's settings: colours, an external diff tool or text conversion
// would give text that can't be applied, and build_patch relies on the a/ and b/ prefixes.
// ":(literal)" keeps characters such as * in a path from acting as a pattern.
Result<std::string> file_diff_for_patch(const git::Repo& repo, std::string_view path, bool cached) {
  // A submodule's patch is its two "Subproject commit" lines whatever the
  // person's configuration asks for.
  std::vector<std::string> args = {"diff",           "--no-color",     "--no-ext-diff",  "--no-textconv",
                                   "--no-renames",   "--src-prefix=a/", "--dst-prefix=b/", "-U3",
                                   "--submodule=short"};
  if (cached) args.push_back("--cached");
  args.push_back("--");
  args.push_back(":(literal)" + std::string(path));
  return git::run(repo, args);
}

// Gives none when nothing was picked. Take the hunk " a", "-b", "+c" at -1,2 +1,2 with only
// addition 2 picked. Forward, the removal turns into context: " a", " b", "+c" under "@@ -1,2 +1,3
// @@". In reverse the text has to match the new side, so the removal is dropped: " a", "+c" under
// "@@ -1,1 +1,2 @@".
Result<std::optional<std::string>> build_patch(std::string_view diff, const std::vector<PickedLine>& picks,
                                               bool reverse) {
  ParsedDiff parsed = VT_TRY(parse(diff));
  // "* Unmerged path" is what a cached diff shows of a file in conflict.
  if (header_has(parsed.header, "diff --cc") || header_has(parsed.header, "diff --combined") ||
      header_has(parsed.header, "* Unmerged path "))
    return fail(std::string(kConflicts));
  if (header_has(parsed.header, "Binary files") || header_has(parsed.header, "GIT binary patch"))
    return fail(std::string(kBinary));

  // The first pick of each (kind, line), and the distinct pairs.
  std::unordered_map<std::uint64_t, const PickedLine*> first_pick;
  for (const PickedLine& p : picks) {
    if (p.kind != diff::LineKind::add && p.kind != diff::LineKind::del) continue;
    first_pick.try_emplace(pick_key(p.kind, p.line), &p);
  }

  std::uint64_t change_total = 0;
  std::uint64_t matched = 0;
  std::vector<PatchHunk> kept;
  for (const PatchHunk& hunk : parsed.hunks) {
    // A range with count 0 names the line before the gap, so numbering starts one further on;
    // "-0,0" starts at 1.
    std::uint64_t old_no = std::uint64_t{hunk.old_start} + (hunk.old_count == 0 ? 1 : 0);
    std::uint64_t new_no = hunk.new_start == 0 ? 1 : hunk.new_start;
    PatchHunk out;
    out.old_start = hunk.old_start;
    out.old_count = hunk.old_count;
    out.new_start = hunk.new_start;
    out.new_count = hunk.new_count;
    bool has_change = false;
    for (const PatchLine& line : hunk.lines) {
      // Looks at every line of git's hunk, dropped ones included, because the placing in reverse
      // depends on the form of git's range and not on what is left of it.
      if (line.kind != '-') out.only_removals = false;
      if (line.kind == ' ') {
        out.lines.push_back(line);
        ++old_no;
        ++new_no;
        continue;
      }
      const bool is_del = line.kind == '-';
      const std::uint64_t number = is_del ? old_no : new_no;
      ++change_total;
      const PickedLine* pick = nullptr;
      // A number beyond 32 bits would lose its upper part in the key and could match some other
      // line's pick.
      if (number <= 0xFFFFFFFFull) {
        auto it = first_pick.find(pick_key(is_del ? diff::LineKind::del : diff::LineKind::add,
                                           static_cast<std::uint32_t>(number)));
        if (it != first_pick.end()) pick = it->second;
      }
      if (pick) {
        // The number alone isn't enough: if the file changed since the lines were shown, another
        // line may now stand at that number.
        if (shown_line(line.text) != pick->text) return fail(std::string(kStaleFile));
        out.lines.push_back(line);
        ++matched;
        has_change = true;
      } else if (is_del != reverse) {
        // Forward keeps an unpicked removal as context, reverse an unpicked addition.
        out.lines.push_back(PatchLine{' ', line.text, line.no_newline});
      }
      if (is_del) {
        ++old_no;
      } else {
        ++new_no;
      }
    }
    // A hunk without a pick is left out entirely, and its gain or loss of lines then doesn't shift
    // the later hunks.
    if (has_change) kept.push_back(std::move(out));
  }

  // Each key can match one line of the diff at most, so fewer matches than keys means that some
  // picked line is no longer there.
  if (first_pick.size() != matched) return fail(std::string(kStaleFile));
  if (kept.empty()) return std::optional<std::string>{};

  const bool all_picked = matched == change_total;
  // A link's target or a submodule's commit is one value: part of its change is no change git can store.
  if (!all_picked) {
    if (header_names_mode(parsed.header, "120000")) return fail(std::string(kSymlink));
    if (header_names_mode(parsed.header, "160000")) return fail(std::string(kSubmodule));
  }

  std::string patch;
  patch.reserve(diff.size());
  // In reverse, undoing a creation is what deletes the file, so the header line to look for is the
  // opposite one.
  const bool removes_file = reverse ? header_has(parsed.header, "new file mode ")
                                    : header_has(parsed.header, "deleted file mode ");
  if (!all_picked && removes_file) {
    // With only some lines picked the file must stay, so the header that deletes it is replaced by
    // one for a plain edit. Forward, "+++ " names /dev/null and gives none, and the path comes
    // from "--- ".
    std::optional<std::string> path = header_path(parsed.header, "+++ ", "b/");
    if (!path) path = header_path(parsed.header, "--- ", "a/");
    if (path) {
      std::string old_name, new_name;
      // Takes off the opening quote and the prefix but leaves the closing quote in inner, so the
      // format strings add just an opening one. git's escapes inside the quotes stay as they are.
      if (path->starts_with('"')) {
        std::string_view inner = std::string_view(*path).substr(1);
        if (inner.size() >= 2 && (inner.starts_with("a/") || inner.starts_with("b/"))) inner.remove_prefix(2);
        old_name = fmt::format("\"a/{}", inner);
        new_name = fmt::format("\"b/{}", inner);
      } else {
        old_name = "a/" + *path;
        new_name = "b/" + *path;
      }
      patch += fmt::format("diff --git {} {}\n--- {}\n+++ {}\n", old_name, new_name, old_name, new_name);
    }
  } else {
    for (std::string_view l : parsed.header) {
      // Picking some of the lines doesn't include a change of mode; it goes along only when the
      // whole change is picked. "new file mode" has a different start and stays.
      if (!all_picked && (l.starts_with("old mode ") || l.starts_with("new mode "))) continue;
      patch.append(l);
      patch.push_back('\n');
    }
  }

  // The lines gained so far by the hunks written out. Forward, the old side is git's own and the
  // new side moves: after a hunk that gained 1, one at -10,3 has base_old 9 and base_new 10 and
  // starts at +11.
  std::int64_t offset = 0;
  for (std::size_t h = 0; h < kept.size(); ++h) {
    PatchHunk& hunk = kept[h];
    // Has to come after the cut, since dropped lines and new context decide which line ends each
    // side.
    repair_no_newline(hunk.lines);
    std::int64_t old_count = 0, new_count = 0;
    for (const PatchLine& l : hunk.lines) {
      if (l.kind != '+') ++old_count;
      if (l.kind != '-') ++new_count;
    }
    std::int64_t base_old = 0, base_new = 0;
    if (!reverse) {
      // The base is the number of lines before the hunk. A range with count 0 already names that
      // line, while any other start is one past it.
      base_old = hunk.old_count == 0 ? std::int64_t{hunk.old_start} : std::int64_t{hunk.old_start} - 1;
      base_new = base_old + offset;
      if (base_new < 1) base_new = 0;
    } else {
      if (hunk.new_start == 0) {
        base_new = 0;
      } else {
        base_new = hunk.only_removals ? std::int64_t{hunk.new_start} : std::int64_t{hunk.new_start} - 1;
      }
      // In reverse the new side is the one the patch has to match, so its place stays git's, and
      // the old side is worked out by taking the offset away.
      base_old = base_new - offset;
      if (base_old < 1) base_old = 0;
    }
    // Turns the base back into git's form: one further for a side with lines, the base itself for
    // an empty side. A whole file removed comes out as "@@ -1,2 +0,0 @@" when it had two lines.
    const std::int64_t old_start = old_count > 0 ? base_old + 1 : base_old;
    const std::int64_t new_start = new_count > 0 ? base_new + 1 : base_new;
    patch += fmt::format("@@ -{},{} +{},{} @@\n", old_start, old_count, new_start, new_count);
    for (const PatchLine& l : hunk.lines) {
      patch.push_back(l.kind);
      patch.append(l.text);
      patch.push_back('\n');
      if (l.no_newline) patch += "\\ No newline at end of file\n";
    }
    offset += new_count - old_count;
  }
  return std::optional<std::string>(std::move(patch));
}

}  // namespace stage
