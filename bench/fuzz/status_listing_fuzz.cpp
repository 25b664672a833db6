// Git's status listing (porcelain, NUL-separated) and the fold of a few
// paths' status into a whole-tree one: the summary agrees with its records,
// the records written out again read back the same, and a fold gives what
// replacing the folded paths' entries gives.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "git/status.h"
#include "support.h"
#include "targets.h"

namespace fuzz {

namespace {

using git::StatusCode;
using git::StatusSummary;

// Either column can carry the R or C. Such a record is followed by one more NUL-terminated field,
// its source, so the writer and the fold check both ask here.
bool rename_or_copy(StatusCode c) { return c.x == 'R' || c.x == 'C' || c.y == 'R' || c.y == 'C'; }

// Recounts the map's records and compares the totals with the stored ones. It runs on parsed
// summaries and again on a folded one, whose totals have to follow its changed map.
void check_summary(const StatusSummary& s) {
  bool staged = false;
  if (s.codes) {
    std::uint64_t records = 0;
    for (const auto& [path, list] : *s.codes) {
      check(!list.empty(), "a listed path has codes");
      records += list.size();
      for (StatusCode c : list) {
        check(!(c.x == '!' && c.y == '!'), "ignored paths are not counted");
        staged = staged || (c.x != ' ' && c.x != '!' && c.x != '?');
      }
    }
    check(records == s.entries, "entries count the records of the map");
    check(s.staged == staged, "staged exactly when a record has an index-side change");
    for (const std::string& p : s.conflicted) check(s.codes->contains(p), "a conflicted path is in the map");
  } else {
    // With no map there is nothing to recount, so the entry count alone is checked.
    check(s.entries > git::kStatusMapLimit, "the map is left out only past its limit");
  }
}

// The summary's records as git writes them (a rename's source as an empty field).
std::string write_status(const StatusSummary& s) {
  // The caller must have checked that codes holds a map. A record 'R',' ' for path b becomes "R
  // b", NUL, NUL; without the second NUL the next record would stand in the source's place.
  std::string out;
  for (const auto& [path, list] : *s.codes) {
    for (StatusCode c : list) {
      out += c.x;
      out += c.y;
      out += ' ';
      out += path;
      out += '\0';
      if (rename_or_copy(c)) out += '\0';
    }
  }
  for (const std::string& p : s.ignored) out += "!! " + p + '\0';
  return out;
}

// Records are written in the map's path order, which may differ from the input's, so the conflict
// lists are compared without regard to order.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The added slash keeps path "src" from matching "src2/a", while "src/a" still matches.
bool at_or_under(const std::string& key, const std::string& path) {
  return key == path || key.starts_with(path + "/");
}

}  // namespace

int status_listing(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = text(data, size);
  const StatusSummary s = git::parse_status(bytes);
  check_summary(s);
  if (s.codes) {
    const StatusSummary again = git::parse_status(write_status(s));
    check(again.codes == s.codes, "written records read back the same");
    check(again.entries == s.entries && again.staged == s.staged, "written records count the same");
    check(sorted(again.conflicted) == sorted(s.conflicted), "written records keep the conflicts");
    check(again.ignored == s.ignored, "written records keep the ignored paths");
  }

  // A fold: the whole-tree listing, "\n\n", the paths' listing, "\n\n", the
  // paths one a line.
  const std::size_t a = bytes.find("\n\n");
  if (a == std::string_view::npos) return 0;
  // The search starts past the first separator, so the two can't share a line feed.
  const std::size_t b = bytes.find("\n\n", a + 2);
  if (b == std::string_view::npos) return 0;
  StatusSummary held = git::parse_status(bytes.substr(0, a));
  const StatusSummary partial = git::parse_status(bytes.substr(a + 2, b - a - 2));
  std::vector<std::string> paths;
  std::string_view rest = bytes.substr(b + 2);
  // A last line without a line feed still counts, and a trailing one adds no empty path: "a\n\nb"
  // gives "a", "" and "b".
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    paths.emplace_back(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  // The fold changes held in place, so the state before it is kept to build the expected result
  // from.
  const StatusSummary before = held;
  if (!git::status_paths_under(held, paths, partial)) {
    check(held.codes == before.codes || !held.codes, "a refused fold leaves the map, or drops it");
    return 0;
  }
  check(before.codes && partial.codes, "a fold needs both maps");
  // Kept entries go in first, then the partial ones over them. With a, src/x and src2/y held, path
  // src and a partial src/z, the result is a, src/z and src2/y; src/x goes because the partial
  // listing lacks it.
  std::map<std::string, std::vector<StatusCode>> want;
  for (const auto& [path, list] : *before.codes) {
    bool folded = false;
    for (const std::string& p : paths) folded = folded || at_or_under(path, p);
    if (folded) {
      for (StatusCode c : list) check(!rename_or_copy(c), "a folded path held no rename");
      continue;
    }
    want[path] = list;
  }
  for (const auto& [path, list] : *partial.codes) want[path] = list;
  check(held.codes == want, "a fold replaces the entries at and under the paths");
  check_summary(held);
  check(held.ignored.empty(), "a fold drops the ignored paths");
  return 0;
}

}  // namespace fuzz
