// The reader of git's log with patches: every file it hands on is sound and
// belongs to a record line already read, and the commits and hunks it read,
// written out again as git writes them, read back the same.

#include <string>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "commit_checks.h"
#include "diff_checks.h"
#include "history/log_parser.h"
#include "support.h"
#include "targets.h"

namespace fuzz {

namespace {

struct Seen {
  history::CommitRecord commit;
  diff::FileDiff file;
};

std::vector<std::pair<std::uint64_t, Seen>> read_log(std::string_view bytes, std::uint64_t* records = nullptr) {
  std::vector<std::pair<std::uint64_t, Seen>> out;
  history::LogPatchParser p([&](const history::NumberedCommit& c, diff::FileDiff f) {
    out.push_back({c.first, Seen{c.second, std::move(f)}});
  });
  while (!bytes.empty()) {
    const std::size_t nl = bytes.find('\n');
    p.line(bytes.substr(0, nl));
    if (nl == std::string_view::npos) break;
    bytes.remove_prefix(nl + 1);
  }
  p.finish();
  if (records) *records = p.records_seen();
  return out;
}

}  // namespace

int log_patches(const std::uint8_t* data, std::size_t size) {
  std::uint64_t records = 0;
  const auto seen = read_log(text(data, size), &records);
  std::uint64_t last = 0;
  bool rewritable = true;
  for (const auto& [number, s] : seen) {
    check(number >= 1 && number <= records, "a file's commit is a record line already read");
    check(number >= last, "files come in the order of their commits");
    last = number;
    check_commit_record(s.commit);
    check_diff_file(s.file);
    rewritable = rewritable && diff_rewritable(s.file);
  }
  if (!rewritable) return 0;

  // The same commits and hunks, written as git's log writes them.
  std::string log;
  std::uint64_t prev = 0;
  for (const auto& [number, s] : seen) {
    if (number != prev) log += "\x1e" + write_record_fields(s.commit) + "\n\n";
    prev = number;
    log += write_diff_hunks(s.file);
  }
  const auto again = read_log(log);
  check(again.size() == seen.size(), "a written log reads back every file");
  for (std::size_t i = 0; i < again.size() && i < seen.size(); ++i) {
    check(again[i].second.commit == seen[i].second.commit, "a written log reads back each commit");
    check(again[i].second.file.hunks == seen[i].second.file.hunks, "a written log reads back each file's hunks");
  }
  return 0;
}

}  // namespace fuzz
