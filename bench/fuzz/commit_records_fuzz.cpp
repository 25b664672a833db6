// The commit record readers (the NUL-separated log listing and one record
// line): no piece is lost or made up, and what a record's fields write out
// reads back as the same record.

#include <string>
#include <vector>

#include "base/utf8.h"
#include "commit_checks.h"
#include "git/log_commits.h"
#include "history/record_fields.h"
#include "support.h"
#include "targets.h"

namespace fuzz {

void check_commit_record(const history::CommitRecord& r) {
  for (const std::string& p : r.parents) {
    check(!p.empty(), "no empty parent id");
    for (char c : p) check(c != ' ' && c != '\t' && c != '\n', "a parent id holds no white space");
  }
  // One line: none of the first six fields holds the separator.
  for (const std::string* f : {&r.id, &r.author_name, &r.author_email, &r.author_date})
    check(f->find(history::kFieldSeparator) == std::string::npos, "a field holds no separator");
}

std::string write_record_fields(const history::CommitRecord& r) {
  std::string parents;
  for (const std::string& p : r.parents) {
    if (!parents.empty()) parents += ' ';
    parents += p;
  }
  const char sep = history::kFieldSeparator;
  return r.id + sep + parents + sep + r.author_name + sep + r.author_email + sep + std::to_string(r.author_time) +
         sep + r.author_date + sep + r.subject;
}

int commit_records(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = text(data, size);
  const std::vector<history::CommitRecord> records = git::parse_commit_records(bytes);

  // Every NUL-separated piece gives at most one record, and a line of seven
  // fields always gives one.
  std::size_t pieces = 0, full = 0;
  git::RecordPieces all(bytes);
  while (auto p = all.next()) {
    ++pieces;
    const std::size_t start = p->find_first_not_of('\n');
    if (start != std::string_view::npos && history::parse_record_fields(p->substr(start))) ++full;
  }
  check(records.size() == full, "one record for each piece of seven fields");
  check(records.size() <= pieces, "no more records than pieces");

  std::string written;
  for (const auto& r : records) {
    check_commit_record(r);
    if (!written.empty()) written += '\0';
    written += write_record_fields(r);
    const auto one = history::parse_record_fields(write_record_fields(r));
    check(one.has_value() && *one == r, "a written record line reads back the same");
  }
  check(git::parse_commit_records(written) == records, "a written listing reads back the same records");
  return 0;
}

}  // namespace fuzz
