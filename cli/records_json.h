#pragma once
// The JSON records of the command-line tool's outputs that describe
// comments, commits and file histories, and the data the log needs: the
// commits under review and the refs that point at each. Every builder keeps
// its keys in a fixed order and leaves out what the record's rules leave out.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "anchor/anchor.h"
#include "diff/records.h"
#include "git/refs.h"
#include "git/runner.h"
#include "history/commit_record.h"
#include "history/file_history.h"
#include "review/records.h"
#include "target/resolve.h"

namespace cli {

using Json = nlohmann::ordered_json;

// ---- Comments ----

// The bytes of `path` on one side of a diff: the staged file, the work-tree
// file, or the file at the commit. None when it can't be read, for the empty
// tree, and for a revision git would read as an option (never handed to git).
std::optional<std::string> side_file_bytes(const git::Repo& repo, const target::SideSource& side,
                                           std::string_view path);

// side_file_bytes of many files (path, side kind, side id), in their order;
// what git holds is read by one git run.
std::vector<std::optional<std::string>> side_files_bytes(
    const git::Repo& repo, std::span<const std::tuple<std::string, target::SideSource::Kind, std::string>> files);

// Where a comment stands in today's text of its side: the work-tree file for
// the new side; for the old side the old side of the comment's own target
// ("branch" when it has none) resolved now. None when that can't be read.
std::optional<anchor::Relocation> locate_comment(const git::Repo& repo, const review::Comment& comment);

// locate_comment for the comments of one listing: each comment target is
// resolved once, however many old-side comments were made on it, and each
// file text is read and cut into lines once, however many comments sit on it.
class CommentLocator {
 public:
  explicit CommentLocator(const git::Repo& repo);
  ~CommentLocator();
  // One comment; the text last read is kept for the next comment on the same file.
  std::optional<anchor::Relocation> locate(const review::Comment& comment);
  // Every comment, in their order. The texts are read a few at a time, side
  // by side, and only a few are held at once.
  std::vector<std::optional<anchor::Relocation>> locate_all(std::span<const review::Comment> comments);
  // The comments at the `picked` positions: one place for each, in that order.
  // `files` numbers the picked comments' files as file_ranks does (worked
  // out here when not given).
  std::vector<std::optional<anchor::Relocation>> locate_all(std::span<const review::Comment> comments,
                                                            std::span<const std::size_t> picked,
                                                            std::span<const std::uint32_t> files = {});
  // Starts resolving the targets of the old-side comments among these and
  // reading their files' texts from git, on a thread of its own, for the next
  // locate_all (which takes what was read ahead instead of reading it again).
  // A later call reads only what the earlier ones did not. The comments need
  // not outlive the call.
  void read_ahead(std::span<const review::Comment* const> comments);

 private:
  struct Source;
  struct Text;
  struct ReadAhead;
  // A file on a side: its path, the side's kind and id.
  using TextKey = std::tuple<std::string, target::SideSource::Kind, std::string>;
  using TextsRead = std::map<TextKey, std::optional<std::string>, std::less<>>;
  // The old side of each target text, resolved side by side.
  std::vector<std::optional<target::SideSource>> resolve_each(std::span<const std::string> targets) const;
  std::optional<Source> source_of(const review::Comment& comment);
  // locate_all for the picked comments at positions `these` of `picked`, all
  // on one side (the old side's targets resolved): out[k] for each k of `these`.
  void place_side(std::span<const review::Comment> comments, std::span<const std::size_t> picked,
                  std::span<const std::size_t> these, std::span<const std::uint32_t> files,  // one per pick
                  std::vector<std::optional<anchor::Relocation>>& out);
  const git::Repo& repo_;
  // The old side of each target text; none when it didn't resolve.
  std::map<std::string, std::optional<target::SideSource>, std::less<>> old_sides_;
  std::unique_ptr<Text> last_;
  std::shared_ptr<ReadAhead> ahead_;  // a read_ahead not yet taken (the last; it takes the earlier ones)
  TextsRead texts_read_;              // the texts it read, until each is used
};

// A comment record; with a place, "current" {line, end_line, placement} last.
Json comment_json(const review::Comment& comment, const std::optional<anchor::Relocation>& place = std::nullopt);

using PlacedThread = std::pair<review::Comment, std::optional<anchor::Relocation>>;

// Every thread with its place, in order.
std::vector<PlacedThread> place_threads(std::span<const review::Comment> threads, const git::Repo& repo);
// One comment record per pair, with "current" when placed.
Json threads_json(std::span<const PlacedThread> threads);
// threads_json of place_threads.
Json placed_threads_json(std::span<const review::Comment> threads, const git::Repo& repo);
// One comment record per comment, none with "current".
Json added_comments_json(std::span<const review::Comment> comments);
// One {"comment": record with "current" when placed, "events": []} per thread.
Json thread_events_json(std::span<const review::Comment> threads, const git::Repo& repo);

// ---- Commits ----

// The commit record of each id, in order; ids that can't be read are left out.
std::vector<history::CommitRecord> collect_commits(const git::Repo& repo, const target::ResolvedTarget& resolved);

// A ref pointing at a commit: kind "head", "branch", "tag" or "remote".
struct RefDecoration {
  std::string kind;
  std::string name;
  friend bool operator==(const RefDecoration&, const RefDecoration&) = default;
};

// The refs that point at `id`: branches (the checked-out one as "head",
// remote-tracking ones as "remote"), then tags; ordered head, branch, tag,
// remote, each kind in listing order.
std::vector<RefDecoration> ref_decorations(const git::RefListing& refs, std::string_view id);

// The decorations as `log` prints them after the short id: " (HEAD -> main,
// tag: v1, origin/main)", or "" when there are none.
std::string decorations_text(std::span<const RefDecoration> decorations);

// `log --json`: sha, author, time, subject, refs per commit.
Json log_json(std::span<const history::CommitRecord> commits, const git::RefListing& refs);

// `history --json`: sha, parents, author, email, time, subject and files per
// entry; each file with path, status, counts, old_path (renames only) and,
// with `patch`, its file record (file_diff_json) under "diff".
Json history_json(std::span<const history::HistoryEntry> entries, bool patch);

}  // namespace cli
