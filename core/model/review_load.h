#pragma once
// Loading everything a repository tab shows for its review target: the
// resolved sides, one diff per group of changes modelled while git writes it,
// untracked and conflicted files, blob sizes, the file order, the comments
// placed on lines and whole files where they are needed. One early snapshot
// goes to the tab once 400 lines are modelled; files of the previous model
// whose content is unchanged are reused, and a reload of a few changed
// work-tree paths rebuilds only their files.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/channel.h"
#include "base/error.h"
#include "diff/records.h"
#include "git/commits.h"
#include "git/runner.h"
#include "history/commit_record.h"
#include "model/contents.h"
#include "model/file_lists.h"
#include "model/file_model.h"
#include "model/placement.h"
#include "review/store.h"
#include "target/resolve.h"
#include "target/target.h"

namespace model {

// SipHash-1-3, fed piece by piece (the hasher the content hash of a diff
// record writes into).
class SipHasher13 {
 public:
  explicit SipHasher13(std::uint64_t k0 = 0, std::uint64_t k1 = 0);
  void write(const void* data, std::size_t n);
  void write_u64(std::uint64_t v);  // 8 bytes, little-endian
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t m);
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;   // pending bytes, little-endian
  std::size_t ntail_ = 0;    // how many bytes are pending (0-7)
  std::uint64_t length_ = 0;
};

// The person's choice among the changes of the reviewed branch.
enum class ChangeScope : std::uint8_t { All = 0, Committed = 1, Uncommitted = 2, SinceSend = 3 };

// "All", "Committed", "Uncommitted" or "SinceSend".
std::string_view debug_text(ChangeScope scope);

// The tab's diff options.
struct DiffOptions {
  std::uint64_t tab_width = 4;           // columns per tab stop
  std::set<std::string> whole_files;     // keys of the files shown whole
  std::uint32_t context = 3;             // context lines of the diff
  bool ignore_whitespace = false;        // "-w"
};

// Commits that Commit sources index, newest first.
struct CommitList {
  std::vector<history::CommitRecord> records;
  bool more = false;  // more commits exist than were read
};

// The shared, unchanging body of a loaded model.
struct DiffModel {
  std::vector<FileModelPtr> files;  // in display order
  std::shared_ptr<const git::Repo> repo;
  bool new_side_is_worktree = false;
  std::uint64_t total_lines = 0;
  std::shared_ptr<const CommitList> commits;
  std::uint8_t state_a = 3;
  std::uint8_t state_b = 3;
  bool worktree_target = false;  // the target is the uncommitted-changes target
  std::uint8_t conflicts = 2;    // 0 none, 1 some, 2 not looked up

  // The commit records, or null.
  const std::vector<history::CommitRecord>* commit_records() const { return commits ? &commits->records : nullptr; }
};

// Whole seconds and nanoseconds.
struct LoadDuration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;

  // `end` minus `start`; 0 when the clock went backwards.
  static LoadDuration between(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point end);
  friend bool operator==(const LoadDuration&, const LoadDuration&) = default;
};

struct ReviewModel {
  target::ResolvedTarget target;
  std::vector<PlacedComment> comments;
  std::optional<std::string> comments_error;  // why the review's comments could not be read
  std::string branch;
  LoadDuration load_duration;
  std::shared_ptr<const DiffModel> model;
  std::uint64_t model_hash = 0;
};

// What travels from a load to its tab.
struct LoadMessage {
  struct Partial {
    ReviewModel model;
  };
  struct Done {
    ReviewModel model;
    std::optional<git::CommitDetails> commit;  // the one reviewed commit, when exactly one
    std::uint64_t status_generation = 0;
  };
  struct Failed {
    Error error;
  };
  std::variant<Partial, Done, Failed> value;
};

using LoadSender = channel::Sender<LoadMessage>;

// What the caller knows already.
struct LoadInput {
  std::optional<target::ResolvedTarget> resolved_target;   // absent: resolved here
  std::optional<std::vector<std::string>> changed_paths;   // work-tree paths changed since the previous model
  review::BranchHint branch_hint = review::BranchHint::ask_git();
  std::optional<target::HeadState> head_hint;
  // A branch target's base with the commit it named when just read (the
  // base's commit is then not asked again).
  std::optional<target::BaseCommit> base_hint;
};

// Files of a previous model by content key.
using ReuseMap = std::unordered_map<std::uint64_t, FileModelPtr>;

// Model lines that make the early snapshot.
inline constexpr std::uint64_t kPartialLines = 400;

// The content key of one file of a group: the group's two sides, the record
// and the tab width.
std::uint64_t content_key(const Sides& sides, const diff::FileDiff& file, std::uint64_t tab_width);

// SipHash-1-3 over the content keys of the files, in list order.
std::uint64_t model_hash(std::span<const FileModelPtr> files);

// The sum of the line-table lengths.
std::uint64_t total_lines(std::span<const FileModelPtr> files);

// Loads the review of `target`. Sends at most one Partial on `sender` (when
// given); `previous` lends its unchanged files.
Result<ReviewModel> load_review(const git::Repo& repo, const target::Target& target, const LoadInput& input,
                                const DiffOptions& options, std::shared_ptr<const DiffModel> previous,
                                LoadSender* sender, const Highlighter* highlighter = nullptr);

// The same load for the prefetch cache: no previous model, no partial
// rebuild, no early snapshot.
Result<ReviewModel> load_prefetch(const git::Repo& repo, const target::Target& target, const LoadInput& input,
                                  const DiffOptions& options, const Highlighter* highlighter = nullptr);

// The early snapshot: the files so far, sorted by source and path.
ReviewModel partial_model(const target::ResolvedTarget& resolved, std::span<const FileModelPtr> files,
                          bool worktree_target, const git::Repo& repo, std::string_view branch,
                          LoadDuration elapsed);

// Rebuilds only the files that changed work-tree paths touch; none when only a
// full load is safe.
std::optional<std::vector<FileModelPtr>> reload_changed_paths(const git::Repo& repo,
                                                              const target::ResolvedTarget& resolved,
                                                              const DiffOptions& options, const ReuseMap& reuse,
                                                              std::span<const std::string> changed_paths,
                                                              const DiffModel& previous);

// Whether changed path `changed` covers model path `path`: equal, or a folder above it.
bool path_covers(std::string_view changed, std::string_view path);

}  // namespace model
