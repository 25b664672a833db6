#pragma once
// Partial patches: the one-file diff that staging, unstaging and discarding
// of picked lines cut from, the record of a picked line, and the cutter that
// keeps only the picked changes of that diff.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "diff/records.h"
#include "git/runner.h"

namespace stage {

// One line the person picked, as the diff view showed it.
struct PickedLine {
  std::string text;          // without its line ending
  std::uint32_t line = 0;    // new-side number for an added line, old-side number for a removed one
  diff::LineKind kind = diff::LineKind::context;  // context picks are ignored

  friend bool operator==(const PickedLine&, const PickedLine&) = default;
};

// The messages of a cut that can't be made.
inline constexpr std::string_view kStaleFile = "The file changed since it was shown; try again";
inline constexpr std::string_view kNoPickedChanges = "None of the picked lines are changes";

// The unified diff of one file: index against work tree, or HEAD against the
// index when `cached`. Empty output means the file has no change on that side.
// Git's failure is passed on as it is.
Result<std::string> file_diff_for_patch(const git::Repo& repo, std::string_view path, bool cached);

// Cuts out of one file's diff a patch holding only the picked changes.
// Forward patches are applied to the diff's old side, reverse ones (with
// git's -R) to its new side. A value of none means no picked line is a change.
Result<std::optional<std::string>> build_patch(std::string_view diff, const std::vector<PickedLine>& picks,
                                               bool reverse);

// The lines of a file, each with its own line feed; the last may have none.
std::vector<std::string_view> file_lines(std::string_view bytes);

// A line as the diff view shows it, which is what a pick's text is compared
// with: less one line feed, then less one carriage return, and decoded.
std::string shown_line(std::string_view line);

// The path named by the first header line that begins with `prefix`
// ("+++ " or "--- "), with one trailing tab dropped and `strip` ("b/" or
// "a/") removed; none for "/dev/null" or when no line has the prefix.
std::optional<std::string> header_path(const std::vector<std::string_view>& header, std::string_view prefix,
                                       std::string_view strip);

// One range of a hunk header ("-a,b" or "+c"): (start, count), the count 1
// when it is missing; none when the word is not of that form.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_range(std::string_view token, char sign);

}  // namespace stage
