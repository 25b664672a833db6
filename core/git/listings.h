#pragma once
// File listings that are not a status: folders worth watching, ignored paths,
// the folders ignore rules cover, tracked files, unmerged paths and the
// conflicts resolved during the operation in progress.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "git/runner.h"

namespace git {

// The folders to watch: the given absolute folders (all of the work tree when
// none) and every folder on the way to a listed file, with untracked folders
// walked down to folders that no ignore rule covers. Ordered component by
// component. Never fails.
std::vector<std::filesystem::path> list_files(const Repo& repo, const std::vector<std::filesystem::path>& folders);

// The ignored folders (only those an ignore rule covers themselves), then the
// ignored files, as absolute paths, within the given folders (all of the work
// tree when none, or when the top folder is among them). Never fails.
std::vector<std::filesystem::path> list_ignored(const Repo& repo, const std::vector<std::filesystem::path>& folders);

// Which of these relative folder texts (without a trailing "/") the ignore
// rules cover; none when git could not tell.
std::optional<std::set<std::string>> ignored_folders(const Repo& repo, const std::vector<std::string>& folders);

// As ignored_folders, but every given folder counts as ignored when git could not tell.
std::set<std::string> ignored_folders_or_all(const Repo& repo, const std::vector<std::string>& folders);

// The ":(literal)" pathspecs of absolute folders below `top`, produced on
// demand. Folders outside `top`, `top` itself and folders whose relative
// path is not valid UTF-8 produce nothing.
class LiteralPathspecs {
 public:
  LiteralPathspecs(std::filesystem::path top, const std::vector<std::filesystem::path>& folders)
      : top_(std::move(top)), folders_(&folders) {}

  class iterator {
   public:
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    const std::string& operator*() const { return current_; }
    const std::string* operator->() const { return &current_; }
    iterator& operator++() {
      advance();
      return *this;
    }
    void operator++(int) { advance(); }
    friend bool operator==(const iterator& a, std::default_sentinel_t) { return a.owner_ == nullptr; }

   private:
    friend class LiteralPathspecs;
    explicit iterator(const LiteralPathspecs* owner) : owner_(owner) { advance(); }
    void advance();
    const LiteralPathspecs* owner_ = nullptr;
    std::size_t next_ = 0;
    std::string current_;
  };

  iterator begin() const { return iterator(this); }
  std::default_sentinel_t end() const { return {}; }
  bool empty() const { return begin() == end(); }

 private:
  std::filesystem::path top_;
  const std::vector<std::filesystem::path>* folders_;
};

inline LiteralPathspecs literal_pathspecs(std::filesystem::path top, const std::vector<std::filesystem::path>& folders) {
  return LiteralPathspecs(std::move(top), folders);
}

// Every tracked path, an unmerged one once, in git's order.
Result<std::vector<std::string>> tracked_files(const Repo& repo);

// The unmerged paths, each once, as git's bytes (turn them into text only to
// show them); empty when git fails.
std::vector<std::string> conflicted_paths(const Repo& repo);

// The paths whose conflict was resolved during the merge, rebase, cherry-pick
// or revert in progress (their recorded "ours" side is HEAD's version), as
// git's bytes; empty when there is none or anything fails.
std::vector<std::string> resolved_conflicts(const Repo& repo);

}  // namespace git
