#pragma once
// The unified diff parser: turns git's diff text into FileDiff records while
// git writes it, and the stream that runs git and routes each finished file.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/error.h"
#include "diff/records.h"

namespace git {
class Repo;
}

namespace platform {
class Child;
}

namespace diff {

// Most bytes of line text one file may hold: file models address their text
// with 32-bit offsets. A file past it becomes a too-large record without hunks.
inline constexpr std::uint64_t kMaxFileTextBytes = std::numeric_limits<std::uint32_t>::max();

// The last pass over one parsed file: mode_changed with hunks becomes
// modified, the type by extension, and the Git LFS pointer test.
FileDiff finish_file(FileDiff file);

// Line-at-a-time parser of unified diff text. Each finished file (already
// through finish_file) goes to the callback. Lines are given without their
// final 0x0A.
class Parser {
 public:
  using OnFile = std::function<void(FileDiff)>;

  explicit Parser(OnFile on_file, std::uint64_t max_text_bytes = kMaxFileTextBytes)
      : on_file_(std::move(on_file)), max_text_bytes_(max_text_bytes) {}

  void line(std::string_view raw);
  // Finishes the current file, if any (end of output, or the next commit of a log).
  void finish();

  // Feeds a whole recorded output (split at 0x0A) and finishes.
  void feed_all(std::string_view bytes);

  // True while the current hunk still expects lines (a log reader tells its
  // commit lines from hunk lines by it).
  bool in_hunk() const { return rem_old_ > 0 || rem_new_ > 0; }

 private:
  void start_file(std::string_view rest);
  void header_line(std::string_view text);
  void hunk_line(std::string_view raw);
  void add_line(LineKind kind, std::optional<std::uint32_t> old_no, std::optional<std::uint32_t> new_no,
                std::string_view content);
  void make_too_large();

  OnFile on_file_;
  std::uint64_t max_text_bytes_;
  std::optional<FileDiff> cur_;
  std::uint64_t text_bytes_ = 0;  // line text held by the current file
  std::uint32_t next_old_ = 0, next_new_ = 0;
  std::uint32_t rem_old_ = 0, rem_new_ = 0;
  std::string scratch_;
};

// Parses a whole recorded output into its files, in order.
std::vector<FileDiff> parse_all(std::string_view bytes);

// ---- Routing --------------------------------------------------------------

using PathPair = std::pair<std::optional<std::string>, std::optional<std::string>>;

struct PathPairHash {
  std::size_t operator()(const PathPair& p) const noexcept;
};

// The (old path, new path) pairs already handed on by a load.
using SeenSet = std::unordered_set<PathPair, PathPairHash>;

// Receives each file with its position.
using Consumer = std::function<void(std::size_t position, FileDiff file)>;

// The consumer wrapper of one run: drops duplicates, numbers files and sets
// aside those that need a second look at their content.
class Router {
 public:
  Router(SeenSet& seen, std::size_t& counter, const Consumer& consumer)
      : seen_(seen), counter_(counter), consumer_(consumer) {}

  // One finished file, at the next position.
  void route(FileDiff file);
  // One finished file at a position of the caller's, which route's counter
  // does not count (skip_to moves it on).
  void route_at(std::size_t position, FileDiff file);
  // The next positions of route come after `position` - 1 at least.
  void skip_to(std::size_t position) { counter_ = std::max(counter_, position); }
  // At the end of the run: classifies the set-aside files and hands them on
  // (the re-check list first, then the type list).
  void finish(const git::Repo& repo, bool new_is_worktree, bool textconv);
  // From now on, whenever the set-aside files hold `max_lines` diff lines or
  // more, they are classified and handed on at once (as finish does), so that
  // a long diff is neither held whole nor handed on only at its end.
  void finish_every(const git::Repo& repo, bool new_is_worktree, bool textconv, std::size_t max_lines);

  const std::vector<std::pair<std::size_t, FileDiff>>& recheck_list() const { return recheck_; }
  const std::vector<std::pair<std::size_t, FileDiff>>& type_list() const { return types_; }

 private:
  SeenSet& seen_;
  std::size_t& counter_;
  const Consumer& consumer_;
  std::vector<std::pair<std::size_t, FileDiff>> recheck_;
  std::vector<std::pair<std::size_t, FileDiff>> types_;
  struct Early {
    const git::Repo* repo;
    bool new_is_worktree;
    bool textconv;
    std::size_t max_lines;
  };
  std::optional<Early> early_;
  std::size_t held_lines_ = 0;
  void held(const FileDiff& file);
  void place(std::size_t position, FileDiff file);
};

// True when a file cut short by a failing git can still be trusted: it is
// binary, or it has hunks that all hold exactly the lines their headers announce.
bool file_complete(const FileDiff& file);

// Lets another thread end a diff while it is read: stop() asks the git
// process of the stream that runs (and of any stream that starts afterwards,
// at its start) to end, and its load fails. Once stopped it stays stopped.
class StopSignal {
 public:
  void stop();
  bool stopped() const;
  // The stream's side: false when stopped already (the child is then killed).
  bool attach(platform::Child& child);
  // Called before the child is waited for, so that no later stop() reaches
  // another process that took its id.
  void detach();

 private:
  mutable std::mutex lock_;
  platform::Child* child_ = nullptr;
  bool stopped_ = false;
};

// What a stream asks of a caller that adds files of its own to it (a long
// diff read in parts by several gits at once), on the stream's thread.
class StreamHook {
 public:
  virtual ~StreamHook() = default;
  // Before each file of the stream's own git, in git's order: false ends the
  // stream there; it then hands on nothing more of its git and succeeds.
  virtual bool take(const FileDiff& file) = 0;
  // After each file handed on: the caller may hand on others (with their
  // own positions) through the same router.
  virtual void between(Router& router) = 0;
  // Once the stream's git output has ended (before its last file is taken).
  virtual void close() = 0;
  // After the stream's last file, when its git succeeded.
  virtual void finish(Router& router) = 0;
  // Whether the stream's git writes its raw listing before the patches
  // ("--raw" with the patch output): its lines, without their line feed,
  // then go to `listing_line` instead of the parser, and `listed` follows
  // once the first patch begins or the output ends.
  virtual bool reads_listing() const { return false; }
  virtual void listing_line(std::string_view /*line*/) {}
  virtual void listed() {}
};

// Runs git with `args` in the repository and hands every file of its diff
// output to the consumer (through a Router) while git writes. `stop`, when
// given, can end it from another thread; `hook`, when given, can cut it
// short and add files.
Result<void> stream(const git::Repo& repo, bool new_is_worktree, const std::vector<std::string>& args, bool textconv,
                    SeenSet& seen, std::size_t& counter, const Consumer& consumer, StopSignal* stop = nullptr,
                    StreamHook* hook = nullptr);

// Runs git with `args` and hands each parsed file of its diff output, in
// order, to `on_file` while git writes; the last file only when git
// succeeded. `stop`, when given, can end it from another thread.
Result<void> parse_run(const git::Repo& repo, const std::vector<std::string>& args, StopSignal* stop,
                       const std::function<void(FileDiff)>& on_file);

namespace detail {
// The reading and parsing half of stream, over an open descriptor: parses
// until the end (or a read error, which is returned after draining the rest).
// Finished files go to `on_file`, the last one included.
Result<void> parse_fd(int fd, Parser& parser);
}  // namespace detail

}  // namespace diff
