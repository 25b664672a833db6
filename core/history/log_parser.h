#pragma once
// The reader of git's log with patches of one file: commit record lines
// (0x1E, then seven fields split by 0x1F) interleaved with each commit's
// unified diff. Every finished file patch is handed on with its commit.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "diff/parser.h"
#include "diff/records.h"
#include "history/commit_record.h"

namespace history {

// The format of the record line that opens every commit.
inline constexpr std::string_view kLogPatchFormat = "--format=%x1e%H%x1f%P%x1f%an%x1f%ae%x1f%at%x1f%ai%x1f%s";

// Numbered commit: the ordinal of its record line (from 1) and the record.
using NumberedCommit = std::pair<std::uint64_t, CommitRecord>;

class LogPatchParser {
 public:
  using Consumer = std::function<void(const NumberedCommit& commit, diff::FileDiff file)>;

  explicit LogPatchParser(Consumer consumer);
  LogPatchParser(const LogPatchParser&) = delete;
  LogPatchParser& operator=(const LogPatchParser&) = delete;

  // One output line without its final line feed.
  void line(std::string_view raw);
  // After the last line: completes the current file.
  void finish();

  // Record lines met so far, well-formed or not.
  std::uint64_t records_seen() const { return records_seen_; }

 private:
  void on_file(diff::FileDiff file);

  Consumer consumer_;
  std::optional<NumberedCommit> current_;
  std::uint64_t records_seen_ = 0;
  diff::Parser patch_;  // the file patches of the current commit
};

}  // namespace history
